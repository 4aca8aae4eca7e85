#include "model/cue_bounds.h"

#include <fmt/format.h>

#include "model/sequence_bounds.h"

namespace lumavant::model {

namespace {

util::Status check_cue(const Cue& cue, std::size_t index) {
    if (auto label = find_exceeded_text_bound(cue.label, kMaxSequenceTextChars, "label")) {
        label->what = fmt::format("cues[{}].{}", index, label->what);
        return util::err(bound_text_de("Cue", *label));
    }
    if (const ShowAction* show = cue.action.as_show()) {
        if (auto exceeded = find_exceeded_sequence_bound(*show->sequence)) {
            exceeded->what = exceeded->what.empty() ? fmt::format("cues[{}].action.sequence", index)
                                                    : fmt::format("cues[{}].action.sequence.{}", index, exceeded->what);
            return util::err(sequence_bound_text_de(*exceeded));
        }
    }
    return {};
}

}  // namespace

util::Status check_cue_bounds(const std::vector<Cue>& cues) {
    for (std::size_t i = 0; i < cues.size(); ++i) {
        if (auto bounded = check_cue(cues[i], i); !bounded) return bounded;
    }
    return {};
}

util::Status check_cue_value_bounds(const std::vector<json::Value>& cues) {
    for (std::size_t i = 0; i < cues.size(); ++i) {
        // A cue is an object with its "number", or the array form: anything else is skipped without
        // the cost of a failed reading (a project may hold millions of entries).
        const json::Value& value = cues[i];
        if (value.get_object() ? !value.contains("number") : !value.get_array()) continue;
        auto cue = json::from_value<Cue>(value);
        if (!cue) continue;
        if (auto bounded = check_cue(*cue, i); !bounded) return bounded;
    }
    return {};
}

}  // namespace lumavant::model

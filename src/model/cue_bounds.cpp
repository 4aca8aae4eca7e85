/*
 * Checks cues and presets against the limits on text length and JSON size, and answers with an
 * error that names the first place found to exceed one. Typed cues, cues still held as JSON values
 * and the texts of a preset each have an entry point; both cue paths meet in one check per cue,
 * and looks share the slot check with presets. JSON that cannot be read as its type is passed over
 * without an error, so success here does not mean that it is valid.
 */
#include "model/cue_bounds.h"

#include <fmt/format.h>

#include "model/json_size.h"
#include "model/sequence_bounds.h"

namespace lumavant::model {

namespace {

using Exceeded = SequenceBoundExceeded;

// A look's slots, named `list` in the place: "{list}[{i}].target_fixture_ids[{j}]",
// "{list}[{i}].parameter key", or `list` itself for their size as JSON.
std::optional<Exceeded> find_exceeded_slots_bound(const std::vector<SlotSnapshot>& slots, std::string_view list) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const SlotSnapshot& slot = slots[i];
        if (slot.target_fixture_ids) {
            const std::vector<std::string>& ids = *slot.target_fixture_ids;
            for (std::size_t j = 0; j < ids.size(); ++j) {
                // The place is left empty for the check and filled in on failure. Slot 2, id 5
                // gives "slots[2].target_fixture_ids[5]", which for cue 7 becomes
                // "cues[7].action.slots[2].target_fixture_ids[5]".
                if (auto over = find_exceeded_text_bound(ids[j], kMaxSequenceIdChars, "")) {
                    over->what = fmt::format("{}[{}].target_fixture_ids[{}]", list, i, j);
                    return over;
                }
            }
        }
        for (const auto& entry : slot.parameter) {
            if (auto over = find_exceeded_text_bound(entry.first, kMaxSequenceIdChars, "")) {
                over->what = fmt::format("{}[{}].parameter key", list, i);
                return over;
            }
        }
    }
    // This limit is on all slots together, so many slots with short texts can still exceed it; a
    // size equal to the limit passes.
    const std::size_t bytes = json_text_bytes(slots, json::Style::Compact);
    if (bytes > kMaxSequenceJsonBytes)
        return Exceeded{Exceeded::Kind::JsonBytes, std::string(list), bytes, kMaxSequenceJsonBytes};
    return std::nullopt;
}

util::Status check_cue(const Cue& cue, std::size_t index) {
    // The place is put into words only when a bound fails (a project may hold millions of cues).
    auto at = [index](std::string_view what) { return fmt::format("cues[{}].{}", index, what); };
    for (auto [text, member] : {std::pair{&cue.number, "number"}, std::pair{&cue.label, "label"}}) {
        if (auto over = find_exceeded_text_bound(*text, kMaxSequenceTextChars, member)) {
            over->what = at(over->what);
            return util::err(bound_text_de("Cue", *over));
        }
    }
    if (const LookAction* look = cue.action.as_look()) {
        if (auto exceeded = find_exceeded_slots_bound(look->slots, "slots")) {
            exceeded->what = at("action." + exceeded->what);
            return util::err(bound_text_de("Cue", *exceeded));
        }
    }
    if (const ShowAction* show = cue.action.as_show()) {
        if (auto exceeded = find_exceeded_sequence_bound(*show->sequence)) {
            // An empty place stands for the sequence as a whole; joining it like the others would
            // leave a trailing dot.
            exceeded->what = exceeded->what.empty() ? at("action.sequence") : at("action.sequence." + exceeded->what);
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
        // An object goes on only with a "number", anything else only if it is an array: {"label":
        // "x"} and 42 are skipped, ["12"] is tried.
        if (value.get_object() ? !value.contains("number") : !value.get_array()) continue;
        auto cue = json::from_value<Cue>(value);
        if (!cue) continue;
        // `i` counts skipped entries too, so the place named is the position in the given list: in
        // [null, cue] the cue is cues[1].
        if (auto bounded = check_cue(*cue, i); !bounded) return bounded;
    }
    return {};
}

util::Status check_preset_bounds(std::string_view name, std::string_view slots_json,
                                 const std::optional<std::string>& sequence_json) {
    if (auto over = find_exceeded_text_bound(name, kMaxSequenceTextChars, "name"))
        return util::err(bound_text_de("Preset", *over));
    if (auto slots = json::parse<std::vector<SlotSnapshot>>(slots_json)) {
        if (auto exceeded = find_exceeded_slots_bound(*slots, "slots_json"))
            return util::err(bound_text_de("Preset", *exceeded));
    }
    // A preset without a sequence text and one whose text fails to parse end alike, with success.
    if (sequence_json) {
        if (auto sequence = parse_sequence_json(*sequence_json)) {
            if (auto exceeded = find_exceeded_sequence_bound(*sequence)) {
                exceeded->what = exceeded->what.empty() ? "sequence_json" : "sequence_json." + exceeded->what;
                return util::err(sequence_bound_text_de(*exceeded));
            }
        }
    }
    return {};
}

}  // namespace lumavant::model

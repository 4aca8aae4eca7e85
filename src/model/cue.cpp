/*
 * Reads cue lists from JSON text, finds a cue by its number or label, and gives the name, kind and
 * JSON value by which it is reported.
 */
#include "model/cue.h"

LUMAVANT_JSON_RECORD(lumavant::model::Cue) {
    using lumavant::model::Cue;
    static const json::RecordTable<Cue> table("Cue",
        json::required("number", &Cue::number),
        json::defaulted("label", &Cue::label),
        json::required("action", &Cue::action));
    return table;
}

namespace lumavant::model {

util::Result<std::vector<Cue>> read_cues(std::string_view text) { return json::parse<std::vector<Cue>>(text); }

const Cue* find_cue(const std::vector<Cue>& cues, std::string_view id) {
    for (const Cue& cue : cues) {
        // Number and label are tried cue by cue, not all numbers first: with cue "1" labelled "2"
        // standing before cue "2", the id "2" finds the first.
        if (cue.number == id || (!cue.label.empty() && cue.label == id)) return &cue;
    }
    return nullptr;
}

const std::string& cue_name(const Cue& cue) { return cue.label.empty() ? cue.number : cue.label; }

std::string_view cue_kind(const Cue& cue) { return cue.action.as_show() ? "show" : "look"; }

json::Value active_cue_value(const ActiveCue& cue) {
    return json::Value::object({{"kind", cue.kind}, {"label", cue.label}, {"number", cue.number}});
}

}  // namespace lumavant::model

#pragma once
// Cues: numbered, labelled recalls of a look (running effects) or a show (a sequence played from
// its start), as the user interface hands them over with set_cues.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "model/cue_action.h"
#include "util/result.h"

namespace lumavant::model {

struct Cue {
    std::string number;  // a text ("12", "3.5"); a JSON number is refused
    std::string label;   // may be empty
    model::CueAction action;
};

// The last cue fired successfully.
struct ActiveCue {
    std::string number;
    std::string label;
    std::string kind;  // "look" or "show"

    bool operator==(const ActiveCue&) const = default;
};

// A JSON array of cues; one invalid cue makes the whole text invalid.
util::Result<std::vector<Cue>> read_cues(std::string_view text);

// The first cue in list order whose number equals `id`, or whose label is not empty and equals
// it; byte for byte, no trimming, case-sensitive.
const Cue* find_cue(const std::vector<Cue>& cues, std::string_view id);

// The name a fired cue answers with: its label, or its number when the label is empty.
const std::string& cue_name(const Cue& cue);
std::string_view cue_kind(const Cue& cue);

// {"kind","label","number"} (event payload and status reply).
json::Value active_cue_value(const ActiveCue& cue);

}  // namespace lumavant::model

LUMAVANT_JSON_RECORD(lumavant::model::Cue);

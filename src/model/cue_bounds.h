#pragma once
// The bounds of cues, held at every door that stores cues (set_cues, and a project's cues as it is
// opened, saved and autosaved): a cue's number and label are texts of at most kMaxSequenceTextChars
// characters; a look's slots are held to what a segment's are (their target fixture ids and
// parameter keys ids of at most kMaxSequenceIdChars characters, the slots at most
// kMaxSequenceJsonBytes as JSON, effect definitions and scripts included); a show cue's sequence is
// held to every bound of model/sequence_bounds.h. Number and label go out with every cue list and
// every remote-control status once the cue fired; a fired show is loaded and played as the
// sequence it holds, a fired look's slots run as live effects; so a cue may carry no more than
// set_sequence takes.
//
//   if (auto bounded = model::check_cue_bounds(cues); !bounded)
//       return Reply::failure(fmt::format("Cue-JSON ungueltig: {}", bounded.error()));
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "model/cue.h"
#include "util/result.h"

namespace lumavant::model {

// Every cue within its bounds, else the German text of the first bound exceeded, its place led by
// "cues[{i}]": "Cue zu gross: cues[2].number hat 1025 Zeichen, erlaubt sind hoechstens 1024",
// "Cue zu gross: cues[2].action.slots[0].target_fixture_ids[1] hat 129 Zeichen, erlaubt sind
// hoechstens 128", or for the show "Sequenz zu gross: cues[2].action.sequence.markers hat 10001
// Eintraege, erlaubt sind hoechstens 10000".
util::Status check_cue_bounds(const std::vector<Cue>& cues);

// The same for cues kept as untyped JSON (a project's "cues"). An entry that does not read as a cue
// is not one the studio could store or fire, and is held as it stands.
util::Status check_cue_value_bounds(const std::vector<json::Value>& cues);

// A preset held to the bounds of the cue the user interface makes of it for set_cues (its name the
// label, its slots the look, its sequence the show), so that a preset saved is one the cue list
// takes. The place is led by the preset's member: "Preset zu gross: name hat 1025 Zeichen, erlaubt
// sind hoechstens 1024", "Preset zu gross: slots_json hat 8388609 Bytes als JSON, ...", "Sequenz zu
// gross: sequence_json.markers hat 10001 Eintraege, erlaubt sind hoechstens 10000". A slot or
// sequence text that does not read is held as it stands (the preset commands store it unread).
util::Status check_preset_bounds(std::string_view name, std::string_view slots_json,
                                 const std::optional<std::string>& sequence_json);

}  // namespace lumavant::model

#pragma once
// The bounds of cues, held at every door that stores cues (set_cues, and a project's cues as it is
// opened, saved and autosaved): a cue's label is a text of at most kMaxSequenceTextChars characters,
// and a show cue's sequence is held to every bound of model/sequence_bounds.h. A fired show is
// loaded and played as the sequence it holds, and the active cue's label goes out with every
// remote-control status, so a cue may carry no more than set_sequence takes.
//
//   if (auto bounded = model::check_cue_bounds(cues); !bounded)
//       return Reply::failure(fmt::format("Cue-JSON ungueltig: {}", bounded.error()));
#include <vector>

#include "json/value.h"
#include "model/cue.h"
#include "util/result.h"

namespace lumavant::model {

// Every cue within its bounds, else the German text of the first bound exceeded, its place led by
// "cues[{i}]": "Cue zu gross: cues[2].label hat 1025 Zeichen, erlaubt sind hoechstens 1024", or for
// the show "Sequenz zu gross: cues[2].action.sequence.markers hat 10001 Eintraege, erlaubt sind
// hoechstens 10000".
util::Status check_cue_bounds(const std::vector<Cue>& cues);

// The same for cues kept as untyped JSON (a project's "cues"). An entry that does not read as a cue
// is not one the studio could store or fire, and is held as it stands.
util::Status check_cue_value_bounds(const std::vector<json::Value>& cues);

}  // namespace lumavant::model

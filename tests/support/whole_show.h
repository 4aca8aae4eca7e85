#pragma once
// The show most export and playback tests need: a sequence "seq" ("Show") with one segment over its
// whole length, written as the UI sends it (sequenceJson).
//
//   whole_show_json(1000, "solid", model::ComputationModel::built_in("volltonfarbe"),
//                   [](model::SequenceSegment& s) { s.parameter["farbe"] = ...; });
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "model/sequence.h"

namespace lumavant::testing {

inline std::string whole_show_json(std::uint64_t duration_ms, std::string segment_id,
                                   model::ComputationModel computation,
                                   const std::function<void(model::SequenceSegment&)>& shape = {}) {
    model::Sequence sequence;
    sequence.id = "seq";
    sequence.label = "Show";
    sequence.duration_ms = duration_ms;
    model::SequenceSegment segment;
    segment.label = segment_id;
    segment.id = std::move(segment_id);
    segment.start_ms = 0;
    segment.end_ms = duration_ms;
    segment.effect_definition.computation = std::move(computation);
    if (shape) shape(segment);
    sequence.segments.push_back(std::move(segment));
    return model::write_sequence_pretty(sequence);
}

}  // namespace lumavant::testing

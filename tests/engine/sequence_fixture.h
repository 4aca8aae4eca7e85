#pragma once
// Segments and sequences as plain model values, for the transport, rendering and edit tests.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/sequence.h"

namespace lumavant::engine::testing {

// A segment of the built-in effect `effect_id`; "probe" is the probe effect of sequencer_fixture.h.
inline model::SequenceSegment segment(std::string id, std::uint64_t start_ms, std::uint64_t end_ms,
                                      std::uint32_t track = 0, std::string effect_id = "probe") {
    model::SequenceSegment s;
    s.id = std::move(id);
    s.start_ms = start_ms;
    s.end_ms = end_ms;
    s.track = track;
    s.effect_definition.computation = model::ComputationModel::built_in(std::move(effect_id));
    return s;
}

inline model::Sequence sequence_of(std::uint64_t duration_ms, std::vector<model::SequenceSegment> segments = {},
                                   bool loop_active = false, std::uint64_t loop_crossfade_ms = 0) {
    model::Sequence s;
    s.id = "seq";
    s.label = "Test";
    s.duration_ms = duration_ms;
    s.segments = std::move(segments);
    s.loop_active = loop_active;
    s.loop_crossfade_ms = loop_crossfade_ms;
    return s;
}

}  // namespace lumavant::engine::testing

#pragma once
// The sequence the edit tests start from and the edits that fail on it, shared by the tests of the
// pure edit rules and of EditSequence on the render thread. In a namespace of their own, so that
// test files name them one by one and their helpers of the same names stay apart.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/sequence_edit.h"
#include "model/sequence.h"
#include "sequence_fixture.h"

namespace lumavant::engine::testing::edit_cases {

inline model::Track track(std::string id, std::uint32_t index) {
    model::Track t;
    t.id = std::move(id);
    t.index = index;
    t.name = t.id;
    return t;
}

inline model::Keyframe keyframe(std::uint64_t time_ms, double value) {
    model::Keyframe k;
    k.time_ms = time_ms;
    k.value = model::ParameterValue::floating(value);
    return k;
}

inline model::SequenceMarker marker(std::string id, std::uint64_t time_ms) {
    model::SequenceMarker m;
    m.id = std::move(id);
    m.time_ms = time_ms;
    return m;
}

// Three tracks; s1 on t0 by id, s2 on track 1 by number only, s3 on t2 by id; one marker.
inline model::Sequence base() {
    auto s1 = segment("s1", 1000, 3000, 0);
    s1.track_id = "t0";
    s1.automations.push_back(model::ParameterAutomation{"speed", {keyframe(0, 1.0), keyframe(500, 2.0)}});
    auto s2 = segment("s2", 0, 2000, 1);
    auto s3 = segment("s3", 4000, 6000, 2);
    s3.track_id = "t2";
    model::Sequence sequence = sequence_of(10000, {s1, s2, s3});
    sequence.tracks = {track("t0", 0), track("t1", 1), track("t2", 2)};
    sequence.markers = {marker("m1", 500)};
    return sequence;
}

struct FailingEdit {
    SequenceEdit change;
    std::string error;
};

// Every way an edit of base() fails, with its text.
inline std::vector<FailingEdit> failing_edits() {
    using model::ParameterValue;
    const std::string no_segment = "Segment 'nope' nicht gefunden";
    const std::string no_track = "Track 'nope' nicht gefunden";
    std::vector<FailingEdit> cases;
    cases.push_back({edit::RemoveTrack{"nope"}, no_track});
    cases.push_back({edit::UpdateTrack{"nope", "x", {}, {}, {}, {}, {}}, no_track});
    auto orphan = segment("new", 0, 20000);
    orphan.track_id = "nope";
    cases.push_back({edit::AddSegment{orphan}, no_track});
    cases.push_back({edit::RemoveSegment{"nope"}, no_segment});
    cases.push_back({edit::MoveSegment{"nope", 0, 10, "nope"}, no_track});  // the track is checked first
    cases.push_back({edit::MoveSegment{"nope", 0, 10, "t1"}, no_segment});
    cases.push_back({edit::MoveSegment{"s1", std::nullopt, 500, std::nullopt}, "end_ms darf nicht vor start_ms liegen"});
    cases.push_back({edit::MoveSegment{"s1", 5000, std::nullopt, "t1"}, "end_ms darf nicht vor start_ms liegen"});
    cases.push_back({edit::UpdateSegment{"nope", "x", 0.5, {}, {}, {}, {}}, no_segment});
    cases.push_back({edit::SetSegmentStaticParameter{"nope", "p", ParameterValue::integer(1)}, no_segment});
    cases.push_back({edit::SetSegmentTransition{"nope", 10, {}, {}, {}}, no_segment});
    cases.push_back({edit::AddKeyframe{"nope", "speed", keyframe(0, 1.0)}, no_segment});
    cases.push_back({edit::RemoveKeyframe{"nope", "speed", 0}, no_segment});
    cases.push_back({edit::RemoveKeyframe{"s1", "size", 0}, "Automation 'size' nicht gefunden"});
    cases.push_back({edit::RemoveKeyframe{"s1", "speed", 1234}, "Kein Keyframe bei 1234ms"});
    cases.push_back({edit::ClearAutomation{"nope", "speed"}, no_segment});
    cases.push_back({edit::ClearAutomation{"s1", "size"}, "Automation 'size' nicht gefunden"});
    cases.push_back({edit::RemoveMarker{"nope"}, "Marker 'nope' nicht gefunden"});
    return cases;
}

}  // namespace lumavant::engine::testing::edit_cases

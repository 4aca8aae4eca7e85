#pragma once
// The edits of a sequence, carried by EditSequence, and the pure rules that apply them: a sequence
// and an edit in, the edited sequence or the edit's error text out. Nothing here knows the render
// loop; the render thread's side of EditSequence is in engine/sequencer.h. An absent optional
// member keeps the current value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/easing.h"
#include "model/parameter_value.h"
#include "model/sequence.h"
#include "util/result.h"

namespace lumavant::engine::edit {

struct CreateSequence {
    std::string id;
    std::string label;
    std::uint64_t duration_ms = 0;
    std::optional<double> bpm;
};

struct UpdateSequenceMeta {
    std::optional<std::string> label;
    std::optional<std::uint64_t> duration_ms;
    std::optional<double> bpm;
    std::optional<bool> loop_active;
    std::optional<std::uint64_t> loop_crossfade_ms;
};

struct AddTrack {
    model::Track track;  // its index is replaced on insertion
};

struct RemoveTrack {
    std::string track_id;
};

struct UpdateTrack {
    std::string track_id;
    std::optional<std::string> name;
    std::optional<std::string> color;
    std::optional<bool> mute;
    std::optional<bool> solo;
    std::optional<bool> lock;
    std::optional<std::vector<std::string>> target_fixture_ids;
};

struct AddSegment {
    model::SequenceSegment segment;
};

struct RemoveSegment {
    std::string segment_id;
};

struct MoveSegment {
    std::string segment_id;
    std::optional<std::uint64_t> start_ms;
    std::optional<std::uint64_t> end_ms;
    std::optional<std::string> track_id;
};

struct UpdateSegment {
    std::string segment_id;
    std::optional<std::string> label;
    std::optional<double> opacity;
    std::optional<model::BlendMode> blend_mode;
    std::optional<std::string> color;
    std::optional<std::vector<std::string>> target_fixture_ids;
    std::optional<std::uint64_t> loop_dauer_ms;
};

struct SetSegmentStaticParameter {
    std::string segment_id;
    std::string parameter_id;
    model::ParameterValue value;
};

struct SetSegmentTransition {
    std::string segment_id;
    std::optional<std::uint64_t> fade_in_ms;
    std::optional<std::uint64_t> fade_out_ms;
    std::optional<model::Easing> fade_in_easing;
    std::optional<model::Easing> fade_out_easing;
};

struct AddKeyframe {
    std::string segment_id;
    std::string parameter_id;
    model::Keyframe keyframe;
};

struct RemoveKeyframe {
    std::string segment_id;
    std::string parameter_id;
    std::uint64_t time_ms = 0;
};

struct ClearAutomation {
    std::string segment_id;
    std::string parameter_id;
};

struct AddMarker {
    model::SequenceMarker marker;
};

struct RemoveMarker {
    std::string marker_id;
};

}  // namespace lumavant::engine::edit

namespace lumavant::engine {

// The 16 edits, in their declared order.
using SequenceEdit =
    std::variant<edit::CreateSequence, edit::UpdateSequenceMeta, edit::AddTrack, edit::RemoveTrack, edit::UpdateTrack,
                 edit::AddSegment, edit::RemoveSegment, edit::MoveSegment, edit::UpdateSegment,
                 edit::SetSegmentStaticParameter, edit::SetSegmentTransition, edit::AddKeyframe, edit::RemoveKeyframe,
                 edit::ClearAutomation, edit::AddMarker, edit::RemoveMarker>;

// Applies one edit other than CreateSequence to `sequence` by the rules of its variant and returns
// the edited sequence, or the edit's error text. CreateSequence is not an edit of a sequence and is
// refused here.
util::Result<model::Sequence> apply_sequence_edit(model::Sequence sequence, SequenceEdit edit);

// At least how many bytes `edit` can add to a sequence's compact JSON, whatever the sequence: the
// JSON of what it brings in, with room for the member's key and for the numbers it moves (a
// duration, a track index); an edit that only takes away adds none. Null for CreateSequence, whose
// sequence is new. Call it before apply_sequence_edit takes the edit.
std::optional<std::size_t> json_growth_bound(const SequenceEdit& edit);

// The empty sequence that CreateSequence makes: one default track "Track 1" with id `track_id`,
// no segments, markers or soundtrack, the loop off.
model::Sequence new_sequence(const edit::CreateSequence& create, std::string track_id);

}  // namespace lumavant::engine

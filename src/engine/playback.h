#pragma once
// The sequence transport as the render loop reports it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/sequence.h"

namespace lumavant::engine {

enum class PlaybackState { Stopped, Running, Paused };

// "Stopped", "Running", "Paused".
constexpr std::string_view playback_state_name(PlaybackState state) {
    switch (state) {
        case PlaybackState::Running: return "Running";
        case PlaybackState::Paused: return "Paused";
        case PlaybackState::Stopped: break;
    }
    return "Stopped";
}

// The reply of GetPlaybackState.
struct PlaybackSnapshot {
    // The loaded sequence's own fields (id, label, duration, bpm, the loop flag and the crossfade),
    // without tracks, segments, markers or soundtrack; absent when none is loaded.
    std::optional<model::Sequence> sequence;
    // With whole_sequence: the loaded sequence whole, as the immutable copy the render thread
    // published, shared and not copied. It may lag behind `sequence` in the loop flag and the
    // crossfade, which SetLoop and SetCrossfade set in place; whole_loaded_sequence levels them.
    std::shared_ptr<const model::Sequence> whole;
    // The revision of the show (ShowHistory) when the snapshot was taken: the one `sequence` and
    // `whole` stand at, so that a reader can send its copy back made from it.
    std::uint64_t revision = 0;
    std::vector<std::string> active_segment_ids;  // at position_ms, in drawing order
    std::uint64_t position_ms = 0;                // the playhead, never the preview position
    PlaybackState state = PlaybackState::Stopped;
};

// The loaded sequence whole as the snapshot holds it: `whole` itself, or a copy of it with the loop
// flag and the crossfade of `sequence` when `whole` lags behind in them (the copy is made by the
// reader, off the render thread). Null without a whole sequence in the snapshot.
std::shared_ptr<const model::Sequence> whole_loaded_sequence(const PlaybackSnapshot& snapshot);

}  // namespace lumavant::engine

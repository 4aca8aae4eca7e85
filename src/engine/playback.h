#pragma once
// The sequence transport as the render loop reports it.
#include <cstdint>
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
    std::optional<model::Sequence> sequence;     // a copy of the loaded sequence (see GetPlaybackState)
    std::vector<std::string> active_segment_ids;  // at position_ms, in drawing order
    std::uint64_t position_ms = 0;                // the playhead, never the preview position
    PlaybackState state = PlaybackState::Stopped;
};

}  // namespace lumavant::engine

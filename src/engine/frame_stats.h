#pragma once
// The frame's statistics tail, after its output: the second-long statistics window with
// "render-stats" and the [PERF] debug line, then the wait for the next deadline with the [JITTER]
// warnings, one for a slow frame and one every 5 seconds for the slow frames of that window.
// Render thread only.
#include <cstdint>
#include <string>

#include "engine/frame_timing.h"

namespace lumavant::engine {

struct RenderLoopState;

// Adds the frame to the statistics window; when the window closes, emits "render-stats" and
// logs its [PERF] line.
void report_frame_stats(RenderLoopState& state);

// Waits for the frame's deadline, warns when the frame was slow, closes the jitter window every
// 5 seconds and notes the end of the frame.
void pace_and_watch_jitter(RenderLoopState& state);

// {"fps", "render_ms", "target_fps"} as compact JSON, in this order.
std::string render_stats_payload(const WindowReport& report, std::uint32_t target_fps);

}  // namespace lumavant::engine

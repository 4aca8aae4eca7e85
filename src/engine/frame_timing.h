#pragma once
// Frame pacing, statistics and jitter figures of the render loop, over an injected clock.
// All durations are monotonic and never negative.
#include <cstdint>
#include <optional>

#include "engine/clock.h"

namespace lumavant::engine {

inline constexpr std::uint32_t kMinTargetFps = 1;
inline constexpr std::uint32_t kMaxTargetFps = 240;
inline constexpr Nanos kStatsWindow = std::chrono::seconds(1);
inline constexpr Nanos kJitterWindow = std::chrono::seconds(5);

// 0 gives 1, above 240 gives 240.
std::uint32_t clamp_target_fps(std::uint32_t fps);
// One second divided by `fps` (already clamped), at nanosecond resolution.
Nanos frame_period_for(std::uint32_t fps);

struct FrameTiming {
    Nanos period{};
    Instant deadline{};            // the next frame may begin here
    Instant due{};                 // the deadline the current frame waited for (the start at first)
    Instant frame_start{};
    Instant previous_frame_end{};  // end of the previous iteration, after its wait
    Instant last_render_end{};     // live effects measure their delta from here
    Nanos gap{};                   // frame start minus previous frame end

    Instant stats_window_start{};
    std::uint64_t window_frames = 0;
    Nanos window_frame_time{};
    Nanos window_preview_time{};
    Nanos window_output_time{};

    Instant slow_window_start{};
    std::uint32_t slow_frames = 0;
};

// Every instant starts at `start`; the first deadline is one period ahead.
FrameTiming start_frame_timing(Instant start, std::uint32_t target_fps);

// The frame begins at `now`: its start and its gap since the end of the previous frame.
void begin_frame(FrameTiming& timing, Instant now);

// The figures of one closed statistics window.
struct WindowReport {
    double fps = 0.0;         // rounded to one decimal
    double render_ms = 0.0;   // average frame time, rounded to two decimals
    double frame_ms = 0.0;    // average frame time, unrounded
    double preview_ms = 0.0;  // average per frame
    double output_ms = 0.0;   // average per frame
    double other_ms = 0.0;    // frame minus preview minus output, at least 0
};

// Half away from zero at `decimals` places.
double round_to(double value, int decimals);

// Adds the frame (now − frame start) to the window; when the window has lasted a whole second,
// returns its figures and starts a new one at `now`.
std::optional<WindowReport> account_frame(FrameTiming& timing, Instant now);

// Waits for the deadline: sleeps until the clock's spin window (2 ms unless the clock wakes more
// precisely) before it, then spins with the pause hint. Then notes it as the next frame's due
// instant and moves the deadline one period on, or to now + one period when that is already past
// (no catch-up). Returns the frame's duration before waiting (now − frame start at entry).
Nanos pace_frame(Clock& clock, FrameTiming& timing);

// How late the current frame began: frame start minus the instant it was due, 0 when on time.
inline Nanos start_lateness(const FrameTiming& timing) { return elapsed(timing.due, timing.frame_start); }

// Strictly more than 1.5 periods (compared exactly as 2 × took > 3 × period).
bool is_slow_frame(Nanos took, Nanos period);

}  // namespace lumavant::engine

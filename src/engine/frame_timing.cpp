/*
 * Measures frames and holds them to a steady rate, keeping its figures in one FrameTiming. Per
 * frame, begin_frame stamps the start, account_frame adds the time used so far and pace_frame
 * waits out the rest, so the start must be stamped first. The clock is read only in pace_frame;
 * the other functions get their instants as arguments.
 */
#include "engine/frame_timing.h"

#include <algorithm>
#include <cmath>

namespace lumavant::engine {

std::uint32_t clamp_target_fps(std::uint32_t fps) { return std::clamp(fps, kMinTargetFps, kMaxTargetFps); }

// The clamp also rules out a division by zero; the integer division drops the remainder, so 60 fps
// gives 16,666,666 ns.
Nanos frame_period_for(std::uint32_t fps) {
    return Nanos(std::chrono::nanoseconds(std::chrono::seconds(1)).count() / clamp_target_fps(fps));
}

FrameTiming start_frame_timing(Instant start, std::uint32_t target_fps) {
    FrameTiming timing;
    timing.period = frame_period_for(target_fps);
    timing.deadline = start + timing.period;
    timing.due = start;
    timing.frame_start = start;
    timing.previous_frame_end = start;
    timing.last_render_end = start;
    timing.stats_window_start = start;
    timing.slow_window_start = start;
    return timing;
}

void begin_frame(FrameTiming& timing, Instant now) {
    timing.frame_start = now;
    timing.gap = elapsed(timing.previous_frame_end, timing.frame_start);
}

double round_to(double value, int decimals) {
    double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

std::optional<WindowReport> account_frame(FrameTiming& timing, Instant now) {
    timing.window_frame_time += elapsed(timing.frame_start, now);
    timing.window_frames += 1;
    Nanos window = elapsed(timing.stats_window_start, now);
    if (window < kStatsWindow) return std::nullopt;

    // At least 1 here, since this frame was just counted, so the averages never divide by zero.
    // With 60 frames in 1.004 s the rate is 59.76, reported as 59.8.
    auto frames = static_cast<double>(timing.window_frames);
    WindowReport report;
    report.fps = round_to(frames / to_seconds(window), 1);
    report.frame_ms = to_millis(timing.window_frame_time) / frames;
    report.render_ms = round_to(report.frame_ms, 2);
    report.preview_ms = to_millis(timing.window_preview_time) / frames;
    report.output_ms = to_millis(timing.window_output_time) / frames;
    report.other_ms = std::max(0.0, report.frame_ms - report.preview_ms - report.output_ms);

    timing.stats_window_start = now;
    timing.window_frames = 0;
    timing.window_frame_time = Nanos(0);
    timing.window_preview_time = Nanos(0);
    timing.window_output_time = Nanos(0);
    return report;
}

Nanos pace_frame(Clock& clock, FrameTiming& timing) {
    Instant now = clock.now();
    Nanos took = elapsed(timing.frame_start, now);
    if (now < timing.deadline) {
        Nanos remaining = timing.deadline - now;
        Nanos spin = clock.spin_window();
        if (remaining > spin) clock.sleep_until(timing.deadline - spin);
        while (clock.now() < timing.deadline) clock.spin_pause();
    }
    timing.due = timing.deadline;
    timing.deadline += timing.period;
    now = clock.now();
    // A small overrun keeps the rhythm: with a 10 ms period and a deadline at 100, ending at 108
    // leaves the next one at 110, while ending at 115 moves it to 125.
    if (timing.deadline < now) timing.deadline = now + timing.period;
    return took;
}

bool is_slow_frame(Nanos took, Nanos period) { return took.count() * 2 > period.count() * 3; }

}  // namespace lumavant::engine

/*
 * Closes a frame: its duration goes into the statistics window, then the thread waits for the
 * deadline and checks for a slow frame. report_frame_stats has to run before
 * pace_and_watch_jitter, because account_frame measures up to the current instant and would
 * otherwise count the wait as frame time. Both work on the shared state.timing, whose statistics
 * and jitter windows open and close independently.
 */
#include "engine/frame_stats.h"

#include "engine/live_effects.h"
#include "engine/render_loop_state.h"
#include "json/writer.h"
#include "logging/log.h"

namespace lumavant::engine {

namespace {

// The render figure here is other_ms, the frame without preview and output, whereas render_ms in
// the event is the whole average frame time.
void log_perf(const RenderLoopState& state, const WindowReport& report) {
    LV_LOG_DEBUG(kRenderLoopTarget,
                 "[PERF] fps={:.1f}/{} frame={:.2f}ms | render={:.2f} preview={:.2f} output={:.2f} | leds={} "
                 "artnet_uni={} sacn_uni={} udp={}",
                 report.fps, state.target_fps, report.frame_ms, report.other_ms, report.preview_ms, report.output_ms,
                 state.led_count(), state.output.artnet_outputs.size(), state.output.sacn_outputs.size(),
                 state.output.udp_outputs.size());
}

}  // namespace

void report_frame_stats(RenderLoopState& state) {
    if (std::optional<WindowReport> report = account_frame(state.timing, state.clock->now())) {
        state.events->emit_ordered("render-stats", render_stats_payload(*report, state.target_fps));
        log_perf(state, *report);
    }
}

void pace_and_watch_jitter(RenderLoopState& state) {
    FrameTiming& timing = state.timing;
    Nanos took = pace_frame(*state.clock, timing);
    if (is_slow_frame(took, timing.period)) {
        timing.slow_frames += 1;
        LV_LOG_WARN(kRenderLoopTarget,
                    "[JITTER] Frame {} took {:.2f}ms (budget: {:.2f}ms, gap since last frame end: {:.2f}ms)",
                    state.frame_counter, to_millis(took), to_millis(timing.period), to_millis(timing.gap));
    }
    Instant now = state.clock->now();
    if (elapsed(timing.slow_window_start, now) >= kJitterWindow) {
        if (timing.slow_frames != 0) {
            // Gives the limit of is_slow_frame in milliseconds: at 60 fps, 3 × 16.67 / 2 prints
            // 25.0.
            LV_LOG_WARN(kRenderLoopTarget, "[JITTER] {} slow frames in the last 5 seconds (>{:.1f}ms)",
                        timing.slow_frames, to_millis(timing.period * 3) / 2.0);
        }
        timing.slow_frames = 0;
        timing.slow_window_start = now;
    }
    // Taken after the wait, so the next frame's gap leaves the sleep out.
    timing.previous_frame_end = now;
}

std::string render_stats_payload(const WindowReport& report, std::uint32_t target_fps) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("fps");
    w.f64(report.fps);
    w.key("render_ms");
    w.f64(report.render_ms);
    w.key("target_fps");
    w.u64(target_fps);
    w.end_object();
    return out;
}

}  // namespace lumavant::engine

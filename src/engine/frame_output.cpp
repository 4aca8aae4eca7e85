#include "engine/frame_output.h"

#include <utility>
#include <variant>

#include "engine/dmx_monitor.h"
#include "engine/live_effects.h"
#include "engine/output_stage.h"
#include "engine/render_loop_state.h"
#include "logging/log.h"

namespace lumavant::engine {

namespace {

constexpr std::uint64_t kDroppedFrameLogEvery = 300;

void count_dropped_output_frame(RenderLoopState& state) {
    if (state.dropped_output_frames++ % kDroppedFrameLogEvery == 0) {
        LV_LOG_WARN(kRenderLoopTarget, "Output thread behind: frame {} not sent ({} so far)", state.frame_counter,
                    state.dropped_output_frames);
    }
}

}  // namespace

void map_and_send(RenderLoopState& state, std::span<const model::LinRgba> pixels, std::uint64_t frame_counter,
                  std::optional<std::size_t> monitor_index) {
    OutputFrameReport report = send_frame(state.output, pixels, frame_counter, monitor_index);
    if (monitor_index) emit_dmx_monitor(*state.events, *monitor_index, output_count(state.output), report.monitor);
}

void map_and_send_here(RenderLoopState& state) {
    std::optional<std::size_t> monitor_index = dmx_monitor_index_for_frame(state);
    map_and_send(state, state.pixels, state.frame_counter, monitor_index);
}

std::span<const model::LinRgba> post_output_stage(RenderLoopState& state, OutputWorker& worker) {
    if (state.deferred_command) {
        count_dropped_output_frame(state);
        return state.pixels;
    }
    OutputJob& job = worker.job();
    job.monitor_index = dmx_monitor_index_for_frame(state);
    std::swap(job.pixels, state.pixels);
    job.frame_counter = state.frame_counter;
    if (state.frame_observer) job.handed_over = state.clock->now();
    std::span<const model::LinRgba> posted = job.pixels;
    state.pixels.resize(posted.size());
    if (worker.post()) count_dropped_output_frame(state);  // the frame before never began
    return posted;
}

bool must_wait_for_output(const RenderLoopState& state, const RenderCommand& command) {
    return state.output_worker && state.output_worker->busy() &&
           std::holds_alternative<cmd::ApplyDeviceConfig>(command);
}

}  // namespace lumavant::engine

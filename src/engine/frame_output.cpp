/*
 * Takes a rendered frame to the outputs, either mapping and sending it on the calling thread or
 * passing it to a worker through an OutputJob. For a hand-over the pixel buffer is swapped into
 * the job, the mapping is opened over it and the job is posted, in that order. Afterwards
 * help_output_thread can map parts of the same jobs until shortly before the deadline. Both routes
 * end in report_monitor, which emits nothing without a monitored output.
 */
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
// The render thread stops helping this long before its next frame is due, so that a chunk that
// takes longer than it should (the machine may stall the thread) does not make that frame late.
constexpr Nanos kHelpMargin = std::chrono::milliseconds(2);

// The old count is tested, so drops 1, 301 and 601 are logged, each with the count already raised.
void count_dropped_output_frame(RenderLoopState& state) {
    if (state.dropped_output_frames++ % kDroppedFrameLogEvery == 0) {
        LV_LOG_WARN(kRenderLoopTarget, "Output thread behind: frame {} not sent ({} so far)", state.frame_counter,
                    state.dropped_output_frames);
    }
}

void report_monitor(RenderLoopState& state, std::optional<std::size_t> monitor_index,
                    const OutputFrameReport& report) {
    if (monitor_index) emit_dmx_monitor(*state.events, *monitor_index, output_count(state.output), report.monitor);
}

}  // namespace

void map_and_send_job(RenderLoopState& state, OutputJob& job) {
    report_monitor(state, job.monitor_index,
                   send_frame(state.output, job.mapping, job.frame_counter, job.monitor_index));
}

void map_and_send_here(RenderLoopState& state) {
    std::optional<std::size_t> monitor_index = dmx_monitor_index_for_frame(state);
    report_monitor(state, monitor_index, send_frame(state.output, state.pixels, state.frame_counter, monitor_index));
}

std::span<const model::LinRgba> post_output_stage(RenderLoopState& state, OutputWorker& worker) {
    if (state.deferred_command) {
        count_dropped_output_frame(state);
        return state.pixels;
    }
    OutputJob& job = worker.job();
    job.monitor_index = dmx_monitor_index_for_frame(state);
    // Swapping hands the pixels over without a copy and leaves state.pixels with the job's former
    // buffer, whose length may differ; hence the resize below.
    std::swap(job.pixels, state.pixels);
    job.frame_counter = state.frame_counter;
    if (state.frame_observer) job.handed_over = state.clock->now();
    std::span<const model::LinRgba> posted = job.pixels;
    // Must precede post(), after which the worker may already be reading the mapping.
    job.mapping.open(posted, mapped_universe_count(state.output));
    state.pixels.resize(posted.size());
    if (worker.post()) count_dropped_output_frame(state);  // the frame before never began
    return posted;
}

void help_output_thread(RenderLoopState& state) {
    if (!state.output_worker) return;
    const Instant stop = state.timing.deadline - kHelpMargin;
    for (OutputJob* job : state.output_worker->handed_over()) {
        help_map_output(state.output, job->mapping, [&] { return state.clock->now() < stop; });
    }
}

bool must_wait_for_output(const RenderLoopState& state, const RenderCommand& command) {
    return state.output_worker && state.output_worker->busy() &&
           std::holds_alternative<cmd::ApplyDeviceConfig>(command);
}

}  // namespace lumavant::engine

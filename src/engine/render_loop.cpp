#include "engine/render_loop.h"

#include <algorithm>
#include <limits>

#include "engine/live_effects.h"
#include "engine/output_stage.h"
#include "engine/preview.h"
#include "json/writer.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "util/thread.h"

namespace lumavant::engine {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void report_fault(std::string_view what) {
    std::exception_ptr error = std::current_exception();
    logging::report_panic(logging::panic_payload(error), logging::panic_location(error));
    LV_LOG_ERROR(kRenderLoopTarget, "{} failed; the render loop goes on", what);
}

void set_target_fps(RenderLoopState& state, std::uint32_t fps) {
    state.target_fps = clamp_target_fps(fps);
    state.timing.period = frame_period_for(state.target_fps);  // the deadline already set stays
    LV_LOG_INFO(kRenderLoopTarget, "Render loop target FPS: {}", state.target_fps);
}

void set_master_brightness(RenderLoopState& state, float brightness) {
    state.master_brightness = std::clamp(brightness, 0.0f, 1.0f);
    if (auto held = state.brightness_log.admit())
        LV_LOG_INFO(kRenderLoopTarget, "Master brightness: {:.0f}%{}", state.master_brightness * 100.0f,
                    logging::repeat_note(*held));
}

void forward_to_sequencer(RenderLoopState& state, RenderCommand& command) {
    // Without a sequencer the command is dropped with its reply sender: the requester sees the
    // reply channel closed.
    if (state.sequencer != nullptr) state.sequencer->apply(state, command);
}

void apply_command_unguarded(RenderLoopState& state, RenderCommand& command) {
    std::visit(
        Overloaded{
            [&](cmd::StartEffect& c) { start_effect(state, std::move(c)); },
            [&](cmd::StopEffect& c) { stop_effect(state, c.slot_id); },
            [&](cmd::UpdateTargetFixtures& c) { update_target_fixtures(state, std::move(c)); },
            [&](cmd::SetParameter& c) { set_slot_parameter(state, std::move(c)); },
            [&](cmd::Shutdown&) { state.shutdown = true; },
            [&](cmd::GetActiveEffects& c) { c.reply.send(active_effect_infos(state)); },
            [&](cmd::ApplyDeviceConfig& c) {
                (void)apply_device_config_step(state.output, std::move(c.routing), state.pixels,
                                               state.segment_pixels);
            },
            [&](cmd::SetDmxMonitor& c) {
                state.dmx_monitor_index = c.index;
                state.dmx_monitor_counter = 0;
            },
            [&](cmd::SetPreviewChannel& c) {
                if (c.channel) state.preview_interval_manual = false;
                state.preview_channel = std::move(c.channel);
                state.preview_counter = 0;
            },
            [&](cmd::SetPreviewInterval& c) {
                state.preview_interval_manual = c.frames.has_value();
                if (c.frames) state.preview_interval = manual_preview_interval(*c.frames);
                state.preview_counter = 0;
            },
            [&](cmd::SetTargetFps& c) { set_target_fps(state, c.fps); },
            [&](cmd::SetAudioSource& c) { set_audio_source(state, std::move(c.levels)); },
            [&](cmd::SetMasterBrightness& c) { set_master_brightness(state, c.brightness); },
            [&](auto&) { forward_to_sequencer(state, command); },
        },
        command);
}

// The frame's render step, as chosen from the state after the drain.
enum class FrameKind { Idle, Live, Sequence };

FrameKind choose_frame(const RenderLoopState& state) {
    bool live = !state.active_effects.empty();
    if (state.sequence) {
        bool transport = state.playback_state != PlaybackState::Stopped || state.seek_pending ||
                         state.preview_override_ms.has_value();
        if (transport || !live) return FrameKind::Sequence;
        return FrameKind::Live;
    }
    return live ? FrameKind::Live : FrameKind::Idle;
}

std::uint64_t preview_time_ms(const RenderLoopState& state, bool sequence_frame, Instant now) {
    if (sequence_frame) return state.preview_override_ms.value_or(state.position_ms);
    if (!state.active_effects.empty()) {
        Instant first = Instant::max();
        for (const auto& entry : state.active_effects) first = std::min(first, entry.second.started_at);
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed(first, now)).count());
    }
    if (!state.sequence) return 0;
    return state.position_ms;
}

void run_preview_stage(RenderLoopState& state, std::span<const model::LinRgba> pixels, bool sequence_frame) {
    std::uint8_t interval =
        state.preview_interval_manual ? state.preview_interval : automatic_preview_interval(state.led_count());
    if (state.preview_counter < std::numeric_limits<std::uint8_t>::max()) ++state.preview_counter;
    if (state.preview_counter < interval || !state.preview_channel) return;
    state.preview_counter = 0;
    std::uint64_t time_ms = preview_time_ms(state, sequence_frame, state.clock->now());
    util::Status sent = state.preview_channel->send(encode_preview_frame(pixels, time_ms));
    if (!sent) {
        LV_LOG_WARN(kRenderLoopTarget, "Preview channel send failed ({}); stopping preview stream", sent.error());
        state.preview_channel.reset();
    }
}

// {"index", "total", "universe": null or {"number", "target_address", "dmx_data"}}, in this order.
std::string dmx_monitor_payload(std::size_t index, std::size_t total, const std::optional<MonitorCapture>& capture) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("index");
    w.u64(index);
    w.key("total");
    w.u64(total);
    w.key("universe");
    if (capture) {
        w.begin_object();
        w.key("number");
        w.u64(capture->universe);
        w.key("target_address");
        w.string(capture->target);
        w.key("dmx_data");
        w.begin_array();
        for (std::uint8_t byte : capture->dmx_data) w.u64(byte);
        w.end_array();
        w.end_object();
    } else {
        w.null();
    }
    w.end_object();
    return out;
}

// Maps and sends one frame and reports the DMX monitor's output when `monitor_index` is set.
void map_and_send(RenderLoopState& state, std::span<const model::LinRgba> pixels, std::uint64_t frame_counter,
                  std::optional<std::size_t> monitor_index) {
    OutputFrameReport report = send_frame(state.output, pixels, frame_counter, monitor_index);
    if (monitor_index) {
        state.events->emit_ordered("dmx-monitor",
                                   dmx_monitor_payload(*monitor_index, output_count(state.output), report.monitor));
    }
}

constexpr std::uint64_t kDroppedFrameLogEvery = 300;

void count_dropped_output_frame(RenderLoopState& state) {
    if (state.dropped_output_frames++ % kDroppedFrameLogEvery == 0) {
        LV_LOG_WARN(kRenderLoopTarget, "Output thread behind: frame {} not sent ({} so far)", state.frame_counter,
                    state.dropped_output_frames);
    }
}

// Hands the frame to the output thread and takes an older buffer to render the next frame into
// (every render step clears it first). While a device configuration waits for the output thread,
// frames are not handed over, so that the thread runs dry. Returns the frame's pixels: the handed
// over buffer, which nothing writes until the next hand-over, or `state.pixels` when kept.
std::span<const model::LinRgba> post_output_stage(RenderLoopState& state, OutputWorker& worker) {
    if (state.deferred_command) {
        count_dropped_output_frame(state);
        return state.pixels;
    }
    bool monitor = dmx_monitor_due(state);
    OutputJob& job = worker.job();
    std::swap(job.pixels, state.pixels);
    job.frame_counter = state.frame_counter;
    job.monitor_index = monitor ? state.dmx_monitor_index : std::nullopt;
    if (state.frame_observer) job.handed_over = state.clock->now();
    std::span<const model::LinRgba> posted = job.pixels;
    state.pixels.resize(posted.size());
    if (worker.post()) count_dropped_output_frame(state);  // the frame before never began
    return posted;
}

void map_and_send_here(RenderLoopState& state) {
    bool monitor = dmx_monitor_due(state);
    map_and_send(state, state.pixels, state.frame_counter, monitor ? state.dmx_monitor_index : std::nullopt);
}

// A device configuration replaces what the output thread reads, so it is applied only while that
// thread is idle.
bool must_wait_for_output(const RenderLoopState& state, const RenderCommand& command) {
    return state.output_worker && state.output_worker->busy() &&
           std::holds_alternative<cmd::ApplyDeviceConfig>(command);
}

void log_perf(const RenderLoopState& state, const WindowReport& report) {
    LV_LOG_DEBUG(kRenderLoopTarget,
                 "[PERF] fps={:.1f}/{} frame={:.2f}ms | render={:.2f} preview={:.2f} output={:.2f} | leds={} "
                 "artnet_uni={} sacn_uni={} udp={}",
                 report.fps, state.target_fps, report.frame_ms, report.other_ms, report.preview_ms, report.output_ms,
                 state.led_count(), state.output.artnet_outputs.size(), state.output.sacn_outputs.size(),
                 state.output.udp_outputs.size());
}

// Runs one stage of the frame; a fault in it is reported (once until the stage runs clean again)
// and the frame goes on.
template <class F>
void guarded_stage(bool& faulted, std::string_view what, F&& stage) {
    try {
        stage();
        faulted = false;
    } catch (...) {
        if (!faulted) report_fault(what);
        faulted = true;
    }
}

struct StageFaults {
    bool sequence = false;
    bool live = false;
    bool preview = false;
    bool output = false;
    bool sequence_state = false;
};

thread_local StageFaults t_faults;

void raise_priority_of_this_thread() {
    util::Result<std::string> raised = util::raise_current_thread_priority();
    if (raised) {
        LV_LOG_INFO(kRenderLoopTarget, "Thread {} runs at {}", util::current_thread_name(), *raised);
    } else {
        LV_LOG_DEBUG(kRenderLoopTarget, "Thread {} keeps its priority: {}", util::current_thread_name(),
                     raised.error());
    }
}

}  // namespace

void apply_master_brightness(std::span<model::LinRgba> pixels, float brightness) {
    if (!(brightness < 1.0f)) return;
    auto scale = [brightness](float c) { return std::clamp(c * brightness, 0.0f, 1.0f); };
    for (model::LinRgba& p : pixels) {
        p.r = scale(p.r);
        p.g = scale(p.g);
        p.b = scale(p.b);
        p.w = scale(p.w);
    }
}

bool dmx_monitor_due(RenderLoopState& state) {
    if (!state.dmx_monitor_index) return false;
    if (state.dmx_monitor_counter >= 3 && state.dmx_monitor_counter <= 254) {
        state.dmx_monitor_counter = 0;
        return true;
    }
    state.dmx_monitor_counter = static_cast<std::uint8_t>(state.dmx_monitor_counter + 1);  // 255 wraps to 0
    return false;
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

void apply_command(RenderLoopState& state, RenderCommand& command) {
    try {
        apply_command_unguarded(state, command);
    } catch (...) {
        report_fault("A render command");
    }
}

void drain_commands(RenderLoopState& state) {
    for (;;) {
        std::optional<RenderCommand> command;
        if (state.deferred_command) {
            command.swap(state.deferred_command);
        } else if (state.commands.try_receive(command) != ReceiveStatus::Received) {
            return;
        }
        if (must_wait_for_output(state, *command)) {
            state.deferred_command.swap(command);  // it and what follows it wait for the next frame
            return;
        }
        apply_command(state, *command);
        if (state.shutdown) return;
    }
}

bool run_frame(RenderLoopState& state) {
    Clock& clock = *state.clock;
    FrameTiming& timing = state.timing;

    timing.frame_start = clock.now();
    timing.gap = elapsed(timing.previous_frame_end, timing.frame_start);

    drain_commands(state);
    if (state.shutdown) return false;

    FrameKind kind = choose_frame(state);
    FrameMarks marks{start_lateness(timing), std::nullopt};
    if (kind != FrameKind::Idle) {
        if (kind == FrameKind::Sequence) {
            guarded_stage(t_faults.sequence, "The sequence step", [&] {
                if (state.sequencer != nullptr) {
                    state.sequencer->render(state);
                } else {
                    std::fill(state.pixels.begin(), state.pixels.end(), model::LinRgba{});
                }
            });
        } else {
            guarded_stage(t_faults.live, "The live render step", [&] { render_live_effects(state); });
        }
        timing.last_render_end = clock.now();

        apply_master_brightness(state.pixels, state.master_brightness);

        bool sequence_frame = kind == FrameKind::Sequence;
        auto preview_stage = [&](std::span<const model::LinRgba> pixels) {
            Instant preview_start = clock.now();
            guarded_stage(t_faults.preview, "The preview stage",
                          [&] { run_preview_stage(state, pixels, sequence_frame); });
            timing.window_preview_time += elapsed(preview_start, clock.now());
        };
        auto output_stage = [&](auto&& stage) {
            Instant output_start = clock.now();
            marks.output_start = elapsed(timing.frame_start, output_start);
            guarded_stage(t_faults.output, "The output stage", stage);
            timing.window_output_time += elapsed(output_start, clock.now());
        };
        if (state.output_worker) {
            // The output thread gets the frame first, so that when it goes out does not depend on
            // whether this frame builds a preview; the preview reads the buffer handed over.
            std::span<const model::LinRgba> frame = state.pixels;
            output_stage([&] { frame = post_output_stage(state, *state.output_worker); });
            preview_stage(frame);
        } else {
            preview_stage(state.pixels);
            output_stage([&] { map_and_send_here(state); });
        }
        state.frame_counter += 1;
    }

    if (state.sequence && state.sequencer != nullptr) {
        guarded_stage(t_faults.sequence_state, "The sequence state event",
                      [&] { state.sequencer->emit_state(state); });
    }

    if (std::optional<WindowReport> report = account_frame(timing, clock.now())) {
        state.events->emit_ordered("render-stats", render_stats_payload(*report, state.target_fps));
        log_perf(state, *report);
    }

    if (state.frame_observer) state.frame_observer->frame_ran(marks);

    Nanos took = pace_frame(clock, timing);
    if (is_slow_frame(took, timing.period)) {
        timing.slow_frames += 1;
        LV_LOG_WARN(kRenderLoopTarget,
                    "[JITTER] Frame {} took {:.2f}ms (budget: {:.2f}ms, gap since last frame end: {:.2f}ms)",
                    state.frame_counter, to_millis(took), to_millis(timing.period), to_millis(timing.gap));
    }
    Instant now = clock.now();
    if (elapsed(timing.slow_window_start, now) >= kJitterWindow) {
        if (timing.slow_frames != 0) {
            LV_LOG_WARN(kRenderLoopTarget, "[JITTER] {} slow frames in the last 5 seconds (>{:.1f}ms)",
                        timing.slow_frames, to_millis(timing.period * 3) / 2.0);
        }
        timing.slow_frames = 0;
        timing.slow_window_start = now;
    }
    timing.previous_frame_end = now;
    return true;
}

void render_loop(RenderLoopState& state) {
    state.timing = start_frame_timing(state.clock->now(), state.target_fps);
    while (run_frame(state)) {
    }
    state.output_worker.reset();  // after the frame it sends, if any
}

RenderLoop make_render_loop(RenderLoopOptions options) {
    auto [sender, receiver] = make_channel<RenderCommand>(kRenderChannelCapacity);
    auto state = std::make_unique<RenderLoopState>();
    state->commands = std::move(receiver);
    state->events = options.events ? std::move(options.events) : std::make_shared<NullEventSink>();
    state->clock = options.clock ? std::move(options.clock) : std::make_shared<SteadyClock>();
    state->sequencer = options.sequencer;
    state->frame_observer = std::move(options.observer);
    state->timing = start_frame_timing(state->clock->now(), state->target_fps);
    if (options.output_thread) {
        RenderLoopState* raw = state.get();
        auto worker = OutputWorker::start(
            [raw](OutputJob& job) {
                if (raw->frame_observer) raw->frame_observer->output_began(elapsed(job.handed_over, raw->clock->now()));
                thread_local bool faulted = false;
                guarded_stage(faulted, "The output stage",
                              [&] { map_and_send(*raw, job.pixels, job.frame_counter, job.monitor_index); });
            },
            options.raise_priority ? std::function<void()>(raise_priority_of_this_thread) : nullptr);
        if (worker) {
            state->output_worker = std::move(worker).value();
        } else {
            LV_LOG_WARN(kRenderLoopTarget, "Output thread not started ({}); the render thread sends", worker.error());
        }
    }
    return RenderLoop{std::move(sender), std::move(state)};
}

util::Result<RenderSender> start_render_loop(RenderLoopOptions options) {
    bool raise_priority = options.raise_priority;
    RenderLoop loop = make_render_loop(std::move(options));
    std::shared_ptr<RenderLoopState> state(std::move(loop.state));
    auto thread = util::spawn_named_thread("render-loop", [state, raise_priority] {
        if (raise_priority) raise_priority_of_this_thread();
        // The state is released here at Shutdown, with every command still queued.
        render_loop(*state);
    });
    if (!thread) {
        LV_LOG_ERROR(kRenderLoopTarget, "{}: {}", kRenderThreadFailed, thread.error());
        return util::err(kRenderThreadFailed);
    }
    thread->detach();
    return std::move(loop.sender);
}

}  // namespace lumavant::engine

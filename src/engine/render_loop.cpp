/*
 * Runs the render thread: a frame applies the queued commands, picks what to render, fills and
 * dims state.pixels, hands them to output and preview, then reports and paces itself. The steps
 * share one RenderLoopState; with an output thread, mapping and sending run there as a job. Faults
 * in commands and guarded stages are caught and logged, so that the loop goes on until a Shutdown
 * command. make_render_loop builds a loop ready for run_frame, and start_render_loop puts one on a
 * detached thread.
 */
#include "engine/render_loop.h"

#include <algorithm>

#include "engine/dmx_monitor.h"
#include "engine/frame_output.h"
#include "engine/frame_stats.h"
#include "engine/live_effects.h"
#include "engine/preview_stage.h"
#include "engine/routing.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "util/overloaded.h"
#include "util/thread.h"

namespace lumavant::engine {

namespace {

// Must be called from inside a catch block: elsewhere std::current_exception() is null and there
// is nothing to report.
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

// The last handler takes each command type without a handler of its own, so a new type goes to the
// sequencer unless one is added here. Handlers may move members out of the command, so it must not
// be applied a second time.
void apply_command_unguarded(RenderLoopState& state, RenderCommand& command) {
    std::visit(
        util::Overloaded{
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
            [&](cmd::SetDmxMonitor& c) { set_dmx_monitor(state, c.index); },
            [&](cmd::SetPreviewChannel& c) { set_preview_channel(state, std::move(c.channel)); },
            [&](cmd::SetPreviewInterval& c) { set_preview_interval(state, c.frames); },
            [&](cmd::SetTargetFps& c) { set_target_fps(state, c.fps); },
            [&](cmd::SetAudioSource& c) { set_audio_source(state, std::move(c.levels)); },
            [&](cmd::SetMasterBrightness& c) { set_master_brightness(state, c.brightness); },
            [&](auto&) { forward_to_sequencer(state, command); },
        },
        command);
}

// The frame's render step, as chosen from the state after the drain.
enum class FrameKind { Idle, Live, Sequence };

// A loaded sequence wins in any playback state but Stopped, and when a seek or a preview position
// is waiting to be shown. Otherwise it gives way to live effects, yet is still rendered when there
// are none. Idle therefore means neither a sequence nor a live effect.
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

// The sequence at the playhead or the live slots into state.pixels, each render step clearing it
// first; the end of the render is where the live effects measure their next delta from.
void render_step(RenderLoopState& state, FrameKind kind) {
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
    // Set outside the guard: after a step that threw, the next delta still covers one frame and
    // not two.
    state.timing.last_render_end = state.clock->now();
}

void preview_step(RenderLoopState& state, std::span<const model::LinRgba> pixels, bool sequence_frame) {
    Instant preview_start = state.clock->now();
    guarded_stage(t_faults.preview, "The preview stage", [&] { run_preview_stage(state, pixels, sequence_frame); });
    state.timing.window_preview_time += elapsed(preview_start, state.clock->now());
}

// Runs the output stage, timing it and marking for the frame observer when it began.
template <class F>
void output_step(RenderLoopState& state, FrameMarks& marks, F&& stage) {
    Instant output_start = state.clock->now();
    marks.output_start = elapsed(state.timing.frame_start, output_start);
    guarded_stage(t_faults.output, "The output stage", stage);
    state.timing.window_output_time += elapsed(output_start, state.clock->now());
}

void output_and_preview_steps(RenderLoopState& state, bool sequence_frame, FrameMarks& marks) {
    if (state.output_worker) {
        // The output thread gets the frame first, so that when it goes out does not depend on
        // whether this frame builds a preview; the preview reads the buffer handed over.
        std::span<const model::LinRgba> frame = state.pixels;
        // If posting throws, the assignment does not happen and the span still views the buffer
        // that state.pixels held before the call.
        output_step(state, marks, [&] { frame = post_output_stage(state, *state.output_worker); });
        preview_step(state, frame, sequence_frame);
    } else {
        preview_step(state, state.pixels, sequence_frame);
        output_step(state, marks, [&] { map_and_send_here(state); });
    }
}

void sequence_state_step(RenderLoopState& state) {
    if (!state.sequence || state.sequencer == nullptr) return;
    guarded_stage(t_faults.sequence_state, "The sequence state event", [&] { state.sequencer->emit_state(state); });
}

// Acts on the calling thread, so each thread has to call it for itself. A refusal is only logged
// and the thread goes on.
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
    // Written as a negation so that NaN returns here too. At 1 the pixels stay as they are, values
    // above 1 included; a brightness of 0.5 turns 0.8 into 0.4 and limits 3 to 1. Alpha is not
    // scaled, since a colour later multiplied by it would be dimmed twice.
    if (!(brightness < 1.0f)) return;
    auto scale = [brightness](float c) { return std::clamp(c * brightness, 0.0f, 1.0f); };
    for (model::LinRgba& p : pixels) {
        p.r = scale(p.r);
        p.g = scale(p.g);
        p.b = scale(p.b);
        p.w = scale(p.w);
    }
}

// A command that throws is given up and those after it still run. What it changed before the throw
// stays changed. Each such fault is reported, without the once-only rule of guarded_stage.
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
        // A command held back goes before newer ones: with A held back and B and C queued, the
        // order stays A, B, C. The swap empties the slot, so the same command can be put back
        // below if it must still wait.
        if (state.deferred_command) {
            command.swap(state.deferred_command);
        } else if (state.commands.try_receive(command) != util::ReceiveStatus::Received) {
            // An empty and a closed channel end the drain alike; losing its senders does not stop
            // the loop, only state.shutdown does.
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
    begin_frame(state.timing, state.clock->now());
    drain_commands(state);
    if (state.shutdown) return false;

    FrameKind kind = choose_frame(state);
    FrameMarks marks{start_lateness(state.timing), std::nullopt};
    // An idle frame sends nothing and does not advance frame_counter; its marks keep an empty
    // output_start.
    if (kind != FrameKind::Idle) {
        render_step(state, kind);
        // Dims in place, which relies on the render step refilling the pixels: at 0.5 a value of
        // 0.8 becomes 0.4, and if left there would be 0.2 in the next frame.
        apply_master_brightness(state.pixels, state.master_brightness);
        output_and_preview_steps(state, kind == FrameKind::Sequence, marks);
        state.frame_counter += 1;
    }
    sequence_state_step(state);
    report_frame_stats(state);
    if (state.frame_observer) state.frame_observer->frame_ran(marks);
    help_output_thread(state);
    pace_and_watch_jitter(state);
    return true;
}

void render_loop(RenderLoopState& state) {
    // Starts the timing anew, so that the time between make_render_loop and this call is not
    // charged to the first frame.
    state.timing = start_frame_timing(state.clock->now(), state.target_fps);
    while (run_frame(state)) {
    }
    state.output_worker.reset();  // after the frame it sends, if any
}

RenderLoop make_render_loop(RenderLoopOptions options) {
    auto [sender, receiver] = util::make_channel<RenderCommand>(kRenderChannelCapacity);
    auto state = std::make_unique<RenderLoopState>();
    state->commands = std::move(receiver);
    state->events = options.events ? std::move(options.events) : std::make_shared<NullEventSink>();
    state->clock = options.clock ? std::move(options.clock) : std::make_shared<SteadyClock>();
    state->sequencer = options.sequencer;
    state->frame_observer = std::move(options.observer);
    state->timing = start_frame_timing(state->clock->now(), state->target_fps);
    if (options.output_thread) {
        // The worker is owned by the state, so its callback holds a plain pointer back. The
        // address stays valid when the owning unique_ptr is moved or turned into the shared_ptr of
        // start_render_loop.
        RenderLoopState* raw = state.get();
        auto worker = OutputWorker::start(
            [raw](OutputJob& job) {
                if (raw->frame_observer) raw->frame_observer->output_began(elapsed(job.handed_over, raw->clock->now()));
                // Lasts from job to job, so a fault that repeats is reported once; being per
                // thread, it needs no lock.
                thread_local bool faulted = false;
                guarded_stage(faulted, "The output stage",
                              [&] { map_and_send_job(*raw, job); });
            },
            options.raise_priority ? std::function<void()>(raise_priority_of_this_thread) : nullptr);
        // Without a worker output_worker stays empty, which makes output_and_preview_steps map and
        // send on the render thread.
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
    // Nobody joins the thread: it ends on a Shutdown command, and its own copy of the state
    // pointer keeps the state alive until then.
    thread->detach();
    return std::move(loop.sender);
}

}  // namespace lumavant::engine

#pragma once
// The render thread "render-loop": one iteration per frame at the target rate. Each frame drains
// the command channel, renders the sequence or the live effects (or nothing), scales by the master
// brightness, streams the preview, sends the universes, reports events and waits for its deadline.
// The frame is a plain function over RenderLoopState; its clock, event sink and sequence stage are
// injected, so tests drive frames one by one on a fake clock.
//
// run_frame tells the frame's story; its steps live in their own files: the live effects in
// live_effects.h, the sequence behind sequence_stage.h, the output step and its thread in
// frame_output.h, the preview in preview_stage.h, the DMX monitor in dmx_monitor.h, and the
// statistics and pacing after the output in frame_stats.h.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "engine/clock.h"
#include "engine/event_sink.h"
#include "engine/frame_timing.h"
#include "engine/render_command.h"
#include "engine/render_loop_state.h"
#include "engine/sequence_stage.h"
#include "engine/sequencer.h"
#include "json/value.h"
#include "model/color.h"
#include "util/result.h"

namespace lumavant::engine {

// What a frame observer learns of each frame, on the render thread, before the frame's wait.
struct FrameMarks {
    Nanos start_lateness{};              // frame start minus the instant the frame was due
    std::optional<Nanos> output_start;   // frame start to the output stage's begin; none in idle frames
};

// Watches the frames of a loop, e.g. to measure its pacing. It must not wait.
class FrameObserver {
public:
    virtual ~FrameObserver() = default;
    // On the render thread, in every frame.
    virtual void frame_ran(const FrameMarks& marks) = 0;
    // On the output thread, as it begins a frame: the time since the render thread handed it over.
    virtual void output_began(Nanos since_hand_over) { (void)since_hand_over; }
};

struct RenderLoopOptions {
    std::shared_ptr<EventSink> events;     // null: events are dropped
    std::shared_ptr<Clock> clock;          // null: the steady clock
    SequenceStage* sequencer = &sequencer_stage();  // null: no timeline
    // Map and send frame N on the thread "render-output" while frame N+1 renders. Without it (or
    // when that thread cannot be started) the render thread maps and sends itself.
    bool output_thread = false;
    std::shared_ptr<FrameObserver> observer = nullptr;  // null: none
    // Ask the system to run the render and output threads ahead of ordinary work (see
    // util::raise_current_thread_priority), so that a busy machine does not delay their wake-ups.
    // Where it is not allowed the threads keep their priority; the start never fails for it.
    bool raise_priority = false;
};

struct RenderLoop {
    RenderSender sender;
    std::unique_ptr<RenderLoopState> state;
};

// The channel (room for 256 commands) and the state with its initial values, not yet running.
// The frame timing starts at the clock's now.
RenderLoop make_render_loop(RenderLoopOptions options);

inline constexpr const char* kRenderThreadFailed = "Render-Loop Thread konnte nicht gestartet werden";

// Starts the detached thread "render-loop" over a new state and returns the sender. Fails with
// kRenderThreadFailed when the thread cannot be created; the caller ends the process.
util::Result<RenderSender> start_render_loop(RenderLoopOptions options);

// The thread body: frames until Shutdown.
void render_loop(RenderLoopState& state);

// One iteration (one frame), including its wait for the deadline. False once Shutdown was applied:
// the loop then ends without rendering or sending that frame.
bool run_frame(RenderLoopState& state);

// Applies every queued command in order; stops early at Shutdown. An empty or closed channel ends
// the drain; a closed one is not an error.
void drain_commands(RenderLoopState& state);

// Applies one command. A command whose application throws is reported and skipped; the loop goes on.
void apply_command(RenderLoopState& state, RenderCommand& command);

// r, g, b and w times `brightness`, clamped to 0..1; a and ct untouched; nothing at all at 1.0 or above.
void apply_master_brightness(std::span<model::LinRgba> pixels, float brightness);

}  // namespace lumavant::engine

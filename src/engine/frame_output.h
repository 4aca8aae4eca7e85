#pragma once
// The frame's output step, in one of two ways. Without an output thread the render thread maps
// and sends the frame itself. With one, the render thread hands the frame over and renders the
// next into an older buffer while the output thread maps and sends it, and with the time it has
// left maps part of it from the back; a device configuration waits for that thread to be idle,
// since it replaces what the thread reads.
#include <cstdint>
#include <optional>
#include <span>

#include "engine/output_worker.h"
#include "engine/render_command.h"
#include "model/color.h"

namespace lumavant::engine {

struct RenderLoopState;

// The output thread's part: maps (with the render thread's help) and sends the job's frame and
// reports the DMX monitor's capture when the job names an output. Reads the state's outputs and
// event sink only.
void map_and_send_job(RenderLoopState& state, OutputJob& job);

// Without an output thread: maps and sends state.pixels here.
void map_and_send_here(RenderLoopState& state);

// Hands the frame to the output thread and takes an older buffer to render the next frame into
// (every render step clears it first). While a device configuration waits for the output thread,
// frames are not handed over, so that the thread runs dry. Returns the frame's pixels: the handed
// over buffer, which nothing writes until the next hand-over, or `state.pixels` when kept.
std::span<const model::LinRgba> post_output_stage(RenderLoopState& state, OutputWorker& worker);

// With time to spare before its next frame (until 2 ms before its deadline), the render
// thread maps chunks of the frames handed over and not yet sent, from the back: of the one the
// output thread sends, then of the one that waits its turn. Takes no lock and never waits.
void help_output_thread(RenderLoopState& state);

// True when `command` must wait for the output thread to be idle before it is applied.
bool must_wait_for_output(const RenderLoopState& state, const RenderCommand& command);

}  // namespace lumavant::engine

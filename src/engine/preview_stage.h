#pragma once
// The frame's preview stage: in every `interval`-th rendered frame (idle frames do not count) the
// frame's pixels go to the preview channel as one PreviewFrame (engine/preview.h). The interval is
// the automatic one for the LED count unless SetPreviewInterval set one; a channel whose send fails
// is dropped, which ends the stream until the next SetPreviewChannel. Render thread only.
#include <cstdint>
#include <optional>
#include <span>

#include "engine/clock.h"
#include "engine/preview.h"
#include "model/color.h"

namespace lumavant::engine {

struct RenderLoopState;

// SetPreviewChannel: the channel to stream to (null: none). A new channel goes back to the
// automatic interval; the count starts again.
void set_preview_channel(RenderLoopState& state, PreviewSinkPtr channel);

// SetPreviewInterval: a manual interval, or none for the automatic one; the count starts again.
void set_preview_interval(RenderLoopState& state, std::optional<std::uint8_t> frames);

// Counts the frame and, when the interval is reached and a channel is set, sends `pixels`
// stamped with preview_time_ms.
void run_preview_stage(RenderLoopState& state, std::span<const model::LinRgba> pixels, bool sequence_frame);

// The time a preview frame carries: in a sequence frame the preview position or else the playhead;
// in a live frame the time since the earliest slot started; else the playhead, or 0 without a
// sequence.
std::uint64_t preview_time_ms(const RenderLoopState& state, bool sequence_frame, Instant now);

}  // namespace lumavant::engine

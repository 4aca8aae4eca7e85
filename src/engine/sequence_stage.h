#pragma once
// The seam between the frame cycle and the sequence transport. The frame cycle hands every
// timeline command to the stage, calls it for the render step of every sequence frame, and after
// the output stage of every frame with a sequence loaded lets it report "sequence-state".
// Without a stage installed, timeline commands are dropped (a reply sender dropped unanswered
// reads as a closed reply channel) and no sequence is ever loaded.
#include "engine/render_command.h"

namespace lumavant::engine {

struct RenderLoopState;

class SequenceStage {
public:
    virtual ~SequenceStage() = default;
    // SetSequence, Play, Pause, Stop, Seek, SetPreviewOverride, SetSegmentParameter, SetLoop,
    // SetCrossfade, GetPlaybackState and EditSequence.
    virtual void apply(RenderLoopState& state, RenderCommand& command) = 0;
    // Advances the playhead and leaves the sequence's frame in state.pixels.
    virtual void render(RenderLoopState& state) = 0;
    // Emits "sequence-state".
    virtual void emit_state(RenderLoopState& state) = 0;
};

}  // namespace lumavant::engine

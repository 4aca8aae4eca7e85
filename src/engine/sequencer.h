#pragma once
// The timeline transport of the render thread: the loaded sequence, the playhead, play, pause,
// stop, seek, the preview position, the loop with its crossfade, and the per-frame advance that
// moves the playhead by the clock and renders the sequence's frame, and the render thread's side of
// the sequence edits. All state lives in
// RenderLoopState; everything here runs on the render thread.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/playback.h"
#include "engine/render_command.h"
#include "engine/sequence_events.h"
#include "engine/sequence_stage.h"
#include "engine/show_history.h"
#include "json/value.h"
#include "model/sequence.h"

namespace lumavant::engine {

struct RenderLoopState;

// The playhead limited to a sequence of `duration_ms`: 0 for an empty sequence.
std::uint64_t clamp_position(std::uint64_t position_ms, std::uint64_t duration_ms);

// Ends every live slot (one "effekt-gestoppt" each), replaces the sequence and its registry,
// carries the segment effects over to the new show (carry_segment_effects) and clamps the
// playhead; the transport state stays. The new show is announced as an edit is
// ("sequence-replaced", then Status() on the command's reply). A sequence made from an older
// revision of the show than the loaded one (send_applies) changes nothing and is answered with
// stale_send_text. A command that hands only the copy the loop published last keeps the loaded
// sequence (its loop members from the copy; announced only when they moved); one with only
// another copy loads a copy of it.
void set_sequence(RenderLoopState& state, cmd::SetSequence&& command);
// Ignored without a sequence; else Running from now on, live slots ended.
void play(RenderLoopState& state);
void pause(RenderLoopState& state);
// Stopped at 0; the segment effects are given back.
void stop(RenderLoopState& state);
// The playhead to `position_ms` (clamped), shown every frame until Play, Stop or StartEffect.
void seek(RenderLoopState& state, std::uint64_t position_ms);
void set_preview_override(RenderLoopState& state, std::optional<std::uint64_t> position_ms);
// Needs neither a sequence nor a segment of that id.
void set_segment_parameter(RenderLoopState& state, cmd::SetSegmentParameter&& command);
// The loop flag and the crossfade, set in place (no copy of the sequence is made): a new value is a
// change of the show by `sender`, counted in its history and announced as an edit is
// ("sequence-replaced" with the whole sequence); the value it has already changes nothing.
// Ignored without a sequence.
void set_loop(RenderLoopState& state, bool loop_active, ShowSender sender = {});
void set_crossfade(RenderLoopState& state, std::uint64_t loop_crossfade_ms, ShowSender sender = {});

inline constexpr const char* kNoSequenceLoaded = "Keine Sequenz geladen. Zuerst create_sequence aufrufen.";

// EditSequence. CreateSequence works with or without a loaded sequence (and ends the live slots
// without events); every other edit needs one and is applied by apply_sequence_edit. An edit whose
// sequence exceeds a bound of model/sequence_bounds.h is refused with the English text of the
// bound. After a success the playhead is clamped, the segment effects are carried over to the
// edited sequence (CreateSequence gives them all back) and a copy of the sequence goes to the thread
// of the sequence events, which emits "sequence-replaced" and then sends the reply; a failure
// answers its text and changes nothing.
void edit_sequence(RenderLoopState& state, cmd::EditSequence&& command);

// {"sequence": the whole sequence, "revision", "change" ("load", "edit"), "origin" (text or null)},
// the payload of "sequence-replaced"; the sequence's loop members are `loop` when given.
json::Value sequence_replaced_payload(const model::Sequence& sequence, const ShowChange& change,
                                      std::optional<LoopMembers> loop = std::nullopt);
// The same payload as compact text, the bytes that value gives (members sorted by key), written
// straight from the sequence: what is emitted, since for a show of megabytes the tree costs more
// than the text on every edit. The value stays the reference the text is held to.
std::string sequence_replaced_text(const model::Sequence& sequence, const ShowChange& change,
                                   std::optional<LoopMembers> loop = std::nullopt);

// The transport and the sequence's own fields; with `whole_sequence` also the published copy of the
// whole sequence (PlaybackSnapshot::whole), which it publishes first when the loaded sequence came
// without one.
PlaybackSnapshot playback_snapshot(RenderLoopState& state, bool whole_sequence = true);
// The payload of "sequence-state" as compact JSON in its member order; needs a loaded sequence.
std::string sequence_state_payload(const RenderLoopState& state);

// Once per sequence frame: takes the audio snapshot, moves the playhead by the whole milliseconds
// since the last advance (the fraction carries over), stops at the end or wraps at the loop
// length, and leaves the frame in state.pixels: clear while stopped, else the sequence at the
// playhead (or the preview position), cross-faded from the loop's tail over its first
// loop_crossfade_ms.
void advance_sequence_and_render(RenderLoopState& state);

// The transport, the edits and the "sequence-state" report as the frame cycle's sequence stage.
// Holds no state of its own, so one instance serves every loop.
class Sequencer final : public SequenceStage {
public:
    void apply(RenderLoopState& state, RenderCommand& command) override;
    void render(RenderLoopState& state) override;
    void emit_state(RenderLoopState& state) override;
};

// The process-wide stage.
Sequencer& sequencer_stage();

}  // namespace lumavant::engine

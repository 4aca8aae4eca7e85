#include "engine/sequencer.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "effects/registry.h"
#include "engine/blend.h"
#include "engine/live_effects.h"
#include "engine/render_loop_state.h"
#include "engine/segment_cache.h"
#include "engine/sequence_edit.h"
#include "engine/sequencer_render.h"
#include "json/writer.h"
#include "model/sequence_bounds.h"
#include "util/overloaded.h"
#include "util/uuid.h"

namespace lumavant::engine {

namespace {

void stop_at(RenderLoopState& state, std::uint64_t position_ms) {
    state.position_ms = position_ms;
    state.playback_state = PlaybackState::Stopped;
    state.last_tick.reset();
    state.seek_pending = false;
}

// Adds the whole milliseconds since the last tick to the playhead and moves the tick by exactly
// that much, so the remaining fraction counts toward the next frame and the playhead follows the
// clock without drift.
void advance_playhead(RenderLoopState& state, Instant now) {
    if (!state.last_tick) {
        state.last_tick = now;
        return;
    }
    auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed(*state.last_tick, now));
    auto added = static_cast<std::uint64_t>(whole.count());
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - state.position_ms;
    state.position_ms += std::min(added, room);
    *state.last_tick += whole;
}

// The end of the sequence: stop there with the loop off, wrap at the loop length with it on.
void apply_end_rules(RenderLoopState& state) {
    const model::Sequence& sequence = *state.sequence;
    std::uint64_t duration = sequence.duration_ms;
    if (duration == 0) {
        stop_at(state, 0);
        return;
    }
    if (sequence.loop_active) {
        std::uint64_t crossfade = sequence.loop_crossfade_ms;
        std::uint64_t loop_length = crossfade < duration ? duration - crossfade : duration;
        if (state.position_ms >= loop_length) state.position_ms %= loop_length;
        return;
    }
    if (state.position_ms >= duration) stop_at(state, duration);
}

void resize_clear(std::vector<model::LinRgba>& buffer, std::size_t size) { buffer.resize(size, model::LinRgba{}); }

void create_sequence(RenderLoopState& state, model::Sequence&& made) {
    effects::EffectRegistry registry;
    effects::register_builtin_effects(registry);
    state.effect_registry = std::move(registry);
    clear_active_effects(state);
    state.sequence = std::move(made);
    release_segment_effects(state);
    state.segment_parameter_overrides.clear();
    state.position_ms = 0;
}

// After a flag or a number of the loaded sequence was set anew: it is written in no more than 20
// bytes (a 64-bit number), so its JSON grew by at most that much.
void grow_json_bytes_at_most(RenderLoopState& state) {
    if (state.sequence_json_bytes_at_most) *state.sequence_json_bytes_at_most += 20;
}

// Whether the thread of the sequence events runs (started here the first time).
bool start_sequence_events(RenderLoopState& state) {
    if (!state.sequence_events) {
        if (auto started = SequenceEvents::start()) state.sequence_events = std::move(*started);
    }
    return state.sequence_events != nullptr;
}

// "sequence-replaced" with the loaded sequence and its `change`, then the reply, both on the thread
// of the sequence events; without that thread, here as before. `copy` is a copy of the loaded
// sequence when the caller has one; else one is made here.
void publish_sequence_replaced(RenderLoopState& state, const ShowChange& change,
                               std::shared_ptr<const model::Sequence> copy, util::OneshotSender<util::Status> reply) {
    if (!start_sequence_events(state)) {
        state.published_sequence.reset();
        state.events->emit_ordered("sequence-replaced", sequence_replaced_text(*state.sequence, change));
        reply.send(util::Status());
        return;
    }
    std::shared_ptr<const model::Sequence> published = copy ? std::move(copy) : std::make_shared<const model::Sequence>(*state.sequence);
    state.published_generation =
        state.sequence_events->post(state.events, published, std::exchange(state.published_sequence, published),
                                    std::move(reply), change, loop_members(*state.sequence));
}

// The loop flag or the crossfade was set anew in place: a change of the show like any edit, counted
// and announced with the whole sequence, so that a whole send made before it is stale. The copy
// published last stays the readers' and the event's (its loop members lag; the event names the
// loaded ones), so that nothing is copied in the frame.
void announce_loop_change(RenderLoopState& state, ShowSender sender) {
    grow_json_bytes_at_most(state);
    ShowChange change = record_change(state.show_history, ShowChange::Kind::Edit, std::move(sender));
    if (!state.published_sequence || !state.sequence_events) {
        publish_sequence_replaced(state, change, nullptr, {});
        return;
    }
    state.published_generation = state.sequence_events->post(state.events, state.published_sequence, nullptr, {},
                                                             change, loop_members(*state.sequence));
}

// The immutable copy of the loaded sequence that readers of the whole sequence share: the one last
// published (equal to the loaded one but perhaps for the loop's two members). A sequence loaded
// without a copy from its sender is copied here once and handed to the sequence events like one
// loaded with a copy, so that every later read and its first edit find it.
std::shared_ptr<const model::Sequence> published_for_readers(RenderLoopState& state) {
    if (state.published_sequence) return state.published_sequence;
    auto copy = std::make_shared<const model::Sequence>(*state.sequence);
    if (!start_sequence_events(state)) return copy;
    state.published_generation = state.sequence_events->prepare(copy, nullptr);
    state.published_sequence = copy;
    return copy;
}

}  // namespace

std::uint64_t clamp_position(std::uint64_t position_ms, std::uint64_t duration_ms) {
    return duration_ms == 0 ? 0 : std::min(position_ms, duration_ms);
}

void set_sequence(RenderLoopState& state, cmd::SetSequence&& command) {
    // The published copy is the loaded show but for the loop's two members, which set_loop and
    // set_crossfade change in place: when the sender hands that very copy again (a cue fired
    // again), the loaded show is kept, nothing copied or dropped in the frame.
    const bool held = !command.sequence && command.copy && state.sequence && state.published_sequence == command.copy;
    if (!command.sequence && !held) {
        if (!command.copy) return;  // a command without a sequence loads nothing
        command.sequence = std::make_unique<model::Sequence>(*command.copy);
    }
    if (!send_applies(state.show_history, command.base_revision, ShowSender{command.origin, command.connection})) {
        command.reply.send(util::err(stale_send_text(state.show_history, *command.base_revision)));
        return;
    }
    stop_all_effects(state);
    bool changed = true;
    if (held) {
        changed = state.sequence->loop_active != command.copy->loop_active ||
                  state.sequence->loop_crossfade_ms != command.copy->loop_crossfade_ms;
        state.sequence->loop_active = command.copy->loop_active;
        state.sequence->loop_crossfade_ms = command.copy->loop_crossfade_ms;
    } else {
        state.sequence = std::move(*command.sequence);
        state.sequence_json_bytes_at_most = command.json_bytes;
    }
    state.effect_registry = std::move(command.registry);
    carry_segment_effects(state);
    state.segment_parameter_overrides.clear();
    if (command.position_ms) {
        seek(state, *command.position_ms);
    } else {
        state.position_ms = clamp_position(state.position_ms, state.sequence->duration_ms);
    }
    if (!changed) {
        command.reply.send(util::Status());  // the same show as every window holds it
        return;
    }
    // Every window hears of the new show, the sender too (it knows its own by the origin). The
    // sender's copy, when it made one, becomes the published copy, from which the events thread
    // also makes the first edit's spare.
    ShowChange change =
        record_change(state.show_history, ShowChange::Kind::Load, ShowSender{std::move(command.origin), command.connection});
    publish_sequence_replaced(state, change, std::move(command.copy), std::move(command.reply));
}

void play(RenderLoopState& state) {
    if (!state.sequence) return;
    state.playback_state = PlaybackState::Running;
    state.last_tick = state.clock->now();
    state.seek_pending = false;
    stop_all_effects(state);
}

void pause(RenderLoopState& state) {
    state.playback_state = PlaybackState::Paused;
    state.last_tick.reset();
}

void stop(RenderLoopState& state) {
    state.playback_state = PlaybackState::Stopped;
    state.position_ms = 0;
    state.last_tick.reset();
    state.seek_pending = false;
    release_segment_effects(state);
}

void seek(RenderLoopState& state, std::uint64_t position_ms) {
    state.position_ms = state.sequence ? std::min(position_ms, state.sequence->duration_ms) : 0;
    state.seek_pending = true;
    if (state.sequence) stop_all_effects(state);
    if (state.playback_state == PlaybackState::Running) state.last_tick = state.clock->now();
}

void set_preview_override(RenderLoopState& state, std::optional<std::uint64_t> position_ms) {
    state.preview_override_ms = position_ms;
}

void set_segment_parameter(RenderLoopState& state, cmd::SetSegmentParameter&& command) {
    model::insert_parameter_value(state.segment_parameter_overrides[command.segment_id],
                                  std::move(command.parameter_id), std::move(command.value));
}

void set_loop(RenderLoopState& state, bool loop_active, ShowSender sender) {
    if (!state.sequence || state.sequence->loop_active == loop_active) return;
    state.sequence->loop_active = loop_active;
    announce_loop_change(state, std::move(sender));
}

void set_crossfade(RenderLoopState& state, std::uint64_t loop_crossfade_ms, ShowSender sender) {
    if (!state.sequence || state.sequence->loop_crossfade_ms == loop_crossfade_ms) return;
    state.sequence->loop_crossfade_ms = loop_crossfade_ms;
    announce_loop_change(state, std::move(sender));
}

void edit_sequence(RenderLoopState& state, cmd::EditSequence&& command) {
    auto* create = std::get_if<edit::CreateSequence>(&command.edit);
    if (!create && !state.sequence) {
        command.reply.send(util::err(kNoSequenceLoaded));
        return;
    }
    // A failure leaves the loaded sequence as it was: the edit works on a copy, or on the sequence
    // itself when the copy last published can put it back. The same edit on the events thread's
    // spare copy of that one (the rules are pure) gives the next copy to publish, so that an edit
    // of a big sequence copies nothing in the frame.
    // The published copy and its spare may lag behind the loaded sequence in the loop flag and the
    // crossfade, which set_loop and set_crossfade change in place; they are brought level here.
    const bool in_place = !create && state.published_sequence;
    const bool loop_active = state.sequence ? state.sequence->loop_active : false;
    const std::uint64_t loop_crossfade_ms = state.sequence ? state.sequence->loop_crossfade_ms : 0;
    auto level_loop = [&](model::Sequence& copy) {
        copy.loop_active = loop_active;
        copy.loop_crossfade_ms = loop_crossfade_ms;
    };
    std::unique_ptr<model::Sequence> spare;
    std::optional<SequenceEdit> twin;
    if (in_place && state.sequence_events) {
        SequenceEvents::Spare taken = state.sequence_events->take_spare(state.published_generation);
        spare = std::move(taken.sequence);
        if (spare) {
            // The spare's size is the loaded sequence's, but for the loop's two members.
            const bool level = spare->loop_active == loop_active && spare->loop_crossfade_ms == loop_crossfade_ms;
            state.sequence_json_bytes_at_most = taken.json_bytes + (level ? 0 : 40);
            level_loop(*spare);
        }
    }
    if (spare) twin = command.edit;
    // The size as JSON is measured here only when the known size and what the edit can add come
    // near the bound.
    std::optional<std::size_t> json_bytes_at_most;
    if (!create && state.sequence_json_bytes_at_most) {
        if (auto growth = json_growth_bound(command.edit)) json_bytes_at_most = *state.sequence_json_bytes_at_most + *growth;
    }
    util::Result<model::Sequence> edited =
        create     ? util::Result<model::Sequence>(new_sequence(*create, util::uuid_v4()))
        : in_place ? apply_sequence_edit(std::move(*state.sequence), std::move(command.edit))
                   : apply_sequence_edit(*state.sequence, std::move(command.edit));
    std::optional<std::string> refusal;
    if (!edited) {
        refusal = edited.error();
    } else {
        model::SequenceBoundCheck check = model::check_sequence_bounds(*edited, json_bytes_at_most);
        if (check.json_bytes) {
            ++state.sequence_json_measurements;
            json_bytes_at_most = check.json_bytes;
        }
        if (check.exceeded) refusal = model::sequence_bound_text_en(*check.exceeded);
    }
    if (refusal) {
        if (in_place && spare) {
            *state.sequence = std::move(*spare);
        } else if (in_place) {
            *state.sequence = *state.published_sequence;
            level_loop(*state.sequence);
        }
        command.reply.send(util::err(std::move(*refusal)));
        return;
    }
    std::unique_ptr<model::Sequence> copy;
    if (spare) {
        util::Result<model::Sequence> same = apply_sequence_edit(std::move(*spare), std::move(*twin));
        if (same) copy = std::make_unique<model::Sequence>(std::move(same).value());
    }
    if (create) {
        create_sequence(state, std::move(edited).value());
    } else {
        *state.sequence = std::move(edited).value();
    }
    state.sequence_json_bytes_at_most = json_bytes_at_most;
    state.position_ms = clamp_position(state.position_ms, state.sequence->duration_ms);
    if (!create) carry_segment_effects(state);
    ShowChange change = record_change(state.show_history, ShowChange::Kind::Edit, ShowSender{});
    publish_sequence_replaced(state, change, std::move(copy), std::move(command.reply));
}

json::Value sequence_replaced_payload(const model::Sequence& sequence, const ShowChange& change,
                                      std::optional<LoopMembers> loop) {
    const LoopMembers members = loop ? *loop : loop_members(sequence);
    json::Value body = json::Value::object({
        {"id", sequence.id},
        {"label", sequence.label},
        {"duration_ms", sequence.duration_ms},
        {"bpm", sequence.bpm ? json::Value(*sequence.bpm) : json::Value()},
        {"loop_active", members.loop_active},
        {"loop_crossfade_ms", members.loop_crossfade_ms},
    });
    model::segments_to_json_value(body, sequence.segments);
    model::tracks_to_json_value(body, sequence.tracks);
    model::markers_to_json_value(body, sequence.markers);
    model::soundtrack_to_json_value(body, sequence.soundtrack);
    return json::Value::object({
        {"sequence", std::move(body)},
        {"revision", change.revision},
        {"change", show_change_kind_name(change.kind)},
        {"origin", change.origin ? json::Value(*change.origin) : json::Value()},
    });
}

std::string sequence_replaced_text(const model::Sequence& sequence, const ShowChange& change,
                                   std::optional<LoopMembers> loop) {
    const LoopMembers members = loop ? *loop : loop_members(sequence);
    thread_local std::size_t last_size = 0;
    // Every object's members in key order, as the Value of sequence_replaced_payload lists them.
    return json::reserved_text(last_size, json::Style::Compact, [&](json::Writer& w) {
        w.begin_object();
        w.key("change");
        w.string(show_change_kind_name(change.kind));
        w.key("origin");
        json::write_value_form(w, change.origin);
        w.key("revision");
        w.u64(change.revision);
        w.key("sequence");
        w.begin_object();
        w.key("bpm");
        json::write_value_form(w, sequence.bpm);
        w.key("duration_ms");
        w.u64(sequence.duration_ms);
        w.key("id");
        w.string(sequence.id);
        w.key("label");
        w.string(sequence.label);
        w.key("loop_active");
        w.boolean(members.loop_active);
        w.key("loop_crossfade_ms");
        w.u64(members.loop_crossfade_ms);
        w.key("markers");
        json::write_value_form(w, sequence.markers);
        w.key("segments");
        json::write_value_form(w, sequence.segments);
        w.key("soundtrack");
        json::write_value_form(w, sequence.soundtrack);
        w.key("tracks");
        json::write_value_form(w, sequence.tracks);
        w.end_object();
        w.end_object();
    });
}

PlaybackSnapshot playback_snapshot(RenderLoopState& state, bool whole_sequence) {
    PlaybackSnapshot snapshot;
    if (state.sequence) {
        const model::Sequence& loaded = *state.sequence;
        model::Sequence& header = snapshot.sequence.emplace();
        header.id = loaded.id;
        header.label = loaded.label;
        header.duration_ms = loaded.duration_ms;
        header.bpm = loaded.bpm;
        header.loop_active = loaded.loop_active;
        header.loop_crossfade_ms = loaded.loop_crossfade_ms;
        if (whole_sequence) snapshot.whole = published_for_readers(state);
        snapshot.active_segment_ids = active_segment_ids_at(loaded.segments, state.position_ms);
    }
    snapshot.revision = state.show_history.revision;
    snapshot.position_ms = state.position_ms;
    snapshot.state = state.playback_state;
    return snapshot;
}

std::string sequence_state_payload(const RenderLoopState& state) {
    const model::Sequence& sequence = *state.sequence;
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("position_ms");
    w.u64(state.position_ms);
    w.key("duration_ms");
    w.u64(sequence.duration_ms);
    w.key("state");
    w.string(playback_state_name(state.playback_state));
    w.key("active_segment_ids");
    w.begin_array();
    for (const std::string& id : active_segment_ids_at(sequence.segments, state.position_ms)) w.string(id);
    w.end_array();
    w.key("loop_active");
    w.boolean(sequence.loop_active);
    w.key("sequence_id");
    w.string(sequence.id);
    w.key("revision");
    w.u64(state.show_history.revision);
    // The crossfade is set in place, as the loop flag, and announced with it in every frame, so
    // that a window's next whole send carries what another window set.
    w.key("loop_crossfade_ms");
    w.u64(sequence.loop_crossfade_ms);
    // The loop's monotonic clock beside the position, so that a window judges how far the playhead
    // went between two reports by the studio's time, not by when it happened to read them.
    w.key("clock_ms");
    w.u64(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(state.clock->now().time_since_epoch()).count()));
    w.end_object();
    return out;
}

void advance_sequence_and_render(RenderLoopState& state) {
    if (!state.sequence) return;
    refresh_audio_snapshot(state.audio_source, state.audio_snapshot);

    const std::uint64_t duration = state.sequence->duration_ms;
    const bool previewing = state.preview_override_ms.has_value();
    std::uint64_t p = state.position_ms;
    if (state.playback_state == PlaybackState::Running && !previewing) {
        advance_playhead(state, state.clock->now());
        apply_end_rules(state);
        p = state.position_ms;
    } else if (previewing) {
        p = std::min(duration, *state.preview_override_ms);
    }

    tend_segment_effects(state, p, state.playback_state == PlaybackState::Running && !previewing);
    std::fill(state.pixels.begin(), state.pixels.end(), model::LinRgba{});
    if (!previewing && !state.seek_pending && state.playback_state == PlaybackState::Stopped) return;

    const std::size_t n = state.led_count();
    render_sequence_at(state, p, state.audio_snapshot, state.pixels, n);

    // The first loop_crossfade_ms of every pass fade in from the loop's tail.
    const std::uint64_t crossfade = state.sequence->loop_crossfade_ms;
    if (previewing || !loop_crossfade_applies(*state.sequence) || p >= crossfade) return;
    resize_clear(state.crossfade_pixels, state.pixels.size());
    render_sequence_at(state, duration - crossfade + p, state.audio_snapshot, state.crossfade_pixels, n);
    crossfade_into(state.pixels, state.crossfade_pixels, crossfade_fraction(p, crossfade));
}

void Sequencer::apply(RenderLoopState& state, RenderCommand& command) {
    std::visit(util::Overloaded{
                   [&](cmd::SetSequence& c) { set_sequence(state, std::move(c)); },
                   [&](cmd::Play&) { play(state); },
                   [&](cmd::Pause&) { pause(state); },
                   [&](cmd::Stop&) { stop(state); },
                   [&](cmd::Seek& c) { seek(state, c.position_ms); },
                   [&](cmd::SetPreviewOverride& c) { set_preview_override(state, c.position_ms); },
                   [&](cmd::SetSegmentParameter& c) { set_segment_parameter(state, std::move(c)); },
                   [&](cmd::SetLoop& c) { set_loop(state, c.loop_active, {std::move(c.origin), c.connection}); },
                   [&](cmd::SetCrossfade& c) {
                       set_crossfade(state, c.loop_crossfade_ms, {std::move(c.origin), c.connection});
                   },
                   [&](cmd::GetPlaybackState& c) { c.reply.send(playback_snapshot(state, c.whole_sequence)); },
                   [&](cmd::EditSequence& c) { edit_sequence(state, std::move(c)); },
                   [&](auto&) {},  // the frame cycle's own commands
               },
               command);
}

void Sequencer::render(RenderLoopState& state) { advance_sequence_and_render(state); }

void Sequencer::emit_state(RenderLoopState& state) {
    if (state.sequence) state.events->emit_ordered("sequence-state", sequence_state_payload(state));
}

Sequencer& sequencer_stage() {
    static Sequencer stage;
    return stage;
}

}  // namespace lumavant::engine

// The timeline view's commands: load a sequence into the render loop, drive its transport and read
// the loaded show back. The loaded sequence and its playback state live only in the render loop;
// each command checks its arguments, sends one RenderCommand without waiting and answers null; only
// a set_sequence that names the revision it was made from and get_sequence wait for the loop's
// answer. None emits an event: the loop's "sequence-state" and "sequence-replaced" tell the user
// interface what happened.
//
// The loop flag and the crossfade are set in place but count as changes of the show as a whole
// send does (engine/show_history.h). Each of the three names its sender with an optional `origin`;
// the studio knows the sender by the connection the request came on as well, and refuses an origin
// that another live connection owns (state/origin_owners.h). Only a change the studio took claims
// its origin for the connection: a request refused for its arguments, its sequence or by the
// render loop leaves the name free. The three run on the window thread one after another, so no
// other claim comes between the check before and the claim after.
//
// These commands have their own texts for a missing render loop and a failed send ("Render-Schleife
// nicht gestartet", "Senden fehlgeschlagen: {}"), unlike the effect commands.
#include <memory>
#include <string>

#include <fmt/format.h>

#include "commands/effect_commands.h"
#include "commands/register.h"
#include "effects/registry.h"
#include "engine/playback.h"
#include "json/record.h"
#include "json/writer.h"
#include "model/sequence.h"
#include "model/sequence_bounds.h"
#include "state/origin_owners.h"

namespace lumavant::commands {

namespace {

// The texts of a wait for the render loop's answer (set_sequence with a revision, get_sequence).
const std::string kAskTimedOut = fmt::format("Render-Antwort fehlgeschlagen: {}", engine::kRenderLoopBusy);
const actions::AskTexts kAskTexts{"Senden fehlgeschlagen: ", "Render-Antwort fehlgeschlagen: channel closed",
                                  kAskTimedOut};

// Its own words, unlike the refusal of a stale send: a page that hears it has not fallen behind the
// show, its name is taken, and it goes on under a fresh one.
const std::string kForeignOrigin = "Absender vergeben: Dieser Absender gehoert einem anderen Fenster";
const std::string kLongOrigin =
    fmt::format("Absender zu lang: hoechstens {} Bytes erlaubt", state::OriginOwners::kMaxOriginBytes);

// The connection the request came on; none from a transport without connections.
std::optional<std::uint64_t> connection_of(const CommandRequest& request) {
    const auto& context = request.invocation().context;
    return context ? context->connection_key() : std::nullopt;
}

// The refusal of a request that names an origin too long to keep, or one another live connection
// owns; none when the request may name it (or names none). Claims nothing.
std::optional<Reply> foreign_origin(const CommandRequest& request, const std::optional<std::string>& origin) {
    if (!origin) return std::nullopt;
    if (origin->size() > state::OriginOwners::kMaxOriginBytes) return Reply::failure(kLongOrigin);
    if (request.app()->origin_owners().may_name(*origin, connection_of(request))) return std::nullopt;
    return Reply::failure(kForeignOrigin);
}

// The studio took the change `reply` answers: its origin is the connection's from now on.
Reply claimed(const CommandRequest& request, const std::optional<std::string>& origin, Reply reply) {
    if (reply.ok && origin) (void)request.app()->origin_owners().claim(*origin, connection_of(request));
    return reply;
}

Reply send_to_render_loop(state::SharedAppState& state, engine::RenderCommand command) {
    auto sender = copy_render_sender(state);
    if (!sender) return Reply::failure(kRenderLoopMissing);
    if (auto sent = engine::try_send_render_command(*sender, command); !sent)
        return Reply::failure(fmt::format("Senden fehlgeschlagen: {}", sent.error()));
    return Reply::success();
}

// A command without arguments of its own: only `zustand`.
template <class Command>
Reply transport(CommandRequest& request) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    return send_to_render_loop(**state, Command{});
}

// With `baseRevision` (the revision of the show the sequence was made from) the command waits for
// the render loop's answer, so that a sequence made from an older state of the show than the
// studio's is refused with the loop's text; without it, it answers at once as the other commands
// do. `origin` names the sender in the "sequence-replaced" that announces the sequence. With
// `positionMs` the show is loaded there, as a seek in the same step would: no frame of the new show
// runs at the position the show before it had reached.
Reply set_sequence(CommandRequest& request) {
    auto text = request.text("sequenceJson");
    auto base_revision = request.optional_u64("baseRevision");
    auto origin = request.optional_text("origin");
    auto position = request.optional_u64("positionMs");
    auto state = request.state();
    if (auto failed = Reply::first_failure(text, base_revision, origin, position, state)) return *failed;
    if (auto refused = foreign_origin(request, *origin)) return *refused;
    auto sequence = model::parse_sequence_json(*text);
    if (!sequence) return Reply::failure(fmt::format("Sequence-JSON ungueltig: {}", sequence.error()));
    model::SequenceBoundCheck bounds = model::check_sequence_bounds(*sequence, std::nullopt);
    if (bounds.exceeded) return Reply::failure(model::sequence_bound_text_de(*bounds.exceeded));
    // The render loop gets a registry of its own with every sequence; the state's is not shared.
    effects::EffectRegistry registry;
    effects::register_builtin_effects(registry);
    // The copy and the size spare the render loop's first edit of the sequence from making them.
    auto copy = std::make_shared<const model::Sequence>(*sequence);
    engine::cmd::SetSequence load{std::make_unique<model::Sequence>(std::move(*sequence)), std::move(registry),
                                  std::move(copy), bounds.json_bytes, *base_revision, *origin};
    load.connection = connection_of(request);
    load.position_ms = *position;
    if (!*base_revision) return claimed(request, *origin, send_to_render_loop(**state, std::move(load)));
    auto sender = copy_render_sender(**state);
    if (!sender) return Reply::failure(kRenderLoopMissing);
    auto answer = actions::ask_render_loop<util::Status>(
        *sender,
        [&](util::OneshotSender<util::Status> reply) {
            load.reply = std::move(reply);
            return engine::RenderCommand(std::move(load));
        },
        engine::kRenderReplyLimit, kAskTexts);
    if (!answer) return Reply::failure(answer.error());
    if (!*answer) return Reply::failure(answer->error());
    return claimed(request, *origin, Reply::success());
}

// {"sequence": the loaded sequence whole, as the studio writes a sequence, "revision": the revision
// of the show it stands at}, or null while none is loaded: what a window that fell behind the
// studio's show takes up, and sends its changes back on. Both come from one snapshot, so the
// revision is that very copy's. The render loop only shares its published copy; the copy is
// written here, off the render thread. Runs as a task, never holding the command thread.
Reply get_sequence(CommandRequest& request) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    auto sender = copy_render_sender(**state);
    if (!sender) return Reply::failure(kRenderLoopMissing);
    auto snapshot = actions::ask_render_loop<engine::PlaybackSnapshot>(
        *sender, [](auto reply) { return engine::cmd::GetPlaybackState{std::move(reply), true}; },
        engine::kRenderReplyLimit, kAskTexts);
    if (!snapshot) return Reply::failure(snapshot.error());
    std::shared_ptr<const model::Sequence> whole = engine::whole_loaded_sequence(*snapshot);
    if (!whole) return Reply::success();
    std::string out;
    {
        json::Writer w(out);
        w.begin_object();
        w.key("sequence");
        model::write_sequence_pretty(w, *whole);
        w.key("revision");
        w.u64(snapshot->revision);
        w.end_object();
    }
    return Reply::ordered(std::move(out));
}

Reply set_sequence_position(CommandRequest& request) {
    auto position = request.u64("positionMs");
    auto state = request.state();
    if (auto failed = Reply::first_failure(position, state)) return *failed;
    return send_to_render_loop(**state, engine::cmd::Seek{*position});
}

Reply set_preview_override(CommandRequest& request) {
    auto position = request.optional_u64("previewMs");
    auto state = request.state();
    if (auto failed = Reply::first_failure(position, state)) return *failed;
    return send_to_render_loop(**state, engine::cmd::SetPreviewOverride{*position});
}

// Neither the sequence nor the segment nor the parameter is checked: the loop keeps the override
// beside whatever sequence is loaded.
Reply set_segment_parameter(CommandRequest& request) {
    auto segment_id = request.text("segmentId");
    auto parameter_id = request.text("parameterId");
    auto value_json = request.text("valueJson");
    auto state = request.state();
    if (auto failed = Reply::first_failure(segment_id, parameter_id, value_json, state)) return *failed;
    auto parsed = parse_parameter_json(*value_json);
    if (!parsed) return Reply::failure(parsed.error());
    return send_to_render_loop(**state, engine::cmd::SetSegmentParameter{std::move(*segment_id), std::move(*parameter_id),
                                                                         std::move(parsed->value)});
}

// The loop flag and the crossfade are changes of the show: `origin` names the sender in their
// "sequence-replaced", as with set_sequence.
Reply set_sequence_loop(CommandRequest& request) {
    auto active = request.boolean("loopActive");
    auto origin = request.optional_text("origin");
    auto state = request.state();
    if (auto failed = Reply::first_failure(active, origin, state)) return *failed;
    if (auto refused = foreign_origin(request, *origin)) return *refused;
    return claimed(request, *origin,
                   send_to_render_loop(**state, engine::cmd::SetLoop{*active, *origin, connection_of(request)}));
}

Reply set_sequence_crossfade(CommandRequest& request) {
    auto crossfade = request.u64("crossfadeMs");
    auto origin = request.optional_text("origin");
    auto state = request.state();
    if (auto failed = Reply::first_failure(crossfade, origin, state)) return *failed;
    if (auto refused = foreign_origin(request, *origin)) return *refused;
    return claimed(request, *origin,
                   send_to_render_loop(**state, engine::cmd::SetCrossfade{*crossfade, *origin, connection_of(request)}));
}

}  // namespace

void register_sequence_commands(Dispatcher& dispatcher) {
    (void)dispatcher.add("set_sequence", set_sequence);
    (void)dispatcher.add("get_sequence", get_sequence);
    (void)dispatcher.add("play_sequence", transport<engine::cmd::Play>);
    (void)dispatcher.add("pause_sequence", transport<engine::cmd::Pause>);
    (void)dispatcher.add("stop_sequence", transport<engine::cmd::Stop>);
    (void)dispatcher.add("set_sequence_position", set_sequence_position);
    (void)dispatcher.add("set_preview_override", set_preview_override);
    (void)dispatcher.add("set_segment_parameter", set_segment_parameter);
    (void)dispatcher.add("set_sequence_loop", set_sequence_loop);
    (void)dispatcher.add("set_sequence_crossfade", set_sequence_crossfade);
}

}  // namespace lumavant::commands

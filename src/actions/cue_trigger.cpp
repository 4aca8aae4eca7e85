#include "actions/cue_trigger.h"

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "actions/control_actions.h"
#include "actions/render_sender.h"
#include "effects/effect_instance.h"
#include "engine/slot_number.h"
#include "json/writer.h"

namespace lumavant::actions {

namespace {

// Queues `commands` in order; the first that cannot be queued ends it (those before stay queued).
util::Status queue_all(const engine::RenderSender& sender, std::vector<engine::RenderCommand>& commands) {
    for (engine::RenderCommand& command : commands) {
        if (auto queued = queue_render_command(sender, std::move(command), kSendFailedPrefix); !queued)
            return queued;
    }
    return {};
}

// The loop is handed the cue's shared show, which it keeps when it still holds it unedited; a copy
// of its own is made here, off the render thread, unless this show was the last a cue sent.
std::vector<engine::RenderCommand> show_commands(state::SharedAppState& state, const model::ShowAction& show) {
    engine::cmd::SetSequence load;
    load.copy = show.sequence.shared();
    bool sent_before = false;
    {
        auto locked = state.lock();
        sent_before = locked->cue_show_sent.lock() == load.copy;
        locked->cue_show_sent = load.copy;
    }
    if (!sent_before) load.sequence = std::make_unique<model::Sequence>(*show.sequence);
    effects::register_builtin_effects(load.registry);
    std::vector<engine::RenderCommand> commands;
    commands.emplace_back(std::move(load));
    commands.emplace_back(engine::cmd::Seek{0});
    commands.emplace_back(engine::cmd::Play{});
    return commands;
}

// Every instance is made first, one slot at a time: a script without the lock (its set-up may take up
// to its time limit and needs nothing of the state), a built-in from the state's registry under it.
util::Result<std::vector<engine::RenderCommand>> look_commands(state::SharedAppState& state,
                                                              const model::LookAction& look) {
    std::vector<engine::RenderCommand> commands;
    commands.emplace_back(engine::cmd::StopEffect{std::nullopt});
    for (const model::SlotSnapshot& slot : look.slots) {
        model::EffectDefinition definition = model::clone_effect_definition(slot.effect_definition);
        auto made = definition.computation.as_built_in() == nullptr
                        ? effects::instantiate_lua_effect(std::move(definition))
                        : effects::instantiate_effect(state.lock()->effect_registry, std::move(definition));
        if (!made) return util::err(made.error());
        commands.emplace_back(engine::cmd::StartEffect{engine::slot_id("cue-", engine::next_slot_number()),
                                                       slot.effect_definition.id, slot.target_fixture_ids,
                                                       std::move(*made), model::clone_parameter_map(slot.parameter)});
    }
    return commands;
}

// The event's payload: {"number","label","kind"} in that order (the status reply has its own).
std::string active_cue_event_text(const model::ActiveCue& cue) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("number");
    w.string(cue.number);
    w.key("label");
    w.string(cue.label);
    w.key("kind");
    w.string(cue.kind);
    w.end_object();
    return out;
}

}  // namespace

util::Result<std::string> trigger_cue(state::SharedAppState& state, engine::EventSink* events, std::string_view id) {
    model::Cue cue;
    {
        auto locked = state.lock();
        const model::Cue* found = model::find_cue(locked->cues, id);
        if (!found) return util::err(cue_not_found_text(id));
        cue = *found;
    }

    auto sender = render_sender(state, kRenderLoopNotStarted);
    if (!sender) return util::err(sender.error());
    std::vector<engine::RenderCommand> commands;
    if (const model::ShowAction* show = cue.action.as_show()) {
        commands = show_commands(state, *show);
    } else {
        auto made = look_commands(state, *cue.action.as_look());
        if (!made) return util::err(made.error());
        commands = std::move(*made);
    }
    if (auto queued = queue_all(*sender, commands); !queued) return util::err(queued.error());

    model::ActiveCue active{cue.number, cue.label, std::string(model::cue_kind(cue))};
    {
        auto locked = state.lock();
        locked->active_cue = active;
    }
    if (events) {
        try {
            events->emit_ordered("cue-triggered", active_cue_event_text(active));
        } catch (...) {
            // A failed emission is ignored.
        }
    }
    return model::cue_name(cue);
}

bool cue_known(state::SharedAppState& state, std::string_view id) {
    auto locked = state.lock();
    return model::find_cue(locked->cues, id) != nullptr;
}

std::string cue_not_found_text(std::string_view id) { return fmt::format("Cue '{}' not found", id); }

}  // namespace lumavant::actions

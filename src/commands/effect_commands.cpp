// The commands with which the user interface works on live effects. They make what the render loop
// needs (an EffectInstance) and hand it over without waiting; only get_active_effects waits, on a
// worker thread, for room in the channel and for the loop's answer. Events report what was asked,
// after a successful send, never what the loop then did.
#include "commands/effect_commands.h"

#include <atomic>

#include <fmt/format.h>

#include "commands/ordered_reply.h"
#include "commands/register.h"
#include "effects/catalogue.h"
#include "effects/effect_instance.h"
#include "effects/parameter_parsing.h"
#include "json/record.h"
#include "model/parameter_definition.h"
#include "model/parameter_value.h"
#include "util/oneshot.h"

namespace lumavant::commands {

namespace {

// An absent list gives a default json::Value and an empty list an empty array, so listeners can
// tell "not given" from "given without entries".
json::Value string_list_value(const std::optional<std::vector<std::string>>& list) {
    if (!list) return json::Value();
    json::Array items;
    items.reserve(list->size());
    for (const std::string& id : *list) items.emplace_back(id);
    return json::Value(std::move(items));
}

// {"slot_id", "effect_id", "target_fixture_ids", "parameter"}, the values in their own widths.
void write_active_effect(json::Writer& w, const engine::ActiveEffectInfo& info) {
    w.begin_object();
    w.key("slot_id");
    w.string(info.slot_id);
    w.key("effect_id");
    w.string(info.effect_id);
    w.key("target_fixture_ids");
    json::write(w, info.target_fixture_ids);
    w.key("parameter");
    model::write_parameter_map(w, info.parameters);
    w.end_object();
}

// Writes the JSON text directly instead of building a json::Value, so the members appear in the
// order of the calls: id, name, beschreibung.
Reply list_effects(CommandRequest&) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const effects::EffectInfo& info : effects::builtin_effect_catalogue()) {
        w.begin_object();
        w.key("id");
        w.string(info.id);
        w.key("name");
        w.string(info.name);
        w.key("beschreibung");
        w.string(info.beschreibung);
        w.end_object();
    }
    w.end_array();
    return Reply::ordered(std::move(out));
}

// Finds the parameters by making a real instance and copying the definitions out of it; the
// instance is then dropped and nothing reaches the render loop. An id that cannot be instantiated
// answers with the instantiation's own error.
Reply get_effect_parameters(CommandRequest& request) {
    auto effect_id = request.text("effectId");
    if (!effect_id) return Reply::failure(effect_id.error());
    auto state = request.state();
    if (!state) return Reply::failure(state.error());

    // Declared outside the block so that the copy outlives both the instance and the lock. The
    // registry belongs to the locked state, so instantiating needs the lock, while turning the
    // copy into a reply does not.
    model::ParameterDefinitions parameters;
    {
        auto locked = (*state)->lock();
        auto instance = effects::instantiate_effect(locked->effect_registry, ipc_builtin_effect_definition(*effect_id));
        if (!instance) return Reply::failure(instance.error());
        parameters = model::clone_parameter_definitions((*instance)->definition().parameter);
    }
    return ordered_reply(parameters);
}

// Starts a built-in effect in a new slot and answers the slot's id, which the client passes as
// slotId to set_parameter, update_target_fixtures and stop_effect. Arguments are read first, so a
// bad one ends the command before an instance is made.
Reply start_effect(CommandRequest& request) {
    auto effect_id = request.text("effectId");
    if (!effect_id) return Reply::failure(effect_id.error());
    auto targets = request.optional_string_list("targetFixtureIds");
    if (!targets) return Reply::failure(targets.error());
    auto state = request.state();
    if (!state) return Reply::failure(state.error());

    auto made = instantiate_for_slot(**state, ipc_builtin_effect_definition(*effect_id));
    if (!made) return Reply::failure(made.error());

    // Taken after the instance exists, so a failed instantiation uses up no number. Script starts
    // draw from the same counter: the number 7 becomes "slot-7" here or "lua-7" there, never both.
    std::string slot = slot_id("slot-", next_slot_number());
    // The slot, effect id and targets are copied because the event and the reply below still need
    // them; the instance is moved, since the command takes it over. The empty map means that no
    // initial parameter values are sent.
    engine::RenderCommand command =
        engine::cmd::StartEffect{slot, *effect_id, *targets, std::move(made->instance), model::ParameterMap{}};
    // Uses the sender that came back with the instance instead of fetching one again. On a failed
    // send the function returns before the event, and the slot number stays used.
    if (auto sent = engine::try_send_render_command(made->sender, command); !sent)
        return Reply::failure(effect_send_failed(sent.error()));

    request.app()->emit("effekt-gestartet", json::Value::object({{"effect_id", *effect_id},
                                                                 {"slot_id", slot},
                                                                 {"target_fixture_ids", string_list_value(*targets)}}));
    return Reply::success(json::Value(slot));
}

// Success means that the command was queued. Whether the slot or the parameter exists is not
// checked here, so an unknown id is not reported to the caller.
Reply set_parameter(CommandRequest& request) {
    auto slot = request.text("slotId");
    if (!slot) return Reply::failure(slot.error());
    auto parameter_id = request.text("id");
    if (!parameter_id) return Reply::failure(parameter_id.error());
    auto value_json = request.text("valueJson");
    if (!value_json) return Reply::failure(value_json.error());
    auto state = request.state();
    if (!state) return Reply::failure(state.error());

    // Parsed before the sender is fetched, so malformed text is reported as such even while no
    // render loop is running.
    auto parsed = parse_parameter_json(*value_json);
    if (!parsed) return Reply::failure(parsed.error());
    auto sender = copy_render_sender(**state);
    if (!sender) return Reply::failure(kEffectRenderLoopMissing);

    // Parsing yields two forms: the typed value is moved into the command for the loop, and the
    // raw JSON is kept for the event, so listeners get the value in the form the client sent.
    engine::RenderCommand command = engine::cmd::SetParameter{*slot, *parameter_id, std::move(parsed->value)};
    if (auto sent = engine::try_send_render_command(*sender, command); !sent)
        return Reply::failure(fmt::format("Senden der Parameter-Aktualisierung fehlgeschlagen: {}", sent.error()));

    request.app()->emit("parameter-geaendert", json::Value::object({{"parameter_id", *parameter_id},
                                                                    {"slot_id", *slot},
                                                                    {"value", std::move(parsed->raw)}}));
    return Reply::success();
}

// Passes a missing list on as missing and an empty one as empty, without merging the two. No event
// is sent, so the list can be moved into the command.
Reply update_target_fixtures(CommandRequest& request) {
    auto slot = request.text("slotId");
    if (!slot) return Reply::failure(slot.error());
    auto targets = request.optional_string_list("targetFixtureIds");
    if (!targets) return Reply::failure(targets.error());
    auto state = request.state();
    if (!state) return Reply::failure(state.error());

    auto sender = copy_render_sender(**state);
    if (!sender) return Reply::failure(kEffectRenderLoopMissing);
    engine::RenderCommand command = engine::cmd::UpdateTargetFixtures{*slot, std::move(*targets)};
    if (auto sent = engine::try_send_render_command(*sender, command); !sent) {
        return Reply::failure(
            fmt::format("Senden der UpdateTargetFixtures-Nachricht fehlgeschlagen: {}", sent.error()));
    }
    return Reply::success();
}

// The slot id may be left out; the command and the event then carry no slot, and the choice of
// what to stop lies with the render loop.
Reply stop_effect(CommandRequest& request) {
    auto slot = request.optional_text("slotId");
    if (!slot) return Reply::failure(slot.error());
    auto state = request.state();
    if (!state) return Reply::failure(state.error());

    auto sender = copy_render_sender(**state);
    if (!sender) return Reply::failure(kEffectRenderLoopMissing);
    engine::RenderCommand command = engine::cmd::StopEffect{*slot};
    if (auto sent = engine::try_send_render_command(*sender, command); !sent)
        return Reply::failure(fmt::format("Senden der Stopp-Nachricht fehlgeschlagen: {}", sent.error()));

    // Two layers are unwrapped here: *slot is the optional inside the result, and **slot is its
    // text. A missing id becomes a default json::Value, so the event has the slot_id member in
    // both cases.
    json::Value slot_value = *slot ? json::Value(**slot) : json::Value();
    request.app()->emit("effekt-gestoppt", json::Value::object({{"slot_id", std::move(slot_value)}}));
    return Reply::success();
}

// Runs as a task: it waits for room in the channel and for the render loop's answer at the start of
// its next frame (each at most kRenderReplyLimit), never holding the state's lock meanwhile.
Reply get_active_effects(CommandRequest& request) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    auto sender = copy_render_sender(**state);
    if (!sender) return Reply::failure(kRenderLoopMissing);

    // Built on the first call and kept for the process, so the text outlives the AskTexts that
    // refers to it or copies it.
    static const std::string kTimedOut = fmt::format("Render-Antwort fehlgeschlagen: {}", engine::kRenderLoopBusy);
    const actions::AskTexts texts{"Render-Nachricht fehlgeschlagen: ", "Render-Antwort fehlgeschlagen: channel closed",
                                  kTimedOut, /*wait_for_room=*/true};
    // The lambda wraps the reply end made by ask_render_loop into the command. The loop sends its
    // list back through it, so this thread reads a result handed over to it and not the loop's own
    // data.
    auto infos = actions::ask_render_loop<std::vector<engine::ActiveEffectInfo>>(
        *sender, [](auto reply) { return engine::cmd::GetActiveEffects{std::move(reply)}; }, engine::kRenderReplyLimit,
        texts);
    if (!infos) return Reply::failure(infos.error());

    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const engine::ActiveEffectInfo& info : *infos) write_active_effect(w, info);
    w.end_array();
    return Reply::ordered(std::move(out));
}

// Reads all five arguments and the state before filling the start record, so the first bad
// argument in this order decides the error. The work itself is in start_lua_effect_body, which
// takes the record by value and can move its texts on.
Reply start_lua_effect(CommandRequest& request) {
    LuaEffectStart start;
    auto source = request.text("sourceCode");
    if (!source) return Reply::failure(source.error());
    auto name = request.optional_text("name");
    if (!name) return Reply::failure(name.error());
    auto parameter_json = request.optional_text("parameterJson");
    if (!parameter_json) return Reply::failure(parameter_json.error());
    auto targets = request.optional_string_list("targetFixtureIds");
    if (!targets) return Reply::failure(targets.error());
    auto initial_json = request.optional_text("initialParameterJson");
    if (!initial_json) return Reply::failure(initial_json.error());
    auto state = request.state();
    if (!state) return Reply::failure(state.error());

    start.source_code = std::move(*source);
    start.name = std::move(*name);
    start.parameter_json = std::move(*parameter_json);
    start.target_fixture_ids = std::move(*targets);
    start.initial_parameter_json = std::move(*initial_json);
    auto slot = start_lua_effect_body(std::move(start), **state);
    if (!slot) return Reply::failure(slot.error());
    return Reply::success(json::Value(std::move(*slot)));
}

// The initial values of a script slot: a JSON object from parameter id to a tagged value, converted
// member by member in ascending order of the ids; the first failure ends the conversion.
util::Result<model::ParameterMap> initial_parameters(const std::optional<std::string>& text) {
    // An absent text and "{}" both give an empty map, while "[1]" parses as JSON but is refused
    // for not being an object. The ids are not compared with the script's parameter definitions
    // here. When a member fails, the values converted before it are discarded with the map.
    model::ParameterMap map;
    if (!text) return map;
    auto raw = json::parse_value(*text);
    if (!raw) return util::err(fmt::format("Ungueltige Anfangs-Parameter-JSON: {}", raw.error()));
    const json::Object* members = raw->get_object();
    if (!members) return util::err("Anfangs-Parameter muessen ein JSON-Objekt sein");
    for (const json::Member& member : *members) {
        auto value = effects::parse_parameter_value(member.value);
        if (!value) return util::err(value.error());
        model::insert_parameter_value(map, member.key, std::move(*value));
    }
    return map;
}

}  // namespace

std::string effect_send_failed(std::string_view cause) {
    return fmt::format("Senden des Effekts fehlgeschlagen: {}", cause);
}

util::Result<effects::ParameterJson> parse_parameter_json(std::string_view text) {
    return effects::parse_parameter_json(text, "Ungueltiges JSON-Format: ");
}

util::Result<actions::EffectForSlot> instantiate_for_slot(state::SharedAppState& state,
                                                          model::EffectDefinition definition) {
    return actions::instantiate_for_slot(state, std::move(definition), kEffectRenderLoopMissing);
}

model::EffectDefinition ipc_builtin_effect_definition(std::string_view effect_id) {
    return model::make_builtin_effect_definition(effect_id, model::BuiltInDescriptionLanguage::German);
}

// Works in a fixed order: parameter definitions, instance, initial values, slot number, send.
// Several inputs may be wrong at once, and this order decides which error the caller sees.
util::Result<std::string> start_lua_effect_body(LuaEffectStart start, state::SharedAppState& state) {
    model::ParameterDefinitions parameters;
    if (start.parameter_json) {
        auto parsed = model::parse_parameter_definitions(*start.parameter_json);
        if (!parsed) return util::err(fmt::format("Ungueltige Parameter-JSON: {}", parsed.error()));
        parameters = std::move(*parsed);
    }
    model::EffectDefinition definition =
        model::make_lua_effect_definition(std::move(start.name), std::move(start.source_code), std::move(parameters));

    auto made = instantiate_for_slot(state, std::move(definition));
    if (!made) return util::err(made.error());

    // Converted after the instance is made, so an error in instantiating the script is reported
    // ahead of one in the initial values. If this step fails, the instance is dropped unsent.
    auto values = initial_parameters(start.initial_parameter_json);
    if (!values) return util::err(values.error());

    std::string slot = slot_id("lua-", next_slot_number());
    // The slot is copied into the command because it is also the return value; the rest is moved,
    // as it is not used again. Unlike a built-in start, this one sends its initial values along
    // with the instance.
    engine::RenderCommand command = engine::cmd::StartEffect{slot, "lua", std::move(start.target_fixture_ids),
                                                             std::move(made->instance), std::move(*values)};
    if (auto sent = engine::try_send_render_command(made->sender, command); !sent)
        return util::err(fmt::format("Senden des Lua-Effekts fehlgeschlagen: {}", sent.error()));
    return slot;
}

// The results can be dropped because the dispatcher keeps each refused name in refused_names(). A
// misspelt name here therefore shows up there and not as an error at this call.
void register_effect_commands(Dispatcher& dispatcher) {
    (void)dispatcher.add("list_effects", list_effects);
    (void)dispatcher.add("start_effect", start_effect);
    (void)dispatcher.add("stop_effect", stop_effect);
    (void)dispatcher.add("set_parameter", set_parameter);
    (void)dispatcher.add("get_effect_parameters", get_effect_parameters);
    (void)dispatcher.add("update_target_fixtures", update_target_fixtures);
    (void)dispatcher.add("get_active_effects", get_active_effects);
    (void)dispatcher.add("start_lua_effect", start_lua_effect);
}

}  // namespace lumavant::commands

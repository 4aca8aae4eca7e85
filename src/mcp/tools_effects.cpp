// The effect and script tools: the built-in catalogue, live effects and their parameters, and Lua
// scripts checked or run as live effects.
#include <fmt/format.h>

#include "actions/effect_slot.h"
#include "effects/catalogue.h"
#include "effects/effect_instance.h"
#include "effects/lua/script_host.h"
#include "engine/slot_number.h"
#include "json/record.h"
#include "json/writer.h"
#include "mcp/lua_guide.h"
#include "mcp/script_definition.h"
#include "mcp/tool_support.h"
#include "mcp/tools.h"
#include "model/parameter_definition.h"
#include "model/parameter_value.h"

namespace lumavant::mcp {

namespace {

// Keeps an absent list apart from an empty one: no list gives null, an empty list gives [].
void write_text_list(json::Writer& w, const std::optional<std::vector<std::string>>& list) {
    if (!list) {
        w.null();
        return;
    }
    w.begin_array();
    for (const std::string& item : *list) w.string(item);
    w.end_array();
}

// "effekt-gestartet": slot_id, effect_id, target_fixture_ids and, for a script, source_code.
void emit_effect_started(const ToolContext& context, std::string_view slot, std::string_view effect_id,
                         const std::optional<std::vector<std::string>>& targets, const std::string* source_code) {
    // Leaves before any text is built when there is no event sink.
    if (!context.events) return;
    std::string payload;
    json::Writer w(payload);
    w.begin_object();
    w.key("slot_id");
    w.string(slot);
    w.key("effect_id");
    w.string(effect_id);
    w.key("target_fixture_ids");
    write_text_list(w, targets);
    // For a built-in effect the pointer is null and the key is left out altogether, not written as
    // null.
    if (source_code) {
        w.key("source_code");
        w.string(*source_code);
    }
    w.end_object();
    // The payload is finished JSON text, so its keys stand in the order they were written above.
    context.events->emit_ordered("effekt-gestartet", std::move(payload));
}

// Makes the effect (a script before the lock, a built-in under it, from the registry) and copies
// the render sender, then takes the slot number and queues StartEffect.
struct SlotStart {
    // Start of the slot id: "mcp-" for built-in effects, "mcp-lua-" for scripts.
    std::string prefix;
    std::string effect_id;
    std::optional<std::vector<std::string>> targets;
    // Empty for a built-in effect; for a script, the initial values taken from its parameter
    // header.
    model::ParameterMap parameters;
};
// Returns the slot id or the error, and callers must test for ToolError before reading the string.
// A returned id means that StartEffect was queued, not that the render loop has already carried it
// out.
std::variant<std::string, ToolError> start_slot(const ToolContext& context, model::EffectDefinition definition,
                                                SlotStart start) {
    auto made = actions::instantiate_for_slot(*context.state, std::move(definition), kRenderLoopNotStarted);
    if (!made) return internal_error(made.error());
    // Taken after the effect has been made, so a failed creation uses up no number. A start
    // refused by the queue has already taken one.
    std::string slot = engine::slot_id(start.prefix, engine::next_slot_number());
    // `slot` is copied into the command because it is also the return value; the other parts are
    // moved, as nothing here reads them again.
    if (auto failed = queue_render_command(
            made->sender, engine::cmd::StartEffect{slot, std::move(start.effect_id), std::move(start.targets),
                                                   std::move(made->instance), std::move(start.parameters)}))
        return *failed;
    return slot;
}

}  // namespace

ToolOutcome list_effects(const ToolContext&) { return text_result(json::to_pretty(effects::builtin_effect_catalogue())); }

// Makes a temporary instance just to read its parameter list, because a built-in definition gets
// that list when the effect is made. If the effect cannot be made, the call fails with -32603 and
// the creation error's text.
ToolOutcome get_effect_parameters(const ToolContext& context, GetEffectParametersRequest request) {
    model::ParameterDefinitions parameters;
    {
        auto locked = context.state->lock();
        auto instance =
            effects::instantiate_effect(locked->effect_registry, builtin_effect_definition(request.effect_id));
        if (!instance) return internal_error(instance.error());
        // The instance ends with this block, so the definitions are cloned to outlive it. The JSON
        // can then be written without holding the lock.
        parameters = model::clone_parameter_definitions((*instance)->definition().parameter);
    }
    std::string text;
    json::Writer w(text, json::Style::Indented);
    model::write_parameter_definitions_pretty(w, parameters);
    return text_result(std::move(text));
}

ToolOutcome start_effect(const ToolContext& context, StartEffectRequest request) {
    // The request's fields are copied into the start record, not moved, because the event and the
    // answer below still read them.
    auto started = start_slot(context, builtin_effect_definition(request.effect_id),
                              SlotStart{"mcp-", request.effect_id, request.target_fixture_ids, {}});
    if (auto* failed = std::get_if<ToolError>(&started)) return *failed;
    const std::string& slot = std::get<std::string>(started);
    emit_effect_started(context, slot, request.effect_id, request.target_fixture_ids, nullptr);
    return text_result(fmt::format("Effect '{}' started in slot '{}'", request.effect_id, slot));
}

// An absent slot_id is a valid request that stops all effects. The empty optional travels on in
// the command, and the event then carries a null slot_id.
ToolOutcome stop_effect(const ToolContext& context, StopEffectRequest request) {
    engine::RenderSender sender;
    if (auto failed = render_sender(context, sender)) return *failed;
    if (auto failed = queue_render_command(sender, engine::cmd::StopEffect{request.slot_id})) return *failed;
    if (context.events) {
        context.events->emit("effekt-gestoppt",
                             json::Value::object({{"slot_id", request.slot_id ? json::Value(*request.slot_id)
                                                                              : json::Value()}}));
    }
    if (!request.slot_id) return text_result("Stopped all effects");
    return text_result(fmt::format("Stopped effect in slot '{}'", *request.slot_id));
}

// The value is parsed before a sender is fetched, so malformed JSON is answered with -32602 even
// when the render loop has not started.
ToolOutcome set_parameter(const ToolContext& context, SetParameterRequest request) {
    TaggedValue value;
    if (auto failed = parse_tagged_value(request.value_json, value)) return *failed;
    engine::RenderSender sender;
    if (auto failed = render_sender(context, sender)) return *failed;
    // The event names the value as read, {"Float": 2} as {"Float":2.0} and a colour with all its
    // components, so a listener never sees a form the value does not have.
    std::string payload;
    // The payload must be built before the command, which moves `value.value` away. It is emitted
    // only after the command was queued, so a refused change is not announced.
    json::Writer w(payload);
    w.begin_object();
    w.key("slot_id");
    w.string(request.slot_id);
    w.key("parameter_id");
    w.string(request.parameter_id);
    w.key("value");
    model::write_parameter_value_pretty(w, value.value);
    w.end_object();
    if (auto failed = queue_render_command(
            sender, engine::cmd::SetParameter{request.slot_id, request.parameter_id, std::move(value.value)}))
        return *failed;
    if (context.events) context.events->emit_ordered("parameter-geaendert", std::move(payload));
    return text_result(fmt::format("Set parameter '{}' on slot '{}'", request.parameter_id, request.slot_id));
}

// Reads the parameters from the script's own header and starts it through the same path as a
// built-in effect. The effect id is "lua" for every script; `name` goes into the definition and
// the answer.
ToolOutcome run_lua_script(const ToolContext& context, StartScriptEffectRequest request) {
    std::string name = request.name.value_or("MCP Lua Script");
    model::ParameterDefinitions parameters = script_parameter_header(request.source_code);
    // Must come before the definition is made, since `parameters` is moved into it there.
    model::ParameterMap initial = initial_parameter_values(parameters);
    model::EffectDefinition definition =
        model::make_mcp_lua_effect_definition(name, request.source_code, std::move(parameters));
    auto started = start_slot(context, std::move(definition),
                              SlotStart{"mcp-lua-", "lua", request.target_fixture_ids, std::move(initial)});
    if (auto* failed = std::get_if<ToolError>(&started)) return *failed;
    const std::string& slot = std::get<std::string>(started);
    // The source is still intact here because the definition was given `request.source_code`
    // without a move.
    emit_effect_started(context, slot, "lua", request.target_fixture_ids, &request.source_code);
    return text_result(fmt::format("Lua script '{}' started in slot '{}'", name, slot));
}

// A script that does not pass is still a successful tool answer: the text begins with "Validation
// error: " and isError stays false. No slot is taken and no command is queued.
ToolOutcome validate_lua_script(const ToolContext&, ValidateScriptRequest request) {
    if (auto valid = effects::lua::validate_script(request.source_code); !valid)
        return text_result(fmt::format("Validation error: {}", valid.error()));
    return text_result("Script is valid");
}

ToolOutcome get_script_guide(const ToolContext&) { return text_result(std::string(lua_script_guide())); }

}  // namespace lumavant::mcp

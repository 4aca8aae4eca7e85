// Commands answered by the dispatcher's own layer: the greeting and the Lua script check.
#include <fmt/format.h>

#include "commands/register.h"
#include "effects/lua/script_host.h"

namespace lumavant::commands {

namespace {

Reply greet(CommandRequest& request) {
    auto name = request.text("name");
    if (!name) return Reply::failure(name.error());
    // The name is inserted as it came: "Ada" gives the JSON string "Hallo, Ada! Willkommen bei
    // Lumavant Studio."
    return Reply::success(json::Value(fmt::format("Hallo, {}! Willkommen bei Lumavant Studio.", *name)));
}

// Needs no state, locks nothing and sends nothing to the render loop.
Reply validate_lua_script(CommandRequest& request) {
    auto source = request.text("sourceCode");
    if (!source) return Reply::failure(source.error());
    // An accepted script answers null, a refused one the validator's error text.
    return reply_status(effects::lua::validate_script(*source));
}

void add(Dispatcher& dispatcher, std::string_view name, CommandBody body) {
    auto added = dispatcher.add(name, std::move(body));
    (void)added;  // every name here is in the table
}

}  // namespace

void register_core_commands(Dispatcher& dispatcher) {
    add(dispatcher, "greet", greet);
    add(dispatcher, "validate_lua_script", validate_lua_script);
}

// Calls one function per area, and each adds its own bodies to the same dispatcher. A new area has
// to be called from here as well: a row in the command table alone gives a command no body, and
// without one its name answers as not found.
void register_all_commands(Dispatcher& dispatcher) {
    register_core_commands(dispatcher);
    register_log_commands(dispatcher);
    register_pending_request_commands(dispatcher);
    register_effect_commands(dispatcher);
    register_script_commands(dispatcher);
    register_sequence_commands(dispatcher);
    register_engine_commands(dispatcher);
    register_device_commands(dispatcher);
    register_fixture_commands(dispatcher);
    register_group_commands(dispatcher);
    register_canvas_commands(dispatcher);
    register_network_commands(dispatcher);
    register_project_commands(dispatcher);
    register_library_commands(dispatcher);
    register_preset_commands(dispatcher);
    register_control_commands(dispatcher);
    register_mcp_commands(dispatcher);
    register_audio_commands(dispatcher);
    register_export_commands(dispatcher);
    register_theme_commands(dispatcher);
}

}  // namespace lumavant::commands

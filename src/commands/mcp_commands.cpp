// The MCP settings commands of the user interface. A change is checked whole and written to
// mcp.json (atomically) before it takes effect in memory, so a refused port or a failed write
// leaves both the settings and the file as they were. The password never reaches the log or an
// answer: only its salted hash is kept.
#include <fmt/format.h>

#include "commands/register.h"
#include "logging/log.h"
#include "state/mcp_settings.h"

namespace lumavant::commands {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::commands::mcp_commands";

state::McpConfigHandle mcp_settings_of(state::SharedAppState& state) {
    auto locked = state.lock();
    return locked->mcp_config;
}

Reply status_reply(const state::McpConfig& config) {
    return Reply::ordered(state::mcp_status_compact(state::mcp_status(config)));
}

Reply mcp_get_status(CommandRequest& request) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    return status_reply(mcp_settings_of(**state)->copy());
}

Reply mcp_update_settings(CommandRequest& request) {
    auto update = request.custom<state::McpUpdate>("update", state::read_mcp_update);
    auto state = request.state();
    if (auto failed = Reply::first_failure(update, state)) return *failed;
    state::McpConfigHandle settings = mcp_settings_of(**state);

    std::lock_guard changing(settings->update_mutex());
    auto config = state::apply_mcp_update(settings->copy(), *update);
    if (!config) return Reply::failure(config.error());
    auto dir = request.app()->data_dir();
    if (!dir) return Reply::failure(fmt::format("App data directory not found: {}", dir.error()));
    if (auto saved = state::save_mcp_config(*dir, *config); !saved) return Reply::failure(saved.error());
    settings->replace(*config);
    LV_LOG_INFO(kLogTarget, "MCP settings updated (enabled={}, port={}, password={})", config->enabled, config->port,
                config->password_hash.empty() ? "none" : "set");
    return status_reply(*config);
}

}  // namespace

void register_mcp_commands(Dispatcher& dispatcher) {
    (void)dispatcher.add("mcp_get_status", mcp_get_status);
    (void)dispatcher.add("mcp_update_settings", mcp_update_settings);
}

}  // namespace lumavant::commands

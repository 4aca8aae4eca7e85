#pragma once
// Registration of command bodies with the dispatcher, one function per area. Each area's issue adds
// its function here and to register_all_commands.
#include "commands/dispatcher.h"

namespace lumavant::commands {

// greet and validate_lua_script.
void register_core_commands(Dispatcher& dispatcher);
// log_frontend_error, read_log_file, clear_log_file, reveal_log_file.
void register_log_commands(Dispatcher& dispatcher);
// take_pending_open_file, take_pending_deep_link.
void register_pending_request_commands(Dispatcher& dispatcher);

// Every area's commands.
void register_all_commands(Dispatcher& dispatcher);

}  // namespace lumavant::commands

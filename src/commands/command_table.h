#pragma once
// The names of every IPC command the user interface may invoke and where each one runs: "window"
// commands one at a time in arrival order on the command thread, "task" commands on the async
// runtime's workers (the exports, staged, copy what they read on the command thread first and
// render on a pool of their own; see Dispatcher::add_staged). A command answers only once its area has registered a body for it; until then
// its name answers "Command {} not found" like any unknown name.
#include <optional>
#include <span>
#include <string_view>

namespace lumavant::commands {

enum class RunsOn { Window, Task };

struct CommandEntry {
    std::string_view name;
    RunsOn runs_on;
};

// All 105 commands, in the order of their areas.
std::span<const CommandEntry> command_table();

// Where `name` runs; none for a name that is not in the table (exact, case-sensitive).
std::optional<RunsOn> command_runs_on(std::string_view name);

}  // namespace lumavant::commands

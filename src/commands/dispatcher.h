#pragma once
// The IPC command dispatcher: picks a command by its exact name and runs its body where the
// command table says, window commands one at a time in arrival order on the command thread, task
// commands on the async runtime. A staged task command (the exports) first copies what it reads
// on the command thread, in the window commands' order, and then works on a pool of its own, so it
// sees every window command sent before it and none sent after, and holds neither the command
// thread nor the AppState lock while it works. Every request is answered exactly once:
//   - a name without a registered body: "Command {} not found";
//   - a body's Reply (its argument errors included, see args.h);
//   - a body that throws: the fault is logged and answered as its message.
// The dispatcher keeps no state between requests and holds no lock while a command runs.
//
//   commands::Dispatcher dispatcher(app, [&pool](auto job) { pool.post(std::move(job)); });
//   commands::register_core_commands(dispatcher);   // and each area's register function
//   bridge->listen(io, options, dispatcher_ptr);
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "state/application.h"
#include "commands/command_request.h"
#include "commands/command_table.h"
#include "commands/command_thread.h"
#include "commands/invoke.h"

namespace lumavant::commands {

using CommandBody = std::function<Reply(CommandRequest&)>;
using JobRunner = std::function<void(std::function<void()>)>;
// The first stage of a staged command: runs on the command thread, copies what the command needs
// (under the AppState lock, released before it returns) and returns the rest of the command, which
// the dispatcher runs with the same request on the staged pool, or a Reply that answers at once
// (a refusal that must not wait behind the pool's work).
using StagedRest = std::variant<CommandBody, Reply>;
using StagedBody = std::function<StagedRest(CommandRequest&)>;

class Dispatcher final : public Invoker {
public:
    // `run_task` starts a task command's job on the async runtime; `run_window`, when given, takes
    // the place of the dispatcher's own command thread (tests run jobs inline with it);
    // `run_staged` runs the second stage of the staged commands (none: `run_task`).
    Dispatcher(state::AppHandle app, JobRunner run_task, JobRunner run_window = {}, JobRunner run_staged = {});
    ~Dispatcher() override;

    // Registers the body of a command of the table. A name outside it is a programming error: it
    // is refused with an error, logged and kept in refused_names(), which the start checks.
    // Register everything before the first request; the table is read without a lock.
    util::Status add(std::string_view name, CommandBody body);
    // Registers a staged body; only a task command of the table can be staged.
    util::Status add_staged(std::string_view name, StagedBody body);
    bool has(std::string_view name) const;
    const std::vector<std::string>& refused_names() const { return refused_; }

    void invoke(Invocation invocation, Responder respond) override;
    // Frees the origins the connection owned (state::OriginOwners) on the command thread, so that
    // the window commands it sent before are run first.
    void connection_closed(std::uint64_t key) override;

private:
    struct Command {
        RunsOn runs_on;
        CommandBody body;   // empty for a staged command
        StagedBody staged;
    };

    std::optional<RunsOn> table_entry(std::string_view name);

    state::AppHandle app_;
    JobRunner run_task_;
    JobRunner run_window_;
    JobRunner run_staged_;
    std::unique_ptr<CommandThread> window_thread_;
    std::unordered_map<std::string, Command> commands_;
    std::vector<std::string> refused_;
};

// Runs `body` for `invocation` and answers `respond` once; a thrown fault becomes a failure.
void run_command(const CommandBody& body, const Invocation& invocation, const state::AppHandle& app,
                 const Responder& respond);

}  // namespace lumavant::commands

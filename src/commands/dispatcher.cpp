#include "commands/dispatcher.h"

#include <fmt/format.h>

#include "logging/log.h"
#include "logging/panic.h"

namespace lumavant::commands {

namespace {
constexpr std::string_view kLogTarget = "lumavant_studio_lib::commands::dispatcher";
}  // namespace

Dispatcher::Dispatcher(state::AppHandle app, JobRunner run_task, JobRunner run_window)
    : app_(std::move(app)), run_task_(std::move(run_task)), run_window_(std::move(run_window)) {
    if (!run_window_) {
        window_thread_ = std::make_unique<CommandThread>("ipc-commands");
        run_window_ = [thread = window_thread_.get()](std::function<void()> job) { thread->post(std::move(job)); };
    }
    if (!run_task_) run_task_ = [](std::function<void()> job) { job(); };
}

Dispatcher::~Dispatcher() = default;

util::Status Dispatcher::add(std::string_view name, CommandBody body) {
    std::optional<RunsOn> runs_on = command_runs_on(name);
    if (!runs_on) {
        std::string error = fmt::format("`{}` is not a command of the table", name);
        LV_LOG_ERROR(kLogTarget, "command body refused: {}", error);
        refused_.emplace_back(name);
        return util::err(std::move(error));
    }
    commands_[std::string(name)] = Command{*runs_on, std::move(body)};
    return {};
}

bool Dispatcher::has(std::string_view name) const { return commands_.count(std::string(name)) != 0; }

void run_command(const CommandBody& body, const Invocation& invocation, const state::AppHandle& app,
                 const Responder& respond) {
    auto reply = logging::catch_panic([&] {
        CommandRequest request(invocation, app);
        return body(request);
    });
    respond(reply ? std::move(*reply) : Reply::failure(reply.error()));
}

void Dispatcher::invoke(Invocation invocation, Responder respond) {
    auto it = commands_.find(invocation.command);
    if (it == commands_.end()) {
        respond(Reply::failure(fmt::format("Command {} not found", invocation.command)));
        return;
    }
    const Command& command = it->second;
    auto job = [body = command.body, invocation = std::move(invocation), respond = std::move(respond),
                app = app_]() { run_command(body, invocation, app, respond); };
    if (command.runs_on == RunsOn::Window) {
        run_window_(std::move(job));
    } else {
        run_task_(std::move(job));
    }
}

}  // namespace lumavant::commands

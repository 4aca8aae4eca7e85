/*
 * Holds a map from command names to bodies and passes the jobs made from them to three runners,
 * which the constructor settles so that later code need not ask whether one was supplied. For a
 * known name, invoke packs the request, the responder, the app handle and a copy of the body into
 * a job, which then needs nothing from the map. Plain commands make one such job. Staged ones make
 * a first job that either answers itself or posts a second. Throws inside a body are caught and
 * become failure replies.
 */
#include "commands/dispatcher.h"

#include <fmt/format.h>

#include "logging/log.h"
#include "logging/panic.h"

namespace lumavant::commands {

namespace {
constexpr std::string_view kLogTarget = "lumavant_studio_lib::commands::dispatcher";
}  // namespace

Dispatcher::Dispatcher(state::AppHandle app, JobRunner run_task, JobRunner run_window, JobRunner run_staged)
    : app_(std::move(app)),
      run_task_(std::move(run_task)),
      run_window_(std::move(run_window)),
      run_staged_(std::move(run_staged)) {
    // The runner keeps a bare pointer to the thread that window_thread_ owns, so neither it nor a
    // copy of it may be called once the dispatcher is gone.
    if (!run_window_) {
        window_thread_ = std::make_unique<CommandThread>("ipc-commands");
        run_window_ = [thread = window_thread_.get()](std::function<void()> job) { thread->post(std::move(job)); };
    }
    // Without a task runner the job runs inline on the caller's thread. This fallback must come
    // before the next line, which copies run_task_: swapped, a missing staged runner could stay
    // empty.
    if (!run_task_) run_task_ = [](std::function<void()> job) { job(); };
    if (!run_staged_) run_staged_ = run_task_;
}

Dispatcher::~Dispatcher() = default;

std::optional<RunsOn> Dispatcher::table_entry(std::string_view name) {
    std::optional<RunsOn> runs_on = command_runs_on(name);
    if (!runs_on) {
        LV_LOG_ERROR(kLogTarget, "command body refused: `{}` is not a command of the table", name);
        refused_.emplace_back(name);
    }
    return runs_on;
}

util::Status Dispatcher::add(std::string_view name, CommandBody body) {
    std::optional<RunsOn> runs_on = table_entry(name);
    if (!runs_on) return util::err(fmt::format("`{}` is not a command of the table", name));
    // Registering a name again replaces its earlier body, staged or not, without an error.
    commands_[std::string(name)] = Command{*runs_on, std::move(body), {}};
    return {};
}

util::Status Dispatcher::add_staged(std::string_view name, StagedBody body) {
    std::optional<RunsOn> runs_on = table_entry(name);
    if (!runs_on) return util::err(fmt::format("`{}` is not a command of the table", name));
    // The second stage leaves the command thread, so a staged window command would no longer
    // finish in arrival order.
    if (*runs_on != RunsOn::Task) {
        LV_LOG_ERROR(kLogTarget, "command body refused: `{}` is a window command and cannot be staged", name);
        refused_.emplace_back(name);
        return util::err(fmt::format("`{}` is a window command and cannot be staged", name));
    }
    commands_[std::string(name)] = Command{*runs_on, {}, std::move(body)};
    return {};
}

bool Dispatcher::has(std::string_view name) const { return commands_.count(std::string(name)) != 0; }

void run_command(const CommandBody& body, const Invocation& invocation, const state::AppHandle& app,
                 const Responder& respond) {
    // The guard ends before respond is called, so a throw from respond is not mistaken for a
    // failed body and answered a second time.
    auto reply = logging::catch_panic([&] {
        CommandRequest request(invocation, app);
        return body(request);
    });
    respond(reply ? std::move(*reply) : Reply::failure(reply.error()));
}

void Dispatcher::connection_closed(std::uint64_t key) {
    run_window_([app = app_, key] { app->origin_owners().release(key); });
}

void Dispatcher::invoke(Invocation invocation, Responder respond) {
    auto it = commands_.find(invocation.command);
    if (it == commands_.end()) {
        respond(Reply::failure(fmt::format("Command {} not found", invocation.command)));
        return;
    }
    const Command& command = it->second;
    if (command.staged) {
        // The copy runs in the window commands' order; the rest goes to the staged pool with it.
        auto copy = [staged = command.staged, invocation = std::move(invocation), respond = std::move(respond),
                     app = app_, run_staged = run_staged_]() mutable {
            auto rest = logging::catch_panic([&] {
                CommandRequest request(invocation, app);
                return staged(request);
            });
            if (!rest) {
                respond(Reply::failure(rest.error()));
                return;
            }
            if (Reply* answer = std::get_if<Reply>(&*rest)) {
                respond(std::move(*answer));
                return;
            }
            // The second stage gets a new CommandRequest over the same invocation. Moving the
            // captures out is possible because the job is mutable and runs once.
            run_staged([body = std::get<CommandBody>(std::move(*rest)), invocation = std::move(invocation),
                        respond = std::move(respond), app = std::move(app)]() { run_command(body, invocation, app, respond); });
        };
        run_window_(std::move(copy));
        return;
    }
    auto job = [body = command.body, invocation = std::move(invocation), respond = std::move(respond),
                app = app_]() { run_command(body, invocation, app, respond); };
    if (command.runs_on == RunsOn::Window) {
        run_window_(std::move(job));
    } else {
        run_task_(std::move(job));
    }
}

}  // namespace lumavant::commands

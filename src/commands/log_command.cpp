// The log viewer's commands and the user interface's way into the log. The three file commands find
// app.log themselves, from the data folder; they do not go through the logger and leave its state
// alone. Their texts are English.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "commands/register.h"
#include "logging/app_logger.h"
#include "logging/log.h"
#include "logging/throttle.h"
#include "util/fs.h"
#include "util/os_error.h"
#include "util/utf8.h"

extern char** environ;

namespace lumavant::commands {

namespace {

util::Result<std::filesystem::path> log_file_path(const CommandRequest& request) {
    auto folder = request.app()->data_dir();
    if (!folder) return util::err(fmt::format("App data directory not found: {}", folder.error()));
    return *folder / logging::kLogFileName;
}

logging::Level frontend_level(std::string_view level) {
    if (level == "warn") return logging::Level::Warn;
    if (level == "error") return logging::Level::Error;
    return logging::Level::Info;
}

// The page names both the source and the text, and may report a new text on every keystroke: each
// source writes one line per interval, and its next line says how many were held back.
Reply log_frontend_error(CommandRequest& request, logging::SourceThrottle& throttle) {
    auto level = request.text("level");
    auto source = request.text("source");
    auto message = request.text("message");
    if (auto failed = Reply::first_failure(level, source, message)) return *failed;
    if (auto held = throttle.admit(*source))
        logging::log(frontend_level(*level), "frontend::" + *source, *message + logging::repeat_note(*held));
    return Reply::success();
}

Reply read_log_file(CommandRequest& request) {
    auto path = log_file_path(request);
    if (!path) return Reply::failure(path.error());
    auto text = util::read_text_file(*path);
    if (!text) return Reply::failure(fmt::format("Failed to read log file: {}", text.error()));
    return Reply::success(json::Value(std::move(*text)));
}

Reply clear_log_file(CommandRequest& request) {
    auto path = log_file_path(request);
    if (!path) return Reply::failure(path.error());
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Reply::failure(fmt::format("Failed to clear log file: {}", util::last_os_error()));
    ::close(fd);
    return Reply::success();
}

// The file manager started last, while it runs. A page that calls reveal in a loop starts one
// process (and one reaping thread) at a time: a call made while it runs is answered as that one
// was, with null.
struct RevealFlight {
    std::mutex mutex;
    pid_t pid = 0;  // 0: none running

    // Whether the one started last still runs; an exited one that is not reaped yet does not.
    bool running() {
        std::lock_guard lock(mutex);
        if (pid == 0) return false;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
        return info.si_pid == 0;
    }
    void started(pid_t started_pid) {
        std::lock_guard lock(mutex);
        pid = started_pid;
    }
    void ended(pid_t ended_pid) {
        std::lock_guard lock(mutex);
        if (pid == ended_pid) pid = 0;
    }
};

// Starts `program` with `argument`, found on PATH, without a shell and without waiting; a detached
// thread reaps it so that no zombie stays behind.
util::Status spawn_detached(const char* program, const std::string& argument,
                            const std::shared_ptr<RevealFlight>& flight) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string name = program;
    std::string arg = argument;
    char* argv[] = {name.data(), arg.data(), nullptr};
    pid_t pid = 0;
    int error = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return util::err(util::os_error(error));
    flight->started(pid);
    std::thread([pid, flight] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        flight->ended(pid);
    }).detach();
    return {};
}

// The desktop's file manager opens the folder of app.log (xdg-open cannot select a file in it).
Reply reveal_log_file(CommandRequest& request, const std::shared_ptr<RevealFlight>& flight) {
    auto path = log_file_path(request);
    if (!path) return Reply::failure(path.error());
    std::string folder = path->parent_path().string();
    if (!util::is_valid_utf8(path->string())) return Reply::failure("Log path contains invalid characters");
    if (flight->running()) return Reply::success();
    if (auto started = spawn_detached("xdg-open", folder, flight); !started)
        return Reply::failure(fmt::format("Failed to open Explorer: {}", started.error()));
    return Reply::success();
}

}  // namespace

void register_log_commands(Dispatcher& dispatcher) {
    auto frontend_log = std::make_shared<logging::SourceThrottle>();
    (void)dispatcher.add("log_frontend_error",
                         [frontend_log](CommandRequest& request) { return log_frontend_error(request, *frontend_log); });
    (void)dispatcher.add("read_log_file", read_log_file);
    (void)dispatcher.add("clear_log_file", clear_log_file);
    auto reveal = std::make_shared<RevealFlight>();
    (void)dispatcher.add("reveal_log_file", [reveal](CommandRequest& request) { return reveal_log_file(request, reveal); });
}

}  // namespace lumavant::commands

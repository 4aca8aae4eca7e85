/*
 * Carries out two requests of the page that reach beyond the process: opening a link and
 * restarting the program. A link must pass check_openable_url before spawn_opener gets it. A
 * restart follows a plan made when the program started, with its arguments filtered by
 * restart_switches, and restart_process then swaps the process image. When that works there is no
 * reply, so the restart handler answers with failures only.
 */
#include "shell/system_plugins.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "logging/log.h"
#include "util/os_error.h"
#include "util/text.h"

extern char** environ;

namespace lumavant::shell {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::shell::system";

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && util::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// The text with control characters written as \uXXXX, for an error message.
std::string printable(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{:04x}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Marks every descriptor from 3 on close-on-exec; the kernel call, else one by one.
void close_on_exec_from_3() {
#ifdef CLOSE_RANGE_CLOEXEC
    // Marking instead of closing leaves the descriptors usable if the later execv fails and the
    // program goes on.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    std::error_code ignored;
    // The walk has a descriptor of its own in this folder; marking it does no harm, closing it
    // would break the walk.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        int fd = std::atoi(entry.path().filename().c_str());
        if (fd >= 3) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

}  // namespace

util::Status check_openable_url(std::string_view url) {
    // The web schemes need their two slashes, mailto: does not. Only the start is compared; what
    // follows is checked for control characters alone.
    bool scheme_ok = starts_with_ignoring_case(url, "http://") || starts_with_ignoring_case(url, "https://") ||
                     starts_with_ignoring_case(url, "mailto:");
    bool controls = false;
    for (unsigned char c : url) controls = controls || c < 0x20 || c == 0x7F;
    if (scheme_ok && !controls) return {};
    return util::err(fmt::format("shell open of \"{}\" not allowed", printable(url)));
}

util::Status spawn_opener(const std::string& opener, const std::string& url) {
    std::string program = opener;
    std::string argument = url;
    // The URL is a single argv entry, so spaces, quotes or & in it reach the opener literally.
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with no blocked signals, whatever this thread blocks.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without this flag the spawn would ignore the mask set above, and the child would inherit the
    // blocked stop signals.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    int error = ::posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (error != 0) return util::err(fmt::format("{} could not be started: {}", opener, util::os_error(error)));
    // Waiting in a thread of its own keeps the exited child from staying a zombie. The opener's
    // exit status is dropped: the page hears only whether it started.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {};
}

// Example: {"--ipc-port", "4000", "show.file", "--headless"} gives {"--ipc-port", "4000",
// "--headless"}. A final "--ipc-port" without a value is left out.
std::vector<std::string> restart_switches(std::span<const std::string> arguments) {
    std::vector<std::string> switches;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--headless" || argument.rfind("--ipc-port=", 0) == 0) {
            switches.push_back(argument);
        } else if (argument == "--ipc-port" && i + 1 < arguments.size()) {
            switches.push_back(argument);
            // The value is consumed here, so the loop does not examine it as a switch of its own.
            switches.push_back(arguments[++i]);
        }
    }
    return switches;
}

util::Status restart_process(const RestartPlan& plan) {
    // Owns the bytes that argv points to. It must be complete before the pointers are taken, since
    // a growing vector could move its strings.
    std::vector<std::string> strings;
    strings.push_back(plan.executable);
    strings.insert(strings.end(), plan.switches.begin(), plan.switches.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    // execv discards whatever is still in the stdio buffers, so they are written out first.
    std::fflush(stdout);
    std::fflush(stderr);
    close_on_exec_from_3();
    sigset_t none;
    sigemptyset(&none);
    sigset_t previous;
    // The signal mask survives execv. The old one is kept for the failure path, where this thread
    // must again leave the stop signals to sigwait in run.
    pthread_sigmask(SIG_SETMASK, &none, &previous);
    ::execv(plan.executable.c_str(), argv.data());
    // Reached only when execv failed; the cause is read at once, before another call can overwrite
    // errno.
    std::string cause = util::last_os_error();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return util::err(fmt::format("restart failed: {}", cause));
}

void register_system_plugins(PluginHost& host, SystemPluginOptions options) {
    host.add("shell", "open", [opener = options.opener](const json::Value& args, const commands::Responder& respond) {
        const std::string* path = args["path"].get_string();
        if (!path) {
            respond(commands::Reply::failure("invalid shell open arguments: path must be a string"));
            return;
        }
        if (auto allowed = check_openable_url(*path); !allowed) {
            LV_LOG_WARN(kLogTarget, "{}", allowed.error());
            respond(commands::Reply::failure(allowed.error()));
            return;
        }
        auto started = spawn_opener(opener, *path);
        respond(started ? commands::Reply::success() : commands::Reply::failure(started.error()));
    });
    host.add("process", "restart", [plan = options.restart](const json::Value&, const commands::Responder& respond) {
        // There is no plan when the path of the executable could not be read at start.
        if (!plan) {
            respond(commands::Reply::failure("restart unavailable"));
            return;
        }
        LV_LOG_INFO(kLogTarget, "restarting {}", plan->executable);
        auto restarted = restart_process(*plan);
        LV_LOG_ERROR(kLogTarget, "{}", restarted.error());
        respond(commands::Reply::failure(restarted.error()));
    });
}

}  // namespace lumavant::shell

// Process helpers shared by the end-to-end tests, which start lumavant-studio (or themselves inside
// a private network namespace) as a child and read its standard output line by line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lumavant::e2e {

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output, when captured
};

// Starts `argv` (looked up on PATH) with this process's environment and `extra_env` ("NAME=value").
// A default Child (pid -1) when it cannot be started.
inline Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, bool capture = true) {
    // An extra "NAME=value" replaces the inherited NAME.
    auto named = [](const std::string& entry, const std::string& other) {
        std::size_t eq = entry.find('=');
        return eq != std::string::npos && other.compare(0, eq + 1, entry, 0, eq + 1) == 0;
    };
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string inherited(*e);
        bool replaced = false;
        for (const std::string& extra : extra_env) replaced = replaced || named(extra, inherited);
        if (!replaced) env_strings.push_back(std::move(inherited));
    }
    for (const std::string& extra : extra_env) env_strings.push_back(extra);
    std::vector<char*> env;
    for (std::string& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> args_c;
    for (std::string& a : args) args_c.push_back(a.data());
    args_c.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    }
    Child child;
    int error = ::posix_spawnp(&child.pid, args_c[0], &actions, nullptr, args_c.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (capture) ::close(pipe_fds[1]);
    if (error != 0) {
        if (capture) ::close(pipe_fds[0]);
        return {};
    }
    child.out = capture ? pipe_fds[0] : -1;
    return child;
}

// The exit status, or -1 after `limit` (the child is then killed).
inline int wait_for(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// One line from `fd` without its newline, waiting at most `limit`; nullopt at end of file or timeout.
inline std::optional<std::string> read_line(int fd, std::chrono::seconds limit) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

// What the scenario run inside a private network printed, and how it ended.
struct InsideRun {
    bool available = false;  // false: this machine cannot make a private network namespace
    int status = -1;
    std::string output;
};

// Runs this test program again inside `unshare -rn`, limited to `filter`, with `marker`=1 in its
// environment, and collects everything it prints until it exits or `limit` passes.
inline InsideRun run_inside_private_network(const std::string& filter, const std::string& marker,
                                            std::chrono::seconds limit) {
    InsideRun run;
    Child probe = spawn({"unshare", "-rn", "true"}, {}, false);
    if (probe.pid < 0 || wait_for(probe.pid, std::chrono::seconds(30)) != 0) return run;
    run.available = true;

    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    Child inner = spawn({"unshare", "-rn", self, "--gtest_filter=" + filter}, {marker + "=1"}, true);
    if (inner.pid <= 0) return run;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(inner.out, buffer, sizeof(buffer));
        if (got <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(inner.out);
    run.status = wait_for(inner.pid, limit);
    return run;
}

}  // namespace lumavant::e2e

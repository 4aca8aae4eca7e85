#pragma once
// The plugin operations that reach the operating system, in a window and without one alike:
//   "plugin:shell|open"      {path}: an http, https or mailto URL handed to the system's opener
//                            (xdg-open) as one argument, spawned without a shell, not waited for
//   "plugin:process|restart" the same executable again in this process (same PID), with this
//                            start's switches only, and no inherited descriptor past stderr
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins.h"
#include "util/result.h"

namespace lumavant::shell {

// Success when the page may open `url`: http://, https:// (any case) or mailto: and no control
// characters. Otherwise "shell open of \"{url}\" not allowed" (controls shown as \uXXXX).
util::Status check_openable_url(std::string_view url);

// Starts `opener url` without a shell and without waiting; the child is reaped in the background.
util::Status spawn_opener(const std::string& opener, const std::string& url);

// The switches of a start that a restart repeats: "--headless" and "--ipc-port N" in the order
// given; no project file, no deep link, nothing else.
std::vector<std::string> restart_switches(std::span<const std::string> arguments);

struct RestartPlan {
    std::string executable;  // read from /proc/self/exe at start
    std::vector<std::string> switches;
};

// Replaces the process image by the plan (marks every descriptor from 3 on close-on-exec, clears
// the signal mask first). Returns only on failure, with the cause.
util::Status restart_process(const RestartPlan& plan);

struct SystemPluginOptions {
    std::string opener = "xdg-open";     // looked up on PATH
    std::optional<RestartPlan> restart;  // none: restart fails with "restart unavailable"
};

void register_system_plugins(PluginHost& host, SystemPluginOptions options);

}  // namespace lumavant::shell

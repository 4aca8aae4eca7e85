#pragma once
// Named threads. The name is what the fatal-error line and the system's tools show.
#include <functional>
#include <string>
#include <thread>

#include "util/result.h"

namespace lumavant::util {

// Starts `body` on a new thread called `name` (the system sees at most its first 15 bytes;
// current_thread_name() on that thread returns it whole). Fails with the system's cause when no
// thread can be created.
Result<std::thread> spawn_named_thread(std::string name, std::function<void()> body);

// Names the calling thread (for threads made elsewhere, e.g. an Asio pool).
void set_current_thread_name(const std::string& name);

// Asks the system to run the calling thread ahead of ordinary work, for a thread that must wake on
// time: the real-time round-robin class at its lowest priority where the process may
// (RLIMIT_RTPRIO or CAP_SYS_NICE), else the lowest nice value down to -10 that RLIMIT_NICE or
// CAP_SYS_NICE allows. Returns what it got ("real-time priority 1", "nice -10"), or the system's
// cause when it left the thread as it was.
Result<std::string> raise_current_thread_priority();

// The calling thread's name: what spawn_named_thread / set_current_thread_name gave it, "main" for
// the process's first thread, "<unnamed>" otherwise.
std::string current_thread_name();

}  // namespace lumavant::util

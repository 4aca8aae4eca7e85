/*
 * Names threads, raises their priority and starts them, reporting system failures as text. A name
 * lives twice: whole in a thread_local and shortened in the kernel, so it has to be set from the
 * thread it belongs to. spawn_named_thread therefore names the thread from inside, before the body
 * runs.
 */
#include "util/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "util/os_error.h"

namespace lumavant::util {

namespace {
// The whole name; the kernel keeps only 15 bytes of it.
thread_local std::optional<std::string> t_thread_name;
}  // namespace

void set_current_thread_name(const std::string& name) {
    t_thread_name = name;
    std::string short_name = name.substr(0, 15);
    pthread_setname_np(pthread_self(), short_name.c_str());
}

std::string current_thread_name() {
    if (t_thread_name) return *t_thread_name;
    if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return "main";
    return "<unnamed>";
}

Result<std::string> raise_current_thread_priority() {
    sched_param param{};
    param.sched_priority = ::sched_get_priority_min(SCHED_RR);
    // pthread_setschedparam returns its error number instead of setting errno, so it is kept for
    // the final message.
    int refused = ::pthread_setschedparam(::pthread_self(), SCHED_RR, &param);
    if (refused == 0) return "real-time priority " + std::to_string(param.sched_priority);

    // setpriority on a thread id changes that thread alone. The lowest value RLIMIT_NICE allows is
    // 20 − its limit; with CAP_SYS_NICE -10 is allowed whatever the limit says.
    constexpr int kRaisedNice = -10;
    auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // -1 is also a valid nice value, so only errno, cleared first, tells a failure apart.
    errno = 0;
    int current = ::getpriority(PRIO_PROCESS, tid);
    if (errno != 0) return err(last_os_error());
    rlimit limit{};
    // A limit of 30 gives -10, 25 gives -5 and 0 gives 20. Capping at 40 keeps the result at -20
    // or above.
    int floor = ::getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                    ? 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40))
                    : kRaisedNice;
    // With a limit of 25 this tries -10, then -5. Values that would not improve on the current one
    // are skipped, so the thread is never slowed down.
    for (int nice : {kRaisedNice, std::max(kRaisedNice, floor)}) {
        if (nice >= current) continue;
        if (::setpriority(PRIO_PROCESS, tid, nice) == 0) return "nice " + std::to_string(nice);
    }
    return err(os_error(refused));
}

Result<std::thread> spawn_named_thread(std::string name, std::function<void()> body) {
    try {
        // The catch below covers only the thread's creation; an exception that leaves body ends
        // the process.
        return std::thread([name = std::move(name), body = std::move(body)]() mutable {
            set_current_thread_name(name);
            body();
        });
    } catch (const std::system_error& error) {
        return err(os_error(error.code().value()));
    }
}

}  // namespace lumavant::util

#include "util/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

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

Result<std::thread> spawn_named_thread(std::string name, std::function<void()> body) {
    try {
        return std::thread([name = std::move(name), body = std::move(body)]() mutable {
            set_current_thread_name(name);
            body();
        });
    } catch (const std::system_error& error) {
        return err(os_error(error.code().value()));
    }
}

}  // namespace lumavant::util

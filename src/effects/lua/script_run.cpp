#include "effects/lua/script_run.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "util/thread.h"

namespace lumavant::effects::lua {

namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr int kFallbackHookCount = 10000;

// The main thread of the state whose run is in progress on this thread. Constant-initialised and
// lock-free, so the signal handler may read it.
constinit thread_local std::atomic<lua_State*> t_running{nullptr};

// The stop request the runs started on this thread obey (RunCancelScope).
constinit thread_local const RunCancel* t_cancel = nullptr;

void on_deadline_signal(int) {
    const int saved_errno = errno;
    if (lua_State* L = t_running.load(std::memory_order_relaxed)) lua_sethook(L, deadline_hook, LUA_MASKCOUNT, 1);
    errno = saved_errno;
}

// Takes the highest real-time signal nobody handles, so that libraries picking from the bottom
// of the range keep theirs.
int install_deadline_signal() {
    for (int signal = SIGRTMAX; signal > SIGRTMIN; --signal) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0) continue;
        if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0) continue;
        struct sigaction action {};
        action.sa_handler = on_deadline_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (sigaction(signal, &action, nullptr) == 0) return signal;
    }
    return 0;
}

class DeadlineWatchdog {
public:
    // Never destroyed: runs may still end on other threads while the process exits.
    static DeadlineWatchdog& instance() {
        static DeadlineWatchdog* watchdog = new DeadlineWatchdog();
        return *watchdog;
    }

    bool available() const { return signal_ != 0 && thread_.joinable(); }
    int signal_number() const { return signal_; }

    // For the calling thread, whose CPU clock the watchdog reads.
    std::uint64_t add(const RunDeadline& deadline, const std::atomic<bool>* cancelled) {
        const std::int64_t now = steady_now_ns();
        Entry entry{0, pthread_self(), deadline.wall_ns, {}, deadline.cpu_ns, cancelled, false, false};
        std::int64_t first_look = entry.wall_ns;
        if (deadline.cpu_ns != kNever) {
            // The CPU time left cannot run out before as much wall time has passed.
            first_look = std::min(first_look, now + (deadline.cpu_ns - thread_cpu_now_ns()));
            entry.has_cpu_clock = pthread_getcpuclockid(entry.thread, &entry.cpu_clock) == 0;
            // Without a CPU clock to read, the CPU time left counts as wall time.
            if (!entry.has_cpu_clock) entry.wall_ns = first_look;
        }
        bool wake = false;
        std::uint64_t ticket = 0;
        {
            std::lock_guard lock(mutex_);
            ticket = next_ticket_++;
            entry.ticket = ticket;
            // Read under the lock that cancel_runs takes, so that a cancel is never missed.
            if (cancelled != nullptr && cancelled->load()) first_look = now;
            entries_.push_back(entry);
            if (first_look < wake_at_) {
                wake_at_ = first_look;
                wake = true;
            }
        }
        if (wake) wake_.notify_one();
        return ticket;
    }

    // A stop request was made: the runs that obey it are signalled at the next look, which is now.
    void cancel_runs() {
        {
            std::lock_guard lock(mutex_);
            wake_at_ = steady_now_ns();
        }
        wake_.notify_one();
    }

    void remove(std::uint64_t ticket) {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.ticket == ticket; });
        if (it == entries_.end()) return;
        *it = entries_.back();
        entries_.pop_back();
    }

private:
    struct Entry {
        std::uint64_t ticket;
        pthread_t thread;
        std::int64_t wall_ns;  // steady clock
        clockid_t cpu_clock;   // the thread's CPU clock, when has_cpu_clock
        std::int64_t cpu_ns;
        const std::atomic<bool>* cancelled;  // the run's stop request, or null
        bool has_cpu_clock;
        bool signalled;
    };

    // The CPU time the entry's thread has used (ns); none when it cannot be read.
    static std::optional<std::int64_t> cpu_used(const Entry& entry) {
        timespec t{};
        if (!entry.has_cpu_clock || clock_gettime(entry.cpu_clock, &t) != 0) return std::nullopt;
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }

    DeadlineWatchdog() {
        signal_ = install_deadline_signal();
        if (signal_ == 0) {
            LV_LOG_WARN("lumavant_studio_lib::effects::lua",
                        "no free real-time signal for the script watchdog; scripts run with a count hook");
            return;
        }
        util::Result<std::thread> thread = util::spawn_named_thread("lua-watchdog", [this] { run(); });
        if (thread)
            thread_ = std::move(*thread);
        else
            LV_LOG_WARN("lumavant_studio_lib::effects::lua",
                        "the script watchdog could not start ({}); scripts run with a count hook", thread.error());
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (wake_at_ == kNever)
                wake_.wait(lock);
            else
                wake_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wake_at_)));
            const std::int64_t now = steady_now_ns();
            std::int64_t next = kNever;
            for (Entry& entry : entries_) {
                if (entry.signalled) continue;
                // The thread is alive: it removes its entry, under this lock, before it goes on.
                std::int64_t look_again = entry.wall_ns;
                bool due = entry.wall_ns <= now || (entry.cancelled != nullptr && entry.cancelled->load());
                if (!due && entry.has_cpu_clock) {
                    if (std::optional<std::int64_t> used = cpu_used(entry)) {
                        due = *used >= entry.cpu_ns;
                        // A thread uses at most as much CPU time as passes on the wall clock.
                        look_again = std::min(look_again, now + (entry.cpu_ns - *used));
                    }
                }
                if (due) {
                    entry.signalled = true;
                    pthread_kill(entry.thread, signal_);
                } else {
                    next = std::min(next, look_again);
                }
            }
            wake_at_ = next;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Entry> entries_;
    std::int64_t wake_at_ = kNever;
    std::uint64_t next_ticket_ = 1;
    int signal_ = 0;
    std::thread thread_;
};

}  // namespace

void RunCancel::cancel() {
    if (flag_.exchange(true)) return;
    DeadlineWatchdog& watchdog = DeadlineWatchdog::instance();
    // Without the watchdog, runs carry a count hook that reads the flag.
    if (watchdog.available()) watchdog.cancel_runs();
}

RunCancelScope::RunCancelScope(std::shared_ptr<RunCancel> cancel) : cancel_(std::move(cancel)), previous_(t_cancel) {
    t_cancel = cancel_.get();
}

RunCancelScope::~RunCancelScope() { t_cancel = previous_; }

ScriptRun::ScriptRun(LuaState& state, std::chrono::milliseconds limit)
    : ScriptRun(state, RunDeadline::after(limit), limit) {}

ScriptRun::ScriptRun(LuaState& state, const RunDeadline& deadline, std::chrono::milliseconds limit) : state_(state) {
    StateHost& host = state.host();
    host.deadline = deadline;
    host.run_limit_ms = static_cast<int>(limit.count());
    host.timed_out = false;
    host.memory_limit_hit = false;
    host.budget_hit = false;
    host.timeout_where[0] = '\0';
    host.cancelled = t_cancel != nullptr ? &t_cancel->flag() : nullptr;

    DeadlineWatchdog& watchdog = DeadlineWatchdog::instance();
    if (!watchdog.available()) {
        lua_sethook(state.get(), deadline_hook, LUA_MASKCOUNT, kFallbackHookCount);
        hooked_main_thread_ = true;
        return;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, watchdog.signal_number());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    previous_running_ = t_running.exchange(state.get(), std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ticket_ = watchdog.add(deadline, host.cancelled);
}

ScriptRun::~ScriptRun() {
    lua_State* L = state_.get();
    if (ticket_ != 0) {
        t_running.store(previous_running_, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        DeadlineWatchdog::instance().remove(ticket_);
    }
    // A signal that came in after the run's last instruction leaves the hook behind.
    if (hooked_main_thread_ || lua_gethook(L) == deadline_hook) lua_sethook(L, nullptr, 0, 0);
    state_.host().deadline = RunDeadline{};
    state_.host().cancelled = nullptr;
}

}  // namespace lumavant::effects::lua

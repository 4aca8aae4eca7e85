#include "engine/clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <thread>

namespace lumavant::engine {

void SteadyClock::sleep_for(Nanos duration) { std::this_thread::sleep_for(duration); }

void SteadyClock::sleep_until(Instant deadline) {
    // The kernel may defer a sleeping thread's wake-up by its timer slack (50 us unless set): a
    // thread that sleeps to deadlines asks for 10 us once, so that the spin window covers the rest.
    thread_local bool slack_set = ::prctl(PR_SET_TIMERSLACK, 10'000UL, 0UL, 0UL, 0UL) == 0;
    (void)slack_set;
    // steady_clock reads CLOCK_MONOTONIC; an absolute wake-up does not drift by the time it takes
    // to compute the remaining time, and a signal only resumes the same sleep.
    auto since_epoch = std::chrono::duration_cast<Nanos>(deadline.time_since_epoch()).count();
    if (since_epoch <= 0) return;
    timespec at{static_cast<time_t>(since_epoch / 1'000'000'000), static_cast<long>(since_epoch % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

void SteadyClock::spin_pause() { cpu_pause(); }

void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

}  // namespace lumavant::engine

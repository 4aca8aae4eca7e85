#include "engine/clock.h"

#include <time.h>

#include <cerrno>
#include <thread>

namespace lumavant::engine {

void SteadyClock::sleep_for(Nanos duration) { std::this_thread::sleep_for(duration); }

void SteadyClock::sleep_until(Instant deadline) {
    // steady_clock reads CLOCK_MONOTONIC; an absolute wake-up does not drift by the time it takes
    // to compute the remaining time, and a signal only resumes the same sleep.
    auto since_epoch = std::chrono::duration_cast<Nanos>(deadline.time_since_epoch()).count();
    if (since_epoch <= 0) return;
    timespec at{static_cast<time_t>(since_epoch / 1'000'000'000), static_cast<long>(since_epoch % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

void SteadyClock::spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

}  // namespace lumavant::engine

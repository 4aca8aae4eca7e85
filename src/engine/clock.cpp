#include "engine/clock.h"

#include <thread>

namespace lumavant::engine {

void SteadyClock::sleep_for(Nanos duration) { std::this_thread::sleep_for(duration); }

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

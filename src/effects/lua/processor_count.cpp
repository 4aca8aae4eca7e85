#include "effects/lua/processor_count.h"

#include <sched.h>

#include <cerrno>

namespace lumavant::effects::lua {

std::optional<unsigned> system_processor_count() {
    // The mask may need more than the default cpu_set_t on very large machines: grow until it fits.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) return std::nullopt;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            const int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            if (count <= 0) return std::nullopt;
            return static_cast<unsigned>(count);
        }
        const int error = errno;
        CPU_FREE(set);
        if (error != EINVAL) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace lumavant::effects::lua

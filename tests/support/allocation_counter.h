#pragma once
// Counts calls of the global operator new on the calling thread (replaced for the whole test program).
#include <cstddef>

namespace lumavant::testing {
std::size_t allocations_on_this_thread();
}  // namespace lumavant::testing

/*
 * Replaces the program's global operator new and delete with malloc and free, counting the calls
 * of new separately for each thread.
 */
#include "support/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t g_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    ++g_allocations;
    // malloc(0) may return null, which would be mistaken for exhausted memory.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace lumavant::testing {
std::size_t allocations_on_this_thread() { return g_allocations; }
}  // namespace lumavant::testing

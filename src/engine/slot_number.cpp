/*
 * Draws unique numbers from one atomic counter and formats them behind a prefix; relaxed order
 * suffices because no other data is published through the counter.
 */
#include "engine/slot_number.h"

#include <atomic>

#include <fmt/format.h>

namespace lumavant::engine {

namespace {
std::atomic<std::uint64_t> g_slot_counter{1};
}  // namespace

std::uint64_t next_slot_number() { return g_slot_counter.fetch_add(1, std::memory_order_relaxed); }

std::string slot_id(std::string_view prefix, std::uint64_t number) { return fmt::format("{}{}", prefix, number); }

}  // namespace lumavant::engine

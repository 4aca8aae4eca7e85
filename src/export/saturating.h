#pragma once
// Sizes of exports, which come from outside (LED counts, durations, frame rates): u64 arithmetic that
// stops at the limit instead of wrapping, so a size check can never be passed by an overflow.
#include <cstdint>
#include <limits>

namespace lumavant::exports {

inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    return a != 0 && b > kU64Max / a ? kU64Max : a * b;
}

}  // namespace lumavant::exports

#pragma once
// Wall-clock time as text. All times are UTC.
#include <chrono>
#include <cstdint>
#include <string>

namespace lumavant::util {

// The current UTC time as RFC 3339 text, e.g. "2026-01-05T09:04:07.031+00:00".
std::string rfc3339_now();

// RFC 3339 text of a UTC instant: offset "+00:00"; the fraction of the second is written with
// 3, 6 or 9 digits, the shortest that is exact, and left out when it is zero.
// Instants before 1970 are written as they are (negative seconds count back from the epoch).
std::string format_rfc3339(std::chrono::system_clock::time_point when);
std::string format_rfc3339(std::int64_t unix_seconds, std::uint32_t nanoseconds);

}  // namespace lumavant::util

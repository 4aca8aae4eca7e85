/*
 * Turns an instant into RFC 3339 text: the time_point overload splits it into whole seconds and
 * nanoseconds, and the other overload formats those two parts.
 */
#include "util/time.h"

#include <ctime>

#include <fmt/format.h>

namespace lumavant::util {

std::string format_rfc3339(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
    std::time_t seconds = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1,
                                   parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    // 31,000,000 ns gives ".031", 31,000 ns ".000031" and 31 ns ".000000031". The value must stay
    // below one second, since the padding sets only a minimum width.
    if (nanoseconds != 0) {
        if (nanoseconds % 1'000'000 == 0) {
            text += fmt::format(".{:03}", nanoseconds / 1'000'000);
        } else if (nanoseconds % 1'000 == 0) {
            text += fmt::format(".{:06}", nanoseconds / 1'000);
        } else {
            text += fmt::format(".{:09}", nanoseconds);
        }
    }
    text += "+00:00";
    return text;
}

std::string format_rfc3339(std::chrono::system_clock::time_point when) {
    auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
    // floor rounds down, so a quarter second before the epoch becomes second -1 plus 750,000,000
    // ns. Truncation would leave a negative remainder for the unsigned cast.
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    auto nanos = (since_epoch - seconds).count();
    return format_rfc3339(seconds.count(), static_cast<std::uint32_t>(nanos));
}

std::string rfc3339_now() { return format_rfc3339(std::chrono::system_clock::now()); }

}  // namespace lumavant::util

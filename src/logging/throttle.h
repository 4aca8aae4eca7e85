#pragma once
// Keeps a repeated log line from flooding the file: a text is written the first time and whenever
// it differs from the one before; the same text again within the interval is only counted, and the
// next one after the interval is written with that count. With one key for all lines (refusals of
// any kind) it bounds the rate of a kind of line to one per interval.
//
//   logging::Throttle throttle;                         // 5 s
//   if (auto held = throttle.admit(text)) LV_LOG_ERROR(target, "{}{}", text, logging::repeat_note(*held));
//
// Thread-safe.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumavant::logging {

class Throttle {
public:
    using Clock = std::chrono::steady_clock;
    explicit Throttle(std::chrono::milliseconds interval = std::chrono::seconds(5)) : interval_(interval) {}

    // Whether to write the line of `key` now; when yes, how many lines were held back since the
    // last written one.
    std::optional<std::size_t> admit(std::string_view key, Clock::time_point now = Clock::now());

private:
    std::mutex mutex_;
    std::chrono::milliseconds interval_;
    std::string last_key_;
    bool any_ = false;
    Clock::time_point last_written_{};
    std::size_t held_ = 0;
};

// "" for 0, else " (N more since the last such line)", to append to a line that admit() let pass.
std::string repeat_note(std::size_t held_back);

}  // namespace lumavant::logging

#pragma once
// Keeps a repeated log line from flooding the file: a text is written the first time and whenever
// it differs from the one before; the same text again within the interval is only counted, and the
// next one after the interval is written with that count. With one key for all lines (refusals of
// any kind) it bounds the rate of a kind of line to one per interval.
//
//   logging::Throttle throttle;                         // 5 s
//   if (auto held = throttle.admit(text)) LV_LOG_ERROR(target, "{}{}", text, logging::repeat_note(*held));
//
// A source whose texts an outsider chooses (a junk datagram, a cue id, an error that changes every
// frame) is bounded by lines, whatever their texts: Throttle(5s, n) writes at most n lines per
// interval, the counting form admit(now) takes every line of the source as the same one, and the
// count then covers every line held back since the last one written.
//
//   logging::Throttle decode_log{std::chrono::seconds(5), 1};
//   if (auto held = decode_log.admit()) LV_LOG_WARN(target, "OSC decode error: {}{}", why, logging::repeat_note(*held));
//
// Thread-safe.
#include <chrono>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumavant::logging {

class Throttle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

    // `lines_per_interval` bounds the lines written in any interval that starts with a written
    // line, whatever their keys; kUnbounded holds back repeats of the last key only.
    explicit Throttle(std::chrono::milliseconds interval = std::chrono::seconds(5),
                      std::size_t lines_per_interval = kUnbounded)
        : interval_(interval), lines_per_interval_(lines_per_interval == 0 ? 1 : lines_per_interval) {}

    // Whether to write the line of `key` now; when yes, how many lines were held back since the
    // last written one (unbounded: of the same key).
    std::optional<std::size_t> admit(std::string_view key, Clock::time_point now = Clock::now());

    // The counting form: every line of the source counts as the same one.
    std::optional<std::size_t> admit(Clock::time_point now = Clock::now()) { return admit(std::string_view(), now); }

private:
    bool bounded() const { return lines_per_interval_ != kUnbounded; }

    std::mutex mutex_;
    std::chrono::milliseconds interval_;
    std::size_t lines_per_interval_;
    std::string last_key_;
    bool any_ = false;
    Clock::time_point last_written_{};
    std::size_t held_ = 0;
    Clock::time_point window_start_{};  // the first line written in the current interval
    std::size_t window_lines_ = 0;
};

// One counting Throttle per source, for a door through which an outsider names both the source and
// the text (the page's own error reports): each source writes one line per interval, whatever its
// texts, and its next line carries the count of those held back. Sources beyond `max_sources`
// share one throttle, so that naming new sources cannot grow the table or the log without bound.
//
//   logging::SourceThrottle frontend_log;
//   if (auto held = frontend_log.admit(source)) logging::log(level, target, message + logging::repeat_note(*held));
//
// Thread-safe.
class SourceThrottle {
public:
    using Clock = Throttle::Clock;
    static constexpr std::size_t kDefaultMaxSources = 256;

    explicit SourceThrottle(std::chrono::milliseconds interval = std::chrono::seconds(5),
                            std::size_t max_sources = kDefaultMaxSources)
        : interval_(interval), max_sources_(max_sources) {}

    // Whether to write the line of `source` now; when yes, how many of its lines were held back
    // since its last written one.
    std::optional<std::size_t> admit(std::string_view source, Clock::time_point now = Clock::now());

private:
    Throttle& throttle_of(std::string_view source);

    std::mutex mutex_;
    std::chrono::milliseconds interval_;
    std::size_t max_sources_;
    std::map<std::string, std::unique_ptr<Throttle>, std::less<>> sources_;
    std::unique_ptr<Throttle> overflow_;
};

// "" for 0, else " (N more since the last such line)", to append to a line that admit() let pass.
std::string repeat_note(std::size_t held_back);

}  // namespace lumavant::logging

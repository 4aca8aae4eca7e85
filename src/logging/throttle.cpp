/*
 * Decides whether a log line is written now or merely counted, and gives the count to a later line
 * that is let through. SourceThrottle looks up the throttle of a source under its own lock, then
 * asks it after releasing that lock.
 */
#include "logging/throttle.h"

#include <fmt/format.h>

namespace lumavant::logging {

std::optional<std::size_t> Throttle::admit(std::string_view key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // any_ is needed because last_key_ starts empty and so equals the empty key of the counting
    // form.
    if (any_ && key == last_key_ && now - last_written_ < interval_) {
        ++held_;
        return std::nullopt;
    }
    if (bounded()) {
        // With one line per 5 s, a line at 0 s is written, those at 2 s and 4 s are held, and one
        // at 5 s returns 2.
        if (window_lines_ == 0 || now - window_start_ >= interval_) {
            window_start_ = now;
            window_lines_ = 0;
        }
        if (window_lines_ == lines_per_interval_) {
            ++held_;
            return std::nullopt;
        }
        ++window_lines_;
    }
    // Unbounded, only repeats of the last key were held: a new key has none of its own.
    const std::size_t held = bounded() || key == last_key_ ? held_ : 0;
    if (key != last_key_) last_key_.assign(key);
    any_ = true;
    last_written_ = now;
    held_ = 0;
    return held;
}

std::optional<std::size_t> SourceThrottle::admit(std::string_view source, Clock::time_point now) {
    return throttle_of(source).admit(now);
}

Throttle& SourceThrottle::throttle_of(std::string_view source) {
    std::lock_guard lock(mutex_);
    // The reference outlives the lock because entries are never removed and each throttle sits
    // behind its own pointer.
    if (auto found = sources_.find(source); found != sources_.end()) return *found->second;
    if (sources_.size() < max_sources_)
        return *sources_.emplace(std::string(source), std::make_unique<Throttle>(interval_, 1)).first->second;
    if (!overflow_) overflow_ = std::make_unique<Throttle>(interval_, 1);
    return *overflow_;
}

std::string repeat_note(std::size_t held_back) {
    if (held_back == 0) return {};
    return fmt::format(" ({} more since the last such line)", held_back);
}

}  // namespace lumavant::logging

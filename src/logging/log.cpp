/*
 * Holds the process-wide logger and maximum level in two atomics, which any thread may read or
 * swap. A record must pass the level test and then the logger's own enabled() before it reaches
 * that logger's log().
 */
#include "logging/log.h"

namespace lumavant::logging {

namespace detail {
std::atomic<int> g_max_level{static_cast<int>(LevelFilter::Off)};
}

namespace {
// Never destroyed: threads that are never joined (the render loop, the pools) may log while the
// process ends and its statics go.
std::atomic<std::shared_ptr<Logger>>& installed() {
    static auto* slot = new std::atomic<std::shared_ptr<Logger>>();
    return *slot;
}
}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

bool install_logger(std::shared_ptr<Logger> logger) {
    // The test for an empty slot and the store are one atomic step, so of two threads installing
    // at once only one gets true.
    std::shared_ptr<Logger> expected;
    return installed().compare_exchange_strong(expected, std::move(logger));
}

std::shared_ptr<Logger> replace_logger(std::shared_ptr<Logger> logger) { return installed().exchange(std::move(logger)); }

std::shared_ptr<Logger> current_logger() { return installed().load(); }

void set_max_level(LevelFilter filter) { detail::g_max_level.store(static_cast<int>(filter)); }

LevelFilter max_level() { return static_cast<LevelFilter>(detail::g_max_level.load()); }

void log(Level level, std::string_view target, std::string_view message) {
    if (!level_enabled(level)) return;
    // This local pointer keeps the logger alive through the call even when another thread replaces
    // it meanwhile.
    std::shared_ptr<Logger> logger = installed().load();
    if (logger && logger->enabled(level, target)) logger->log(Record{level, target, message});
}

}  // namespace lumavant::logging

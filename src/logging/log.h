#pragma once
// The process's logging facility. A record has a level, a target and a message. The target is a
// module path under "lumavant_studio_lib" (e.g. "lumavant_studio_lib::engine::render_loop"); the
// file shows only its last segment. One logger is installed for the whole process; a process-wide
// maximum level is tested before a record is even formatted.
//
//   LV_LOG_INFO("lumavant_studio_lib::engine::render_loop", "started at {} fps", fps);
//
// Any thread may log. With no logger installed the maximum level is Off and records are dropped.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace lumavant::logging {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
enum class LevelFilter : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::string_view kRootTarget = "lumavant_studio_lib";

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

// What the facility hands records to. Implementations must be callable from any thread.
class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled(Level /*level*/, std::string_view /*target*/) const { return true; }
    virtual void log(const Record& record) = 0;
    virtual void flush() {}
};

// Installs `logger` unless one is installed already (then `logger` is dropped and false returned).
bool install_logger(std::shared_ptr<Logger> logger);
// Replaces the installed logger (nullptr removes it) and returns the previous one. For tests and
// for scoped capture; the program itself installs once.
std::shared_ptr<Logger> replace_logger(std::shared_ptr<Logger> logger);
std::shared_ptr<Logger> current_logger();

void set_max_level(LevelFilter filter);
LevelFilter max_level();

namespace detail {
extern std::atomic<int> g_max_level;
}

inline bool level_enabled(Level level) {
    return static_cast<int>(level) <= detail::g_max_level.load(std::memory_order_relaxed);
}

// Hands one record to the installed logger when its level passes the filter.
void log(Level level, std::string_view target, std::string_view message);

template <class... Args>
void logf(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (level_enabled(level)) log(level, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace lumavant::logging

// The message is formatted only when the level passes the filter.
#define LV_LOG(level, target, ...)                                                    \
    do {                                                                              \
        if (::lumavant::logging::level_enabled(level))                                \
            ::lumavant::logging::log((level), (target), ::fmt::format(__VA_ARGS__));  \
    } while (false)

#define LV_LOG_ERROR(target, ...) LV_LOG(::lumavant::logging::Level::Error, target, __VA_ARGS__)
#define LV_LOG_WARN(target, ...) LV_LOG(::lumavant::logging::Level::Warn, target, __VA_ARGS__)
#define LV_LOG_INFO(target, ...) LV_LOG(::lumavant::logging::Level::Info, target, __VA_ARGS__)
#define LV_LOG_DEBUG(target, ...) LV_LOG(::lumavant::logging::Level::Debug, target, __VA_ARGS__)
#define LV_LOG_TRACE(target, ...) LV_LOG(::lumavant::logging::Level::Trace, target, __VA_ARGS__)

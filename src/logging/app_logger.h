#pragma once
// The file logger of app.log. Line form: "[{timestamp}] [{LEVEL}] [{target tail}] {message}\n".
// The file is cut at start when it is over kMaxLogBytes, and while running when the bytes written
// bring it over kMaxLogBytes (the new file then begins with a truncation notice). A cut keeps the
// old content as app.log.1, replacing an older app.log.1: a flood of lines pushes the session's
// start out of app.log, but it is then in app.log.1 (until the flood fills a second file).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "logging/log.h"
#include "util/result.h"

namespace lumavant::logging {

inline constexpr std::uint64_t kMaxLogBytes = 1048576;
inline constexpr const char* kLogFileName = "app.log";

// Where a cut puts the old content: `log_path` with ".1" appended.
std::filesystem::path previous_log_path(const std::filesystem::path& log_path);

// "2026-01-05 09:04:07.031" in UTC; milliseconds cut; times before 1970 give 1970-01-01 00:00:00.000.
std::string log_timestamp();
std::string format_log_timestamp(std::chrono::system_clock::time_point when);

// The part of `target` after its last "::" (the whole target when there is none).
std::string_view target_tail(std::string_view target);

// The longest message a line holds; a longer one is cut (and marked so, see util::cap_text).
inline constexpr std::size_t kMaxLogMessageBytes = 4096;

// Line feeds and carriage returns as \n and \r, the other control characters but tab as \xNN.
std::string escape_control_characters(std::string_view text);

// "[{timestamp}] [{LEVEL}] [{target tail}] {message}\n", target and message with their control
// characters escaped and the message cut at kMaxLogMessageBytes.
std::string format_log_line(std::string_view timestamp, Level level, std::string_view target,
                            std::string_view message);
std::string start_header(std::string_view timestamp);
std::string truncation_notice(std::string_view timestamp);

class AppLogger : public Logger {
public:
    // Opens `log_path` (cut when over kMaxLogBytes, else appended to; created when missing) and
    // writes the start header. When the old content cannot be moved to app.log.1, the file is
    // emptied. The error is the system's cause.
    static util::Result<std::shared_ptr<AppLogger>> open(const std::filesystem::path& log_path);
    ~AppLogger() override;

    void log(const Record& record) override;
    void flush() override;

    // Bytes in the file since it was opened or last cut by this logger.
    std::uint64_t bytes_written() const;
    const std::filesystem::path& path() const { return log_path_; }

private:
    AppLogger(std::filesystem::path log_path, int fd, std::uint64_t count);
    // A handle on a new, empty app.log with the old content in app.log.1; when the old content
    // cannot be kept, app.log emptied; -1 when neither can be opened. Under file_mutex_.
    int start_next_file();

    std::filesystem::path log_path_;
    std::mutex file_mutex_;   // taken first
    int fd_;
    mutable std::mutex count_mutex_;  // taken inside file_mutex_
    std::uint64_t bytes_written_;
};

// The opening steps of the program's start: create the data folder, open app.log in it, install
// the logger with maximum level Info, install the panic hook and log "Lumavant Studio started".
// `data_folder` failing means: no log, no hook, no message. An open failure prints
// "Failed to initialize logger: {cause}" on standard error. Never fails itself.
void init_app_logging(const util::Result<std::filesystem::path>& data_folder);

}  // namespace lumavant::logging

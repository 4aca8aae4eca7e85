#include "logging/app_logger.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "logging/panic.h"
#include "util/fs.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace lumavant::logging {

namespace {

// Every handle of the log appends: other handles (the log commands) may empty the file at any time,
// and an appending handle then continues at the new end instead of leaving a hole of NUL bytes.
constexpr int kAppendFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
constexpr int kEmptyFlags = kAppendFlags | O_TRUNC;
constexpr mode_t kLogMode = 0644;

int open_log(const std::filesystem::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, kLogMode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// One write per line; write errors are ignored (the line is lost, the count grows anyway).
void write_line(int fd, std::string_view line) {
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// "app.log" -> "app.log.1", and the side name a new file is made under before it takes the place.
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::filesystem::path out = path;
    out += std::string(suffix);
    return out;
}

}  // namespace

std::filesystem::path previous_log_path(const std::filesystem::path& log_path) {
    return with_suffix(log_path, ".1");
}

std::string format_log_timestamp(std::chrono::system_clock::time_point when) {
    auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    if (since_epoch.count() < 0) return "1970-01-01 00:00:00.000";
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    auto millis = (since_epoch - seconds).count();
    std::time_t raw = static_cast<std::time_t>(seconds.count());
    std::tm parts{};
    gmtime_r(&raw, &parts);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
}

std::string log_timestamp() { return format_log_timestamp(std::chrono::system_clock::now()); }

std::string_view target_tail(std::string_view target) {
    std::size_t last = target.rfind("::");
    return last == std::string_view::npos ? target : target.substr(last + 2);
}

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

std::string format_log_line(std::string_view timestamp, Level level, std::string_view target,
                            std::string_view message) {
    // One record is one line: nothing a caller sends can start a line of its own.
    return fmt::format("[{}] [{}] [{}] {}\n", timestamp, level_name(level),
                       escape_control_characters(target_tail(target)),
                       escape_control_characters(util::cap_text(message, kMaxLogMessageBytes)));
}

std::string start_header(std::string_view timestamp) {
    return fmt::format("\n[{}] [INFO] [app] === Lumavant Studio session started ===\n", timestamp);
}

std::string truncation_notice(std::string_view timestamp) {
    return fmt::format("[{}] [INFO] [logging] === Log truncated after exceeding {} bytes ===\n", timestamp,
                       kMaxLogBytes);
}

util::Result<std::shared_ptr<AppLogger>> AppLogger::open(const std::filesystem::path& log_path) {
    struct stat info{};
    bool too_large = ::stat(log_path.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > kMaxLogBytes;
    // The last session's end is kept as app.log.1; when even that fails, the file is emptied.
    if (too_large && ::rename(log_path.c_str(), previous_log_path(log_path).c_str()) == 0) too_large = false;
    int fd = open_log(log_path, too_large ? kEmptyFlags : kAppendFlags);
    if (fd < 0) return util::err(util::last_os_error());

    std::uint64_t count = 0;
    if (::fstat(fd, &info) == 0) count = static_cast<std::uint64_t>(info.st_size);
    std::string header = start_header(log_timestamp());
    write_line(fd, header);
    count += header.size();
    return std::shared_ptr<AppLogger>(new AppLogger(log_path, fd, count));
}

AppLogger::AppLogger(std::filesystem::path log_path, int fd, std::uint64_t count)
    : log_path_(std::move(log_path)), fd_(fd), bytes_written_(count) {}

AppLogger::~AppLogger() {
    if (fd_ >= 0) ::close(fd_);
}

void AppLogger::log(const Record& record) {
    std::string line = format_log_line(log_timestamp(), record.level, record.target, record.message);

    std::lock_guard file_lock(file_mutex_);
    write_line(fd_, line);
    std::lock_guard count_lock(count_mutex_);
    bytes_written_ += line.size();
    if (bytes_written_ <= kMaxLogBytes) return;

    // The line that crossed the limit goes with the old content.
    int fresh = start_next_file();
    if (fresh < 0) return;  // keep the old handle and the count; the next record tries again
    ::close(fd_);
    fd_ = fresh;
    std::string notice = truncation_notice(log_timestamp());
    write_line(fd_, notice);
    bytes_written_ = notice.size();
}

int AppLogger::start_next_file() {
    // The new file is made under a side name and renamed over app.log, so that the log viewer
    // never finds app.log missing; the old content is linked to app.log.1 first. Where the file
    // system has no hard links it is renamed instead, and app.log is missing for a moment. Only
    // when the folder takes no new file is app.log emptied in place, as the last resort.
    const std::filesystem::path fresh_path = with_suffix(log_path_, ".new");
    const std::filesystem::path previous = previous_log_path(log_path_);
    int fresh = open_log(fresh_path, kEmptyFlags);
    if (fresh < 0) return open_log(log_path_, kEmptyFlags);
    ::unlink(previous.c_str());
    if (::link(log_path_.c_str(), previous.c_str()) != 0 && errno != ENOENT)
        (void)::rename(log_path_.c_str(), previous.c_str());
    if (::rename(fresh_path.c_str(), log_path_.c_str()) != 0) {
        ::close(fresh);
        ::unlink(fresh_path.c_str());
        ::unlink(previous.c_str());  // it may name the very file that is emptied next
        return open_log(log_path_, kEmptyFlags);
    }
    return fresh;
}

void AppLogger::flush() { std::lock_guard file_lock(file_mutex_); }

std::uint64_t AppLogger::bytes_written() const {
    std::lock_guard count_lock(count_mutex_);
    return bytes_written_;
}

void init_app_logging(const util::Result<std::filesystem::path>& data_folder) {
    if (!data_folder) return;
    (void)util::create_dirs(*data_folder, 0700);
    auto logger = AppLogger::open(*data_folder / kLogFileName);
    if (!logger) {
        std::fprintf(stderr, "Failed to initialize logger: %s\n", logger.error().c_str());
        return;
    }
    if (install_logger(*logger)) set_max_level(LevelFilter::Info);
    install_panic_hook();
    LV_LOG_INFO(kRootTarget, "Lumavant Studio started");
}

}  // namespace lumavant::logging

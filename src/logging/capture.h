#pragma once
// A logger that keeps every record in memory, for tests.
//
//   logging::ScopedCapture capture;            // installs it, maximum level Trace
//   run_something();
//   EXPECT_TRUE(capture.contains(Level::Warn, "[JITTER]"));
//
// The previous logger and maximum level come back when the scope ends.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace lumavant::logging {

struct CapturedRecord {
    Level level;
    std::string target;
    std::string message;
};

class CapturingLogger : public Logger {
public:
    void log(const Record& record) override;
    std::vector<CapturedRecord> records() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<CapturedRecord> records_;
};

class ScopedCapture {
public:
    explicit ScopedCapture(LevelFilter filter = LevelFilter::Trace);
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    std::vector<CapturedRecord> records() const { return logger_->records(); }
    void clear() { logger_->clear(); }
    // Records of `level` whose message contains `needle`.
    std::vector<CapturedRecord> find(Level level, std::string_view needle) const;
    bool contains(Level level, std::string_view needle) const { return !find(level, needle).empty(); }

private:
    std::shared_ptr<CapturingLogger> logger_;
    std::shared_ptr<Logger> previous_;
    LevelFilter previous_filter_;
};

}  // namespace lumavant::logging

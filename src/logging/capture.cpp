/*
 * Keeps log records in memory behind a mutex and swaps that logger in for the length of a scope,
 * so that what code logged there can be looked up.
 */
#include "logging/capture.h"

namespace lumavant::logging {

void CapturingLogger::log(const Record& record) {
    std::lock_guard lock(mutex_);
    // The record holds only views, which may dangle once this call returns, so both texts are
    // copied.
    records_.push_back(CapturedRecord{record.level, std::string(record.target), std::string(record.message)});
}

std::vector<CapturedRecord> CapturingLogger::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

void CapturingLogger::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

// Member order matters: logger_ must exist before replace_logger receives it.
ScopedCapture::ScopedCapture(LevelFilter filter)
    : logger_(std::make_shared<CapturingLogger>()), previous_(replace_logger(logger_)), previous_filter_(max_level()) {
    set_max_level(filter);
}

ScopedCapture::~ScopedCapture() {
    set_max_level(previous_filter_);
    replace_logger(previous_);
}

std::vector<CapturedRecord> ScopedCapture::find(Level level, std::string_view needle) const {
    std::vector<CapturedRecord> found;
    for (auto& record : logger_->records()) {
        if (record.level == level && record.message.find(needle) != std::string::npos) found.push_back(record);
    }
    return found;
}

}  // namespace lumavant::logging

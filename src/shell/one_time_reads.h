#pragma once
// Files the bridge hands over on a plain GET instead of WebSocket frames (a soundtrack of hundreds
// of MB): each under an id of 128 random bits, for one GET within a short time. The table is
// bounded; when it is full the oldest offer gives way. Thread-safe.
//
//   auto id = reads.offer(file, now);            // file: the checked, open descriptor
//   ...GET /read/<id>...  reads.take(id, now)     // the file once, then never again
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "util/result.h"

namespace lumavant::shell {

class OneTimeReads {
public:
    using Clock = std::chrono::steady_clock;

    explicit OneTimeReads(std::size_t capacity = 16, std::chrono::milliseconds lifetime = std::chrono::seconds(60))
        : capacity_(capacity), lifetime_(lifetime) {}

    // A fresh id (32 lower-case hex digits) bound to `file`. Fails when the random source does.
    util::Result<std::string> offer(std::shared_ptr<const http::FileBody> file, Clock::time_point now);
    // The file bound to `id`, at most once; none for an id unknown, used, given way or expired.
    std::shared_ptr<const http::FileBody> take(std::string_view id, Clock::time_point now);
    // Offers neither taken nor expired.
    std::size_t size(Clock::time_point now);

private:
    struct Entry {
        std::string id;
        std::shared_ptr<const http::FileBody> file;
        Clock::time_point expires;
    };
    void drop_expired(Clock::time_point now);

    std::size_t capacity_;
    std::chrono::milliseconds lifetime_;
    std::mutex mutex_;
    std::vector<Entry> entries_;  // oldest first
};

}  // namespace lumavant::shell

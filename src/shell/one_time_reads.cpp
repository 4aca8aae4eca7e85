/*
 * Keeps open files under random ids until they are taken, expire or are pushed out by newer
 * offers. Every method takes the one mutex and clears expired entries before it looks at the
 * table, so time moves on only through the now that callers pass.
 */
#include "shell/one_time_reads.h"

#include <algorithm>

#include "util/crypto.h"
#include "util/hex.h"

namespace lumavant::shell {

util::Result<std::string> OneTimeReads::offer(std::shared_ptr<const http::FileBody> file, Clock::time_point now) {
    auto bytes = util::random_bytes(16);
    if (!bytes) return util::err(bytes.error());
    std::string id = util::hex_encode(*bytes);
    std::lock_guard lock(mutex_);
    drop_expired(now);
    // An open descriptor each: the table never holds more than its capacity of them.
    if (capacity_ == 0) return util::err("no room for a file read");
    // Expired entries are already gone, so a live offer gives way only when the table is truly
    // full: at capacity 16, the 17th drops the first.
    if (entries_.size() >= capacity_) entries_.erase(entries_.begin());
    entries_.push_back({id, std::move(file), now + lifetime_});
    return id;
}

std::shared_ptr<const http::FileBody> OneTimeReads::take(std::string_view id, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    drop_expired(now);
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& entry) { return util::constant_time_equal(entry.id, id); });
    if (found == entries_.end()) return nullptr;
    // Moved out first, since erase destroys the entry.
    auto file = std::move(found->file);
    entries_.erase(found);
    return file;
}

std::size_t OneTimeReads::size(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    drop_expired(now);
    return entries_.size();
}

void OneTimeReads::drop_expired(Clock::time_point now) {
    std::erase_if(entries_, [&](const Entry& entry) { return entry.expires <= now; });
}

}  // namespace lumavant::shell

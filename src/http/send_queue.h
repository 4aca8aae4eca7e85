#pragma once
// The queue of messages waiting to be written to one peer. A message pushed with a replace key
// takes the place of a queued message with the same key (the newest wins, in the older one's
// position), so a slow peer never makes a producer wait or the queue grow for that key. A message
// pushed `ahead` (an answer the peer waits for) goes before the keyed messages at the queue's end,
// which only carry a newest value, and after every other message, so it keeps its order with them
// and waits behind at most one message per key. Past
// `max_bytes` queued the queue empties itself and reports the overflow; the owner then closes the
// connection. Not thread-safe: it lives on its connection's strand.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "util/buffer_pool.h"

namespace lumavant::http {

struct OutgoingMessage {
    enum Kind { Text, Binary, Close } kind = Text;
    std::string data;          // text, or the reason of a Close
    util::PooledBuffer bytes;  // a Binary message's bytes; back to their pool once written or dropped
    std::optional<std::uint32_t> replace_key;
    bool ahead = false;  // goes before the keyed messages at the end of the queue
    std::uint16_t close_code = 0;  // for Close

    std::size_t size() const { return kind == Binary ? bytes.size() : data.size(); }
};

class SendQueue {
public:
    explicit SendQueue(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    enum class Push { Queued, Replaced, Overflow };
    Push push(OutgoingMessage message);
    // The oldest message, taken out of the queue.
    std::optional<OutgoingMessage> pop();

    bool empty() const { return messages_.empty(); }
    std::size_t size() const { return messages_.size(); }
    std::size_t bytes() const { return bytes_; }
    void clear();

private:
    std::size_t max_bytes_;
    std::deque<OutgoingMessage> messages_;
    std::size_t bytes_ = 0;
};

}  // namespace lumavant::http

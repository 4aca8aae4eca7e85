#pragma once
// The queue of messages waiting to be written to one peer. Texts (answers and events) go before
// the binary messages of byte channels (preview frames, a streamed file), so a long stream never
// holds up what the page waits for: each kind keeps its own order, and a channel's parts come out
// in the order they went in. A message pushed with a replace key takes the place of a queued
// message of its kind with the same key (the newest wins, in the older one's position), so a slow
// peer never makes a producer wait or the queue grow for that key. A text pushed `ahead` (an answer
// the peer waits for) goes before the keyed texts at the end of the texts, which only carry a
// newest value, and after every other text, so it keeps its order with them and waits behind at
// most one text per key. A text pushed `after_parts` queues with the binary messages instead. A
// Close goes out once everything else has. Past `max_bytes` queued the queue empties itself and
// reports the overflow; the owner then closes the connection. Not thread-safe: it lives on its
// connection's strand.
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
    bool ahead = false;  // a Text that goes before the keyed texts at the end of the texts
    // A Text that goes out after the binary messages queued before it, in their order: the answer
    // of a command that streamed them (it must not overtake the stream it ends).
    bool after_parts = false;
    std::uint16_t close_code = 0;  // for Close

    std::size_t size() const { return kind == Binary ? bytes.size() : data.size(); }
};

class SendQueue {
public:
    explicit SendQueue(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    enum class Push { Queued, Replaced, Overflow };
    Push push(OutgoingMessage message);
    // The next message to write, taken out of the queue: the oldest text, else the oldest binary
    // message, else the Close.
    std::optional<OutgoingMessage> pop();

    bool empty() const { return texts_.empty() && parts_.empty() && !close_; }
    std::size_t size() const { return texts_.size() + parts_.size() + (close_ ? 1 : 0); }
    std::size_t bytes() const { return bytes_; }
    void clear();

private:
    std::size_t max_bytes_;
    std::deque<OutgoingMessage> texts_;
    std::deque<OutgoingMessage> parts_;
    std::optional<OutgoingMessage> close_;
    std::size_t bytes_ = 0;
};

}  // namespace lumavant::http

/*
 * Files each message into one of two lanes or the close slot and keeps bytes_ equal to the summed
 * size of all that is held; a Close or a replacement goes in whatever the limit.
 */
#include "http/send_queue.h"

#include <iterator>
#include <utility>

namespace lumavant::http {

SendQueue::Push SendQueue::push(OutgoingMessage message) {
    if (message.kind == OutgoingMessage::Close) {
        bytes_ += message.size() - (close_ ? close_->size() : 0);
        close_ = std::move(message);
        return Push::Queued;
    }
    std::deque<OutgoingMessage>& lane =
        message.kind == OutgoingMessage::Binary || message.after_parts ? parts_ : texts_;
    if (message.replace_key) {
        for (OutgoingMessage& queued : lane) {
            if (queued.replace_key == message.replace_key) {
                bytes_ = bytes_ - queued.size() + message.size();
                queued = std::move(message);
                return Push::Replaced;
            }
        }
    }
    // Exactly max_bytes_ still fits: at a limit of 100 with 90 queued, 10 goes in and 11 drops
    // everything, the new message and a waiting Close included.
    if (bytes_ + message.size() > max_bytes_) {
        clear();
        return Push::Overflow;
    }
    bytes_ += message.size();
    auto place = lane.end();
    // With A, k1, k2 queued and the last two keyed, the place found is between A and k1.
    if (message.ahead) {
        while (place != lane.begin() && std::prev(place)->replace_key) --place;
    }
    lane.insert(place, std::move(message));
    return Push::Queued;
}

std::optional<OutgoingMessage> SendQueue::pop() {
    std::optional<OutgoingMessage> message;
    if (!texts_.empty()) {
        message = std::move(texts_.front());
        texts_.pop_front();
    } else if (!parts_.empty()) {
        message = std::move(parts_.front());
        parts_.pop_front();
    } else if (close_) {
        message = std::move(close_);
        // A moved-from optional still counts as set, so without the reset empty() would stay
        // false.
        close_.reset();
    } else {
        return std::nullopt;
    }
    bytes_ -= message->size();
    return message;
}

void SendQueue::clear() {
    texts_.clear();
    parts_.clear();
    close_.reset();
    bytes_ = 0;
}

}  // namespace lumavant::http

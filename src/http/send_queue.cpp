#include "http/send_queue.h"

#include <iterator>
#include <utility>

namespace lumavant::http {

SendQueue::Push SendQueue::push(OutgoingMessage message) {
    if (message.replace_key) {
        for (OutgoingMessage& queued : messages_) {
            if (queued.kind == message.kind && queued.replace_key == message.replace_key) {
                bytes_ = bytes_ - queued.size() + message.size();
                queued = std::move(message);
                return Push::Replaced;
            }
        }
    }
    if (bytes_ + message.size() > max_bytes_ && message.kind != OutgoingMessage::Close) {
        clear();
        return Push::Overflow;
    }
    bytes_ += message.size();
    auto place = messages_.end();
    if (message.ahead) {
        while (place != messages_.begin() && std::prev(place)->replace_key) --place;
    }
    messages_.insert(place, std::move(message));
    return Push::Queued;
}

std::optional<OutgoingMessage> SendQueue::pop() {
    if (messages_.empty()) return std::nullopt;
    OutgoingMessage message = std::move(messages_.front());
    messages_.pop_front();
    bytes_ -= message.size();
    return message;
}

void SendQueue::clear() {
    messages_.clear();
    bytes_ = 0;
}

}  // namespace lumavant::http

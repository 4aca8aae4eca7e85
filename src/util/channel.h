#pragma once
// A bounded multi-producer, single-consumer queue with a non-blocking receive, a non-blocking send
// that reports "full" or "closed", and a waiting send that can be cancelled.
//
// Closed means: the receiver is gone (every send fails) or every sender is gone (the receiver then
// drains what is left and sees Closed after that). A failed send never takes the value: the caller
// keeps it ("the command is handed back").
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <chrono>
#include <stop_token>
#include <string_view>
#include <utility>

namespace lumavant::util {

enum class SendError { Full, Closed };

// "no available capacity" / "channel closed".
constexpr std::string_view send_error_text(SendError error) {
    return error == SendError::Full ? "no available capacity" : "channel closed";
}

enum class ReceiveStatus { Received, Empty, Closed };

enum class WaitedSend { Sent, Closed, Cancelled, TimedOut };

namespace detail {

template <class T>
struct ChannelCore {
    explicit ChannelCore(std::size_t capacity) : capacity(capacity) {}
    std::mutex mutex;
    std::condition_variable_any room;  // signalled when a value leaves or the channel closes
    std::deque<T> queue;
    const std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class ChannelReceiver;

template <class T>
class ChannelSender {
public:
    ChannelSender() = default;  // a sender of no channel: every send fails as closed
    ChannelSender(const ChannelSender& other) : core_(other.core_) { add_ref(); }
    ChannelSender(ChannelSender&& other) noexcept : core_(std::move(other.core_)) {}
    ChannelSender& operator=(ChannelSender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~ChannelSender() { release(); }

    // Queues `value` (moved from only on success) when there is room.
    std::optional<SendError> try_send(T& value) const {
        if (!core_) return SendError::Closed;
        std::lock_guard lock(core_->mutex);
        if (!core_->receiver_alive) return SendError::Closed;
        if (core_->queue.size() >= core_->capacity) return SendError::Full;
        core_->queue.push_back(std::move(value));
        return std::nullopt;
    }

    // Waits for room, then queues `value`. Closed when the receiver goes away, Cancelled when `stop`
    // is requested first, TimedOut when `deadline` passes first; on these `value` is untouched and
    // nothing was queued. Blocks the caller.
    WaitedSend send(T& value, std::stop_token stop = {},
                    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) const {
        if (!core_) return WaitedSend::Closed;
        std::unique_lock lock(core_->mutex);
        auto has_room = [&] { return !core_->receiver_alive || core_->queue.size() < core_->capacity; };
        bool ready = deadline == std::chrono::steady_clock::time_point::max()
                         ? core_->room.wait(lock, stop, has_room)
                         : core_->room.wait_until(lock, stop, deadline, has_room);
        if (!core_->receiver_alive) return WaitedSend::Closed;
        if (!ready) return stop.stop_requested() ? WaitedSend::Cancelled : WaitedSend::TimedOut;
        core_->queue.push_back(std::move(value));
        return WaitedSend::Sent;
    }

    bool is_closed() const {
        if (!core_) return true;
        std::lock_guard lock(core_->mutex);
        return !core_->receiver_alive;
    }

private:
    template <class U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel(std::size_t capacity);
    explicit ChannelSender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    void add_ref() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    void release() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        --core_->senders;
        core_.reset();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class ChannelReceiver {
public:
    ChannelReceiver() = default;
    ChannelReceiver(ChannelReceiver&& other) noexcept : core_(std::move(other.core_)) {}
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            close();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ~ChannelReceiver() { close(); }

    // Takes the oldest value without waiting.
    ReceiveStatus try_receive(std::optional<T>& out) {
        if (!core_) return ReceiveStatus::Closed;
        std::unique_lock lock(core_->mutex);
        if (core_->queue.empty()) return core_->senders == 0 ? ReceiveStatus::Closed : ReceiveStatus::Empty;
        out.emplace(std::move(core_->queue.front()));
        core_->queue.pop_front();
        lock.unlock();
        core_->room.notify_all();
        return ReceiveStatus::Received;
    }

    // Drops the receiving end and every queued value; waiting senders fail as closed.
    void close() {
        if (!core_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(core_->mutex);
            core_->receiver_alive = false;
            dropped.swap(core_->queue);
        }
        core_->room.notify_all();
        core_.reset();
    }

    std::size_t queued() const {
        if (!core_) return 0;
        std::lock_guard lock(core_->mutex);
        return core_->queue.size();
    }

private:
    template <class U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel(std::size_t capacity);
    explicit ChannelReceiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity) {
    auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
    return {ChannelSender<T>(core), ChannelReceiver<T>(core)};
}

}  // namespace lumavant::util

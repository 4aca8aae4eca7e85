#pragma once
// One-shot reply channels: the answering side (the render thread, say) answers a request exactly
// once and never waits; the requester waits on its half (with its own time limit). A sender dropped
// without an answer closes the channel, and an answer to a requester that has gone is dropped
// silently.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumavant::util {

namespace detail {
template <class T>
struct OneshotCore {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class OneshotSender {
public:
    OneshotSender() = default;
    explicit OneshotSender(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            close();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~OneshotSender() { close(); }

    // Delivers the answer; false when the requester has gone (the answer is dropped).
    bool send(T value) {
        if (!core_) return false;
        bool delivered;
        {
            std::lock_guard lock(core_->mutex);
            delivered = !core_->receiver_gone;
            if (delivered) core_->value.emplace(std::move(value));
            core_->sender_gone = true;
        }
        core_->done.notify_all();
        core_.reset();
        return delivered;
    }

private:
    void close() {
        if (!core_) return;
        {
            std::lock_guard lock(core_->mutex);
            core_->sender_gone = true;
        }
        core_->done.notify_all();
        core_.reset();
    }
    std::shared_ptr<detail::OneshotCore<T>> core_;
};

enum class OneshotStatus { Ready, Closed, TimedOut };

template <class T>
class OneshotReceiver {
public:
    OneshotReceiver() = default;
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            abandon();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~OneshotReceiver() { abandon(); }

    // Waits for the answer; nullopt when the sender was dropped without one.
    std::optional<T> wait() {
        if (!core_) return std::nullopt;
        std::unique_lock lock(core_->mutex);
        core_->done.wait(lock, [&] { return core_->sender_gone; });
        return std::move(core_->value);
    }

    // As wait(), for at most `limit`.
    OneshotStatus wait_for(std::chrono::nanoseconds limit, std::optional<T>& out) {
        if (!core_) return OneshotStatus::Closed;
        std::unique_lock lock(core_->mutex);
        if (!core_->done.wait_for(lock, limit, [&] { return core_->sender_gone; })) return OneshotStatus::TimedOut;
        if (!core_->value) return OneshotStatus::Closed;
        out = std::move(core_->value);
        return OneshotStatus::Ready;
    }

private:
    void abandon() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_gone = true;
        core_->value.reset();
    }
    std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto core = std::make_shared<detail::OneshotCore<T>>();
    return {OneshotSender<T>(core), OneshotReceiver<T>(core)};
}

}  // namespace lumavant::util

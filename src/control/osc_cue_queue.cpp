/*
 * Passes cue triggers from the thread that offers them to a worker thread that fires them.
 * OscCueQueue::offer() checks the id, adds the trigger to the pending list under the mutex and
 * wakes the worker. run() takes out the oldest trigger and calls fire_ with the mutex released.
 * The destructor sets stopping_ under the same mutex and joins, so triggers still waiting then are
 * discarded.
 */
#include "control/osc_cue_queue.h"

#include <algorithm>

#include "control/osc_dispatch.h"
#include "logging/log.h"
#include "util/thread.h"

namespace lumavant::control {

PendingCues::Offer PendingCues::offer(std::string_view sender, std::string_view cue_id) {
    auto same = std::find_if(waiting_.begin(), waiting_.end(), [&](const Trigger& t) { return t.cue_id == cue_id; });
    if (same != waiting_.end()) {
        // Merged: a sender at its bound takes over no more cues than it may have waiting.
        if (same->sender != sender && waiting_from(sender) >= kCuesWaitingPerSender) return Offer::Dropped;
        // The trigger keeps its place in line; only the sender it is counted against changes.
        same->sender = std::string(sender);
        return Offer::Merged;
    }
    // Sixteen senders with 16 cues each fill all 256 places; a seventeenth is then refused even
    // with none of its own waiting.
    if (waiting_.size() >= kCuesWaiting || waiting_from(sender) >= kCuesWaitingPerSender) return Offer::Dropped;
    waiting_.push_back(Trigger{std::string(sender), std::string(cue_id)});
    return Offer::Queued;
}

std::optional<PendingCues::Trigger> PendingCues::take() {
    if (waiting_.empty()) return std::nullopt;
    Trigger oldest = std::move(waiting_.front());
    waiting_.pop_front();
    return oldest;
}

std::size_t PendingCues::waiting_from(std::string_view sender) const {
    return static_cast<std::size_t>(
        std::count_if(waiting_.begin(), waiting_.end(), [&](const Trigger& t) { return t.sender == sender; }));
}

OscCueQueue::OscCueQueue(std::function<void(const std::string& cue_id)> fire,
                         std::function<bool(std::string_view cue_id)> known)
    : fire_(std::move(fire)), known_(std::move(known)), thread_([this] {
          util::set_current_thread_name("osc-cues");
          run();
      }) {}

OscCueQueue::~OscCueQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

PendingCues::Offer OscCueQueue::offer(std::string_view sender, std::string_view cue_id) {
    if (known_ && !known_(cue_id)) return PendingCues::Offer::Unknown;
    PendingCues::Offer offered;
    {
        std::lock_guard lock(mutex_);
        offered = pending_.offer(sender, cue_id);
    }
    // A merged trigger needs no wake, since the entry it joined was announced when it was queued.
    if (offered == PendingCues::Offer::Queued) wake_.notify_one();
    if (offered == PendingCues::Offer::Dropped) {
        if (auto held = dropped_log_.admit())
            LV_LOG_WARN(kOscLogTarget, "OSC cue '{}' dropped: too many cues waiting from {}{}", cue_id, sender,
                        logging::repeat_note(*held));
    }
    return offered;
}

void OscCueQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || pending_.size() > 0; });
        if (stopping_) return;
        std::optional<PendingCues::Trigger> next = pending_.take();
        // Firing unlocked keeps offer() from blocking behind a slow cue. The trigger has already
        // left the list, so the same id offered meanwhile is queued again, not merged.
        lock.unlock();
        fire_(next->cue_id);
        lock.lock();
    }
}

}  // namespace lumavant::control

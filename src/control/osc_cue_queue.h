#pragma once
// The cue triggers the OSC server has received and not fired yet. Decoding a datagram takes
// microseconds while firing a show cue can take milliseconds, so the receive thread only queues a
// trigger and a thread of the queue's own fires them, oldest first; the playback and brightness
// messages behind a burst of cues are acted on at once.
//
// A cue that is already waiting is not queued again: the later trigger is merged into it (it
// fires once, and counts as the later sender's). Each sender has at most kCuesWaitingPerSender
// cues waiting and all senders together kCuesWaiting; what comes beyond is dropped, with one
// line per 5 s ("OSC cue '{id}' dropped: too many cues waiting from {sender}").
//
// An id that names no cue is refused as it arrives and takes no place: a flood of made-up ids from
// many senders would otherwise fill every place before an honest sender's cue comes.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "logging/throttle.h"

namespace lumavant::control {

inline constexpr std::size_t kCuesWaitingPerSender = 16;
inline constexpr std::size_t kCuesWaiting = 256;

// The waiting triggers, without a thread: the rule of merging and bounding.
class PendingCues {
public:
    // Unknown: refused by OscCueQueue before the queue is reached (no cue has that id).
    enum class Offer { Queued, Merged, Dropped, Unknown };
    struct Trigger {
        std::string sender;
        std::string cue_id;
    };

    Offer offer(std::string_view sender, std::string_view cue_id);
    // The oldest waiting trigger, taken out; none when nothing waits.
    std::optional<Trigger> take();
    std::size_t size() const { return waiting_.size(); }

private:
    std::size_t waiting_from(std::string_view sender) const;

    std::deque<Trigger> waiting_;
};

// A PendingCues with the thread that fires them through `fire` (one at a time, in order). `known`
// tells whether an id names a cue now; it is asked on the offering thread, outside the queue's
// lock. None: every id counts as known.
class OscCueQueue {
public:
    explicit OscCueQueue(std::function<void(const std::string& cue_id)> fire,
                         std::function<bool(std::string_view cue_id)> known = {});
    ~OscCueQueue();  // fires nothing more; waits for a trigger in work
    OscCueQueue(const OscCueQueue&) = delete;
    OscCueQueue& operator=(const OscCueQueue&) = delete;

    // Unknown is for the caller to answer (nothing is logged here for it).
    PendingCues::Offer offer(std::string_view sender, std::string_view cue_id);

private:
    void run();

    std::function<void(const std::string&)> fire_;
    std::function<bool(std::string_view)> known_;
    std::mutex mutex_;
    std::condition_variable wake_;
    PendingCues pending_;
    bool stopping_ = false;
    logging::Throttle dropped_log_{std::chrono::seconds(5), 1};
    std::thread thread_;  // last: starts once the rest is there
};

}  // namespace lumavant::control

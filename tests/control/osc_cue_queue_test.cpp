// The cue triggers waiting behind the OSC receive thread: merged per cue, bounded per sender.
#include "control/osc_cue_queue.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/capture.h"

namespace lumavant::control {
namespace {

using Offer = PendingCues::Offer;

std::vector<std::string> drained(PendingCues& pending) {
    std::vector<std::string> out;
    while (auto next = pending.take()) out.push_back(next->sender + " " + next->cue_id);
    return out;
}

TEST(PendingCues, ACueWaitingTakesTheLaterTriggerIntoItself) {
    PendingCues pending;
    struct Step {
        const char* sender;
        const char* cue;
        Offer expected;
    };
    const std::vector<Step> steps = {
        {"10.0.0.1", "1", Offer::Queued}, {"10.0.0.1", "1", Offer::Merged}, {"10.0.0.1", "2", Offer::Queued},
        {"10.0.0.2", "1", Offer::Merged},  // now counts as 10.0.0.2's
        {"10.0.0.2", "3", Offer::Queued},
    };
    for (const Step& step : steps) EXPECT_EQ(pending.offer(step.sender, step.cue), step.expected) << step.cue;
    EXPECT_EQ(drained(pending), (std::vector<std::string>{"10.0.0.2 1", "10.0.0.1 2", "10.0.0.2 3"}));
    // Once fired, the same cue queues again.
    EXPECT_EQ(pending.offer("10.0.0.1", "1"), Offer::Queued);
}

TEST(PendingCues, EachSenderHasABoundAndAllOfThemOneTogether) {
    PendingCues pending;
    for (std::size_t i = 0; i < kCuesWaitingPerSender; ++i)
        ASSERT_EQ(pending.offer("a", std::to_string(i)), Offer::Queued);
    EXPECT_EQ(pending.offer("a", "new"), Offer::Dropped);
    EXPECT_EQ(pending.offer("a", "0"), Offer::Merged);  // merging adds nothing
    EXPECT_EQ(pending.offer("b", "new"), Offer::Queued);
    // A sender at its bound takes over no cue of another's.
    EXPECT_EQ(pending.offer("a", "new"), Offer::Dropped);
    pending.take();
    EXPECT_EQ(pending.offer("a", "new"), Offer::Merged);

    PendingCues crowd;
    for (std::size_t i = 0; i < kCuesWaiting; ++i)
        ASSERT_EQ(crowd.offer("host" + std::to_string(i), "c" + std::to_string(i)), Offer::Queued);
    EXPECT_EQ(crowd.offer("another", "x"), Offer::Dropped);
    EXPECT_EQ(crowd.size(), kCuesWaiting);
}

TEST(OscCueQueue, FiresOnItsOwnThreadMergingWhatWaitsWhileOneFires) {
    logging::ScopedCapture capture;
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::vector<std::string> fired;
    {
        OscCueQueue queue([&](const std::string& id) {
            std::unique_lock lock(mutex);
            fired.push_back(id);
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
        queue.offer("a", "1");
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return fired.size() == 1; }));
        }
        // While cue 1 fires, a burst of it and of others waits.
        for (int i = 0; i < 500; ++i) queue.offer("a", "1");
        for (int i = 0; i < 40; ++i) queue.offer("a", "x" + std::to_string(i));
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return fired.size() == 1 + kCuesWaitingPerSender; }));
    }
    EXPECT_EQ(fired.size(), 1 + kCuesWaitingPerSender);
    EXPECT_EQ(fired[1], "1");
    EXPECT_EQ(capture.find(logging::Level::Warn, "OSC cue 'x15' dropped: too many cues waiting from a").size(), 1u);
    EXPECT_EQ(capture.find(logging::Level::Warn, "dropped").size(), 1u);  // the rest within 5 s only counted
}

// A flood of ids that name no cue, from more senders than the queue has places for, takes none of
// them: the honest sender's cue still waits and fires, and no drop is logged.
TEST(OscCueQueue, AnUnknownIdIsRefusedOnArrivalAndTakesNoPlace) {
    logging::ScopedCapture capture;
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::vector<std::string> fired;
    std::vector<std::string> asked;  // the ids `known` was asked about
    {
        OscCueQueue queue(
            [&](const std::string& id) {
                std::unique_lock lock(mutex);
                fired.push_back(id);
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
            },
            [&](std::string_view id) {
                std::lock_guard lock(mutex);
                asked.emplace_back(id);
                return id == "1" || id == "2";
            });
        // Cue 1 holds the thread, so whatever is queued from here on waits.
        ASSERT_EQ(queue.offer("honest", "1"), Offer::Queued);
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return fired.size() == 1; }));
        }
        const std::size_t senders = 40;
        for (std::size_t s = 0; s < senders; ++s) {
            for (std::size_t i = 0; i < kCuesWaitingPerSender + 4; ++i) {
                ASSERT_EQ(queue.offer("127.0.0." + std::to_string(10 + s), "x" + std::to_string(s * 100 + i)),
                          Offer::Unknown);
            }
        }
        EXPECT_EQ(queue.offer("honest", "2"), Offer::Queued);
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return fired.size() == 2; }));
    }
    EXPECT_EQ(fired, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(asked.size(), 2 + 40 * (kCuesWaitingPerSender + 4));
    EXPECT_TRUE(capture.find(logging::Level::Warn, "dropped").empty());
}

}  // namespace
}  // namespace lumavant::control

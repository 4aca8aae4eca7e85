/*
 * Checks how threads waiting on a channel or a oneshot learn that the other end has gone away.
 */
#include "util/channel.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "util/oneshot.h"

using lumavant::util::make_channel;
using lumavant::util::make_oneshot;
using lumavant::util::OneshotStatus;
using lumavant::util::WaitedSend;

TEST(Channel, WaitingSenderIsReleasedWhenReceiverCloses) {
    auto [sender, receiver] = make_channel<int>(1);
    int first = 1;
    // The falsy result stands for success: this item uses up the capacity of 1, so the next send
    // has to wait.
    ASSERT_FALSE(sender.try_send(first));
    std::atomic<int> outcome{-1};
    std::thread waiter([&, s = sender] {
        int second = 2;
        outcome = static_cast<int>(s.send(second));
    });
    // If this runs before the thread reaches send, the outcome is Closed as well; a sender that
    // was not released would hang the join.
    receiver.close();
    waiter.join();
    EXPECT_EQ(outcome, static_cast<int>(WaitedSend::Closed));
}

TEST(Oneshot, AnswerReachesRequesterOrIsDroppedSilently) {
    auto [sender, receiver] = make_oneshot<int>();
    EXPECT_TRUE(sender.send(7));
    EXPECT_EQ(receiver.wait(), 7);

    auto [late_sender, gone] = make_oneshot<int>();
    { auto abandoned = std::move(gone); }
    EXPECT_FALSE(late_sender.send(8));

    auto [dropped, waiting] = make_oneshot<int>();
    std::optional<int> out;
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(1), out), OneshotStatus::TimedOut);
    { auto unanswered = std::move(dropped); }
    // The 5 s are only an upper limit, since dropping the sender ends the wait.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(5), out), OneshotStatus::Closed);
}

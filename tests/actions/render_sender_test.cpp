/*
 * Checks how the shared actions reach the render loop: copying its sender, queueing a command
 * without waiting, and asking a question that carries a reply channel. The harness runs no render
 * thread, so a test either plays the loop itself by reading the receiver or leaves the channel
 * unread or full to provoke a failure. Each failure is told apart by its error text.
 */
#include "actions/render_sender.h"

#include <thread>

#include <gtest/gtest.h>

#include "actions/state_harness.h"

namespace lumavant::actions {
namespace {

using namespace std::chrono_literals;
using testing::StateHarness;

constexpr AskTexts kTexts{"refused: ", "dropped", "late"};

// Turns a missing sender into an error before asking; otherwise the lambda moves the reply end
// into the command, so whoever holds the command decides how the ask ends.
util::Result<engine::PlaybackSnapshot> ask_snapshot(StateHarness& h, std::chrono::milliseconds limit,
                                                    const AskTexts& texts = kTexts) {
    auto sender = render_sender(*h.state, "not started");
    if (!sender) return util::err(sender.error());
    return ask_render_loop<engine::PlaybackSnapshot>(
        *sender, [](auto reply) { return engine::cmd::GetPlaybackState{std::move(reply)}; }, limit, texts);
}

TEST(RenderSender, CopiesTheSenderOrNamesTheMissingLoop) {
    StateHarness h;
    EXPECT_TRUE(copy_render_sender(*h.state));
    StateHarness no_loop(false);
    EXPECT_FALSE(copy_render_sender(*no_loop.state));
    auto missing = render_sender(*no_loop.state, "not started");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "not started");

    h.fill_channel();
    auto queued = queue_render_command(*copy_render_sender(*h.state), engine::cmd::Play{}, "refused: ");
    ASSERT_FALSE(queued);
    EXPECT_EQ(queued.error(), "refused: no available capacity");
}

TEST(AskRenderLoop, AnswersWithTheReplyOrTheCallersTexts) {
    StateHarness h;
    std::thread loop([&] {
        for (int answered = 0; answered < 2;) {
            std::optional<engine::RenderCommand> command;
            if (h.receiver.try_receive(command) != util::ReceiveStatus::Received) {
                std::this_thread::yield();
                continue;
            }
            // std::get throws if the command is of another kind, so nothing else may be queued
            // while this thread reads.
            auto& ask = std::get<engine::cmd::GetPlaybackState>(*command);
            if (answered++ == 0) {
                engine::PlaybackSnapshot snapshot;
                snapshot.position_ms = 1234;
                ask.reply.send(std::move(snapshot));
            }  // the second reply is dropped unanswered
        }
    });
    auto answered = ask_snapshot(h, 5000ms);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->position_ms, 1234u);
    auto dropped = ask_snapshot(h, 5000ms);
    loop.join();
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error(), "dropped");

    // The thread has been joined, so the command stays queued with its reply end alive: the ask
    // runs into its 20 ms limit instead of reporting a dropped reply.
    auto late = ask_snapshot(h, 20ms);  // nobody answers
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "late");

    StateHarness full(true, 1);
    full.fill_channel();
    auto refused = ask_snapshot(full, 20ms);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refused: no available capacity");
    AskTexts waiting = kTexts;
    // With wait_for_room a full channel is no longer refused at once; the ask waits for space
    // until the limit and then names the busy loop.
    waiting.wait_for_room = true;
    auto busy = ask_snapshot(full, 20ms, waiting);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), std::string("refused: ") + engine::kRenderLoopBusy);
}

}  // namespace
}  // namespace lumavant::actions

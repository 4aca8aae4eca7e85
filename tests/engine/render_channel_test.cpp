/*
 * Checks how render commands travel from senders through a bounded channel into the render loop,
 * which takes them out when a frame runs. The tests fill the channel to its 256 places and run
 * frames by hand, so nothing is drained until a test asks for it. Blocking sends run on a second
 * thread that is joined before its result is read. Queries carry a oneshot reply; one that is
 * dropped unanswered makes the wait return nullopt.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "engine/render_command.h"
#include "engine/sequence_stage.h"
#include "loop_harness.h"
#include "util/channel.h"
#include "util/oneshot.h"

using namespace lumavant::engine;
using lumavant::engine::testing::LoopHarness;
using lumavant::util::make_oneshot;

namespace {

// Records the positions of the Seek commands it is handed, in order.
class SeekRecorder final : public SequenceStage {
public:
    void apply(RenderLoopState&, RenderCommand& command) override {
        // get_if yields null for every other command, so those pass unrecorded and the size of
        // seeks is not a count of all commands.
        if (auto* seek = std::get_if<cmd::Seek>(&command)) seeks.push_back(seek->position_ms);
    }
    void render(RenderLoopState&) override {}
    void emit_state(RenderLoopState&) override {}
    std::vector<std::uint64_t> seeks;
};

RenderCommand seek(std::uint64_t position) { return cmd::Seek{position}; }

}  // namespace

TEST(RenderChannel, TwoHundredFiftySeventhSendFailsAndDrainAppliesAllInOrder) {
    SeekRecorder recorder;
    LoopHarness loop(&recorder);
    // The position doubles as the send number, which lets the check after the drain prove order as
    // well as count.
    for (std::uint64_t i = 0; i < 256; ++i) ASSERT_TRUE(try_send_render_command(loop.sender(), seek(i)));
    RenderCommand extra = seek(999);
    lumavant::util::Status full = try_send_render_command(loop.sender(), extra);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "no available capacity");
    EXPECT_TRUE(std::holds_alternative<cmd::Seek>(extra));  // handed back

    // One frame has to empty the whole queue; a limit below 256 commands per frame would fail the
    // count.
    loop.frame();
    ASSERT_EQ(recorder.seeks.size(), 256u);
    for (std::uint64_t i = 0; i < 256; ++i) EXPECT_EQ(recorder.seeks[i], i);
    EXPECT_TRUE(try_send_render_command(loop.sender(), seek(1)));
}

TEST(RenderChannel, WaitingSendCompletesAfterNextDrain) {
    SeekRecorder recorder;
    LoopHarness loop(&recorder);
    for (std::uint64_t i = 0; i < 256; ++i) ASSERT_TRUE(try_send_render_command(loop.sender(), seek(i)));
    std::atomic<bool> done{false};
    lumavant::util::Status result;
    // The thread may reach its send before, during or after the drain. Each way 1000 comes last,
    // and the second frame picks it up if the first did not.
    std::thread waiter([&] {
        result = send_render_command(loop.sender(), seek(1000));
        done = true;
    });
    loop.frame();  // takes all 256 and makes room
    // The join orders the thread's write to the plain result before the reads below.
    waiter.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(result);
    loop.frame();
    ASSERT_EQ(recorder.seeks.size(), 257u);
    EXPECT_EQ(recorder.seeks.back(), 1000u);
}

TEST(RenderChannel, CancelledWaitingSendQueuesNothing) {
    SeekRecorder recorder;
    LoopHarness loop(&recorder);
    for (std::uint64_t i = 0; i < 256; ++i) ASSERT_TRUE(try_send_render_command(loop.sender(), seek(i)));
    std::stop_source stop;
    lumavant::util::Status result;
    std::thread waiter([&] { result = send_render_command(loop.sender(), seek(1000), stop.get_token()); });
    // The stop may arrive before the thread starts waiting. No frame runs until the join, so the
    // channel stays full and the send cannot succeed either way.
    stop.request_stop();
    waiter.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "send cancelled");
    loop.frames(2);
    EXPECT_EQ(recorder.seeks.size(), 256u);
}

TEST(RenderChannel, ClosedWhenReceiverIsGone) {
    auto [sender, receiver] = lumavant::util::make_channel<RenderCommand>(kRenderChannelCapacity);
    receiver.close();
    lumavant::util::Status now = try_send_render_command(sender, cmd::Play{});
    ASSERT_FALSE(now);
    EXPECT_EQ(now.error(), "channel closed");
    lumavant::util::Status waited = send_render_command(sender, cmd::Play{});
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "channel closed");
    EXPECT_FALSE(try_send_render_command(RenderSender{}, cmd::Play{}));
}

TEST(RenderChannel, LoopKeepsRunningWhenEverySenderIsGone) {
    LoopHarness loop;
    loop.start("a", std::nullopt);
    loop.loop.sender = RenderSender{};  // the last sender goes
    // A frame that still returns true shows that a channel without senders is not taken for a
    // shutdown.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(loop.frame());
    EXPECT_EQ(loop.state().frame_counter, 5u);
    EXPECT_EQ(loop.state().active_effects.size(), 1u);
}

TEST(RenderChannel, ShutdownAppliesEarlierCommandsAndDropsLaterOnes) {
    LoopHarness loop;
    loop.send(cmd::SetTargetFps{30});
    loop.send(cmd::Shutdown{});
    loop.send(cmd::SetTargetFps{120});
    auto [reply, answer] = make_oneshot<std::vector<ActiveEffectInfo>>();
    // The answering half moves into a command queued behind Shutdown, so nobody ever answers it.
    loop.send(cmd::GetActiveEffects{std::move(reply)});

    // False tells the caller to end the loop; the counter still at 0 shows that this frame stopped
    // before it was counted.
    EXPECT_FALSE(loop.frame());
    EXPECT_EQ(loop.state().target_fps, 30u);
    EXPECT_EQ(loop.state().frame_counter, 0u);
    loop.loop.state.reset();  // what the thread does when it ends
    EXPECT_EQ(answer.wait(), std::nullopt);
    EXPECT_EQ(try_send_render_command(loop.sender(), cmd::Play{}).error(), "channel closed");
}

TEST(RenderChannel, GetActiveEffectsAnswersEmptyListWithoutSlots) {
    LoopHarness loop;
    auto [reply, answer] = make_oneshot<std::vector<ActiveEffectInfo>>();
    loop.send(cmd::GetActiveEffects{std::move(reply)});
    loop.frame();
    std::optional<std::vector<ActiveEffectInfo>> infos = answer.wait();
    ASSERT_TRUE(infos);
    EXPECT_TRUE(infos->empty());
}

TEST(RenderChannel, SequenceCommandsWithoutSequencerCloseTheirReply) {
    LoopHarness loop;
    auto [reply, answer] = make_oneshot<PlaybackSnapshot>();
    loop.send(cmd::GetPlaybackState{std::move(reply)});
    loop.frame();
    EXPECT_EQ(answer.wait().has_value(), false);
}

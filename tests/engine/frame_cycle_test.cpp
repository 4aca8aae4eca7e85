/*
 * Drives the render loop one frame at a time on a fake clock and checks pacing, statistics,
 * slow-frame reports, the target rate and master brightness. A test queues commands or starts a
 * scripted slot, runs frames, then reads the loop state, recorded events or captured log lines.
 * Queued commands take effect when the next frame runs, so a check placed before it would see the
 * old state. The last test instead runs a real render thread and steers it with promises.
 */
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "engine/frame_stats.h"
#include "logging/capture.h"
#include "loop_harness.h"
#include "support/render_loop_stop.h"

using namespace lumavant::engine;
using namespace lumavant::engine::testing;
using lumavant::logging::Level;
using lumavant::logging::ScopedCapture;
using lumavant::model::LinRgba;
using lumavant::util::make_oneshot;
using lumavant::util::OneshotStatus;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

namespace {

// A whole-buffer slot whose render takes `work` of fake time.
ScriptedInstance* start_busy(LoopHarness& loop, const std::string& slot, std::function<Nanos()> work) {
    auto clock = loop.clock;
    return loop.start(slot, std::nullopt, [clock, work](const auto&, const auto&, auto) { clock->advance(work()); });
}

// One second over 60 is 16,666,666.67 ns; the loop keeps whole nanoseconds and deadlines are
// compared for equality, so the truncated value is needed here.
const Nanos kPeriod60 = nanoseconds(16'666'666);

}  // namespace

TEST(FrameCycle, IdleLoopStillReportsStatsNearTargetFps) {
    LoopHarness loop;
    auto sink = std::make_shared<RecordingPreviewSink>();
    loop.send(cmd::SetPreviewChannel{sink});
    // Sixty periods last 999,999,960 ns, just under a second, so reports do not fall exactly on
    // whole seconds. The extra 100 ms leaves room for the third one.
    loop.run_for(seconds(3) + milliseconds(100));
    auto stats = loop.events->named("render-stats");
    ASSERT_EQ(stats.size(), 3u);
    for (const auto& e : stats) {
        EXPECT_NEAR(*e.payload["fps"].get_f64(), 60.0, 1.0);
        EXPECT_EQ(e.payload["render_ms"].get_f64(), 0.0);
        EXPECT_EQ(e.payload["target_fps"].get_u64(), 60u);
    }
    EXPECT_EQ(loop.state().frame_counter, 0u);
    EXPECT_EQ(sink->count(), 0u);
}

TEST(FrameCycle, StatsAverageTheFrameTimeOfTheWindow) {
    ScopedCapture capture;
    LoopHarness loop;
    start_busy(loop, "a", [] { return milliseconds(5); });
    loop.run_for(seconds(2) + milliseconds(100));
    auto stats = loop.events->named("render-stats");
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[1].payload["render_ms"].get_f64(), 5.0);
    EXPECT_EQ(stats[1].payload["fps"].get_f64(), 60.0);
    auto perf = capture.find(Level::Debug, "[PERF]");
    ASSERT_EQ(perf.size(), 2u);
    EXPECT_EQ(perf[1].message,
              "[PERF] fps=60.0/60 frame=5.00ms | render=5.00 preview=0.00 output=0.00 | leds=60 artnet_uni=0 "
              "sacn_uni=0 udp=0");
}

TEST(FrameCycle, StatsPayloadTextKeepsItsMemberOrder) {
    WindowReport report;
    report.fps = 59.9;
    report.render_ms = 5.25;
    report.frame_ms = 5.254;
    EXPECT_EQ(render_stats_payload(report, 60), R"({"fps":59.9,"render_ms":5.25,"target_fps":60})");
}

TEST(FrameCycle, PacingSleepsThenSpinsTheLastTwoMilliseconds) {
    LoopHarness loop;
    Instant start = loop.clock->now();
    loop.frame();
    // The 16,666,666 ns budget less 2 ms gives 14,666,666 ns of sleep; spinning covers the rest up
    // to the deadline.
    EXPECT_EQ(loop.clock->slept(), kPeriod60 - milliseconds(2));
    EXPECT_EQ(loop.clock->now(), start + kPeriod60);
    EXPECT_EQ(loop.state().timing.deadline, start + 2 * kPeriod60);

    // A frame that leaves less than 2 ms only spins.
    start_busy(loop, "a", [] { return nanoseconds(15'000'000); });
    // Work of 15 ms leaves 1,666,666 ns, below the 2 ms kept for spinning, so the slept total must
    // not grow.
    Nanos slept = loop.clock->slept();
    loop.frame();
    EXPECT_EQ(loop.clock->slept(), slept);
    EXPECT_GE(loop.clock->now(), start + 2 * kPeriod60);
    EXPECT_LT(loop.clock->now(), start + 2 * kPeriod60 + std::chrono::microseconds(1));  // one spin step
}

TEST(FrameCycle, OverrunRebasesTheDeadlineWithoutCatchUp) {
    LoopHarness loop;
    // Four periods of work against a budget of one end three periods past the deadline. The next
    // deadline is one period after that end, so the lost frames are not made up in a burst.
    start_busy(loop, "a", [] { return 4 * nanoseconds(16'666'666); });
    loop.frame();
    Instant end_of_overrun = loop.clock->now();
    EXPECT_EQ(loop.state().timing.deadline, end_of_overrun + kPeriod60);
}

TEST(FrameCycle, ObserverSeesHowLateEachFrameBeganAndWhenItsOutputBegan) {
    struct Recorder final : FrameObserver {
        void frame_ran(const FrameMarks& marks) override { seen.push_back(marks); }
        std::vector<FrameMarks> seen;
    };
    auto recorder = std::make_shared<Recorder>();
    LoopHarness loop;
    loop.state().frame_observer = recorder;
    loop.frame();  // idle
    int frame = 0;
    // The variable frame counts renders of this slot, not loop frames. The idle frame ran before
    // the slot existed, so the second render is entry 2 of seen.
    start_busy(loop, "a", [&frame] { return ++frame == 2 ? 4 * kPeriod60 : milliseconds(5); });
    loop.frames(4);  // on time, an overrun of three periods, late by those, on time again

    ASSERT_EQ(recorder->seen.size(), 5u);
    // The overrun starts on time and ends 4 - 1 = 3 periods past its deadline, so the lateness
    // shows on the frame after it. That one begins 3 periods late, and the rebased deadline puts
    // the following frame back on time.
    const Nanos late[] = {Nanos(0), Nanos(0), Nanos(0), 3 * kPeriod60, Nanos(0)};
    const std::optional<Nanos> output[] = {std::nullopt, milliseconds(5), 4 * kPeriod60, milliseconds(5),
                                           milliseconds(5)};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(recorder->seen[i].start_lateness, late[i]) << i;
        EXPECT_EQ(recorder->seen[i].output_start, output[i]) << i;
    }
}

TEST(FrameCycle, JitterCountsOnlyFramesLongerThanOneAndAHalfPeriods) {
    struct Case {
        Nanos took;
        bool slow;
    };
    const Case cases[] = {
        {nanoseconds(24'999'999), false},  // exactly 1.5 periods of 16,666,666 ns
        {nanoseconds(25'000'000), true},
        {milliseconds(10), false},
    };
    for (const Case& c : cases) {
        ScopedCapture capture;
        LoopHarness loop;
        start_busy(loop, "a", [took = c.took] { return took; });
        loop.frame();
        EXPECT_EQ(loop.state().timing.slow_frames, c.slow ? 1u : 0u) << c.took.count();
        EXPECT_EQ(capture.contains(Level::Warn, "[JITTER] Frame"), c.slow);
    }
    // With tiny periods the halves show: 3 is above 1.5 × 1, while 3 equals 1.5 × 2 and the limit
    // itself does not count.
    EXPECT_TRUE(is_slow_frame(nanoseconds(3), nanoseconds(1)));
    EXPECT_FALSE(is_slow_frame(nanoseconds(3), nanoseconds(2)));
}

TEST(FrameCycle, JitterLinesAndFiveSecondSummary) {
    ScopedCapture capture;
    LoopHarness loop;
    int frame = 0;
    start_busy(loop, "a", [&frame] { return ++frame == 2 ? milliseconds(30) : Nanos(0); });
    loop.frames(2);
    auto lines = capture.find(Level::Warn, "[JITTER] Frame");
    ASSERT_EQ(lines.size(), 1u);
    // The gap is 0.00 although frame 1 waited out its period, so a frame's end is taken after
    // pacing. The budget of 16.666666 ms prints as 16.67.
    EXPECT_EQ(lines[0].message,
              "[JITTER] Frame 2 took 30.00ms (budget: 16.67ms, gap since last frame end: 0.00ms)");
    loop.run_for(seconds(5));
    auto summary = capture.find(Level::Warn, "slow frames in the last 5 seconds");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].message, "[JITTER] 1 slow frames in the last 5 seconds (>25.0ms)");

    // A quiet window writes no summary, and the window starts again.
    loop.run_for(seconds(6));
    EXPECT_EQ(capture.find(Level::Warn, "slow frames in the last 5 seconds").size(), 1u);
    EXPECT_EQ(loop.state().timing.slow_frames, 0u);
    EXPECT_LT(loop.clock->now() - loop.state().timing.slow_window_start, seconds(5));
}

TEST(FrameCycle, TargetFpsIsClampedAndLogged) {
    struct Case {
        std::uint32_t sent;
        std::uint32_t set;
    };
    // Both ends of the range 1 to 240 are covered. Raising 0 to 1 also keeps the period, one
    // second divided by the rate, from a division by zero; 240 gives 4,166,666 ns.
    for (Case c : {Case{0, 1}, Case{1000, 240}, Case{240, 240}, Case{30, 30}}) {
        ScopedCapture capture;
        LoopHarness loop;
        loop.send(cmd::SetTargetFps{c.sent});
        loop.frame();
        EXPECT_EQ(loop.state().target_fps, c.set);
        EXPECT_EQ(loop.state().timing.period, nanoseconds(1'000'000'000 / c.set));
        EXPECT_TRUE(capture.contains(Level::Info, fmt::format("Render loop target FPS: {}", c.set)));
    }
}

TEST(FrameCycle, NewRateAppliesFromTheNextDeadline) {
    LoopHarness loop;
    Instant start = loop.clock->now();
    loop.send(cmd::SetTargetFps{30});
    loop.frame();
    EXPECT_EQ(loop.clock->now(), start + kPeriod60);  // the deadline already set stays
    // The new period of 33,333,333 ns is added to the old deadline, so the change shows one frame
    // later.
    EXPECT_EQ(loop.state().timing.deadline, start + kPeriod60 + nanoseconds(33'333'333));
}

TEST(MasterBrightness, ClampedAndLogged) {
    struct Case {
        float sent;
        float set;
        const char* line;
    };
    const Case cases[] = {{-0.5f, 0.0f, "Master brightness: 0%"},
                          {2.0f, 1.0f, "Master brightness: 100%"},
                          {0.5f, 0.5f, "Master brightness: 50%"}};
    for (const Case& c : cases) {
        ScopedCapture capture;
        // Each case needs its own loop, because a loop holds back further brightness lines within
        // the logging interval.
        LoopHarness loop;
        loop.send(cmd::SetMasterBrightness{c.sent});
        loop.frame();
        EXPECT_EQ(loop.state().master_brightness, c.set);
        EXPECT_EQ(capture.find(Level::Info, "Master brightness").at(0).message, c.line);
    }
}

// A client that sets the brightness 20,000 times leaves one line, then one with a count per 5 s.
TEST(MasterBrightness, AFloodOfChangesIsLoggedOncePerInterval) {
    ScopedCapture capture;
    LoopHarness loop;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 20000; ++i) {
        loop.send(cmd::SetMasterBrightness{static_cast<float>(i % 100) / 100.0f});
        // At most 200 commands wait at a time, which makes 100 frames. The last one follows i =
        // 19,999, whose value 99 / 100 is the final brightness.
        if (i % 200 == 199) loop.frame();
    }
    const auto intervals = 1 + (std::chrono::steady_clock::now() - began) / seconds(5);
    EXPECT_EQ(loop.state().master_brightness, 0.99f);
    const auto lines = capture.find(Level::Info, "Master brightness");
    ASSERT_GE(lines.size(), 1u);
    EXPECT_LE(static_cast<long>(lines.size()), intervals);
    EXPECT_EQ(lines[0].message, "Master brightness: 0%");
}

TEST(MasterBrightness, ScalesColourAndWhiteOnly) {
    struct Case {
        float brightness;
        LinRgba in;
        LinRgba out;
    };
    // Values are r, g, b, a, w, ct. At 0.9, red 2.0 becomes 1.8 and is clamped to 1, and green
    // -0.9 is raised to 0; alpha and ct pass through. At exactly 1.0 nothing is scaled or clamped,
    // so 1.5 stays.
    const Case cases[] = {
        {0.5f, {1.0f, 0.4f, 0.0f, 0.8f, 0.6f, 0.3f}, {0.5f, 0.2f, 0.0f, 0.8f, 0.3f, 0.3f}},
        {1.0f, {1.5f, 0.4f, 0.0f, 0.8f, 0.6f, 0.3f}, {1.5f, 0.4f, 0.0f, 0.8f, 0.6f, 0.3f}},  // untouched
        {0.9f, {2.0f, -1.0f, 0.5f, 1.0f, 3.0f, 0.5f}, {1.0f, 0.0f, 0.45f, 1.0f, 1.0f, 0.5f}},
        {0.0f, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.7f}, {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.7f}},
    };
    for (const Case& c : cases) {
        std::vector<LinRgba> pixels{c.in};
        apply_master_brightness(pixels, c.brightness);
        EXPECT_EQ(pixels[0], c.out) << c.brightness;
    }
}

TEST(MasterBrightness, AppliedBeforeThePreview) {
    LoopHarness loop;
    auto sink = std::make_shared<RecordingPreviewSink>();
    loop.send(cmd::SetPreviewChannel{sink});
    loop.send(cmd::SetMasterBrightness{0.5f});
    loop.start("a", std::nullopt, fill_with(LinRgba::opaque(1, 1, 1)));
    loop.frame();
    ASSERT_EQ(sink->count(), 1u);
    // Half of 255 is 127.5, sent as 127; pixels taken before scaling would give 255.
    EXPECT_EQ(sink->messages[0][16], 127);
}

TEST(FrameCycle, LoadedStoppedSequenceWithoutEffectsSendsClearFrames) {
    LoopHarness loop;
    // A loaded sequence makes these frames count even with nothing to draw, unlike the idle loop
    // above. The pixel set by hand shows that the buffer is cleared.
    loop.state().sequence.emplace();
    loop.state().pixels[0] = LinRgba::opaque(1, 1, 1);
    loop.frames(2);
    EXPECT_EQ(loop.state().frame_counter, 2u);
    EXPECT_EQ(loop.state().pixels[0], LinRgba{});
}

// The one real-time test: a real render thread and a frame held inside an effect's render.
TEST(RenderLoopThread, ChannelFillsWhileAFrameRunsAndRecovers) {
    auto events = std::make_shared<RecordingEventSink>();
    auto started = start_render_loop(RenderLoopOptions{events, nullptr, nullptr});
    ASSERT_TRUE(started);
    RenderSender sender = *started;

    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    auto instance = std::make_unique<ScriptedInstance>([&, released](const auto&, const auto&, auto) {
        // Only the first render blocks. A second set_value on the same promise would throw, so
        // later renders must skip this part.
        if (first) {
            first = false;
            entered.set_value();
            released.wait();
        }
    });
    ASSERT_TRUE(try_send_render_command(sender, cmd::StartEffect{"hold", "test", std::nullopt, std::move(instance), {}}));
    // Once the render has begun, StartEffect has left the channel, so all 256 places are free for
    // the loop below.
    entered.get_future().wait();  // the render thread is now inside a frame

    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(try_send_render_command(
            sender, cmd::SetParameter{"hold", "n", lumavant::model::ParameterValue::integer(i)}));
    }
    // The 257th command is refused at once rather than waiting, since the thread that would make
    // room is held.
    lumavant::util::Status extra = try_send_render_command(sender, cmd::SetTargetFps{120});
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.error(), "no available capacity");
    release.set_value();

    auto [reply, answer] = make_oneshot<std::vector<ActiveEffectInfo>>();
    // The thread has only just been released and the channel may still be full, so this does not
    // use the try form.
    ASSERT_TRUE(send_render_command(sender, cmd::GetActiveEffects{std::move(reply)}));
    std::optional<std::vector<ActiveEffectInfo>> infos;
    ASSERT_EQ(answer.wait_for(seconds(30), infos), OneshotStatus::Ready);
    ASSERT_EQ(infos->size(), 1u);
    EXPECT_EQ(*(*infos)[0].parameters.at("n").as_integer(), 255);

    // The thread releases its receiver when it ends; every send then fails as closed.
    ASSERT_TRUE(lumavant::testing::stop_render_loop(sender));
    EXPECT_EQ(try_send_render_command(sender, cmd::Play{}).error(), "channel closed");
}

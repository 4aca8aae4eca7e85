#include <gtest/gtest.h>

#include "engine/preview.h"
#include "logging/capture.h"
#include "loop_harness.h"

using namespace lumavant::engine;
using lumavant::engine::testing::LoopHarness;
using lumavant::engine::testing::RecordingPreviewSink;
using lumavant::model::LinRgba;

TEST(PreviewFrame, HeaderAndSizeOfTwoLedFrame) {
    std::vector<LinRgba> pixels{LinRgba::opaque(1, 0, 0), LinRgba::opaque(0, 0, 1)};
    std::vector<std::uint8_t> frame = encode_preview_frame(pixels, 0x0102030405060708ull);
    ASSERT_EQ(frame.size(), 22u);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 16),
              (std::vector<std::uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 16, frame.end()),
              (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 255}));
    EXPECT_EQ(encode_preview_frame({}, 0).size(), 16u);
}

TEST(PreviewFrame, LedColours) {
    struct Case {
        LinRgba pixel;
        std::array<std::uint8_t, 3> bytes;
    };
    const Case cases[] = {
        {{1.0f, 0.5f, 0.0f, 1.0f, 0.0f, 0.5f}, {255, 127, 0}},   // 127.5 truncated
        {{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f}, {255, 153, 51}},  // warm white
        {{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f}, {229, 242, 255}}, // cold white
        {{1.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.5f}, {127, 127, 127}},
        {{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}, {255, 255, 255}}, // white added, limited to 1
        {{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 7.0f}, {229, 242, 255}}, // ct clamped
        {{0.5f, 0.5f, 0.5f, 1.0f, -1.0f, 0.0f}, {127, 127, 127}},// no white
        {{-1.0f, 2.0f, NAN, 1.0f, 0.0f, 0.5f}, {0, 255, 0}},
        {{}, {0, 0, 0}},                                          // the clear pixel
    };
    for (const Case& c : cases) {
        EXPECT_EQ(preview_led_bytes(c.pixel), c.bytes) << c.pixel.r << " " << c.pixel.w << " " << c.pixel.ct;
    }
}

TEST(PreviewInterval, AutomaticTiersAndManualLimits) {
    struct Tier {
        std::size_t leds;
        std::uint8_t interval;
    };
    for (Tier t : {Tier{60, 1}, Tier{30'000, 1}, Tier{30'001, 2}, Tier{150'000, 2}, Tier{150'001, 4}}) {
        EXPECT_EQ(automatic_preview_interval(t.leds), t.interval) << t.leds;
    }
    EXPECT_EQ(manual_preview_interval(0), 1);
    EXPECT_EQ(manual_preview_interval(7), 7);
    EXPECT_EQ(manual_preview_interval(60), 60);
    EXPECT_EQ(manual_preview_interval(200), 60);
}

TEST(PreviewStage, SixtyLedsBeforeAnyRoutingAndEveryFrameWithAutomaticInterval) {
    LoopHarness loop;
    auto sink = std::make_shared<RecordingPreviewSink>();
    loop.send(cmd::SetPreviewChannel{sink});
    loop.start("a", std::nullopt, lumavant::engine::testing::fill_with(LinRgba::opaque(1, 1, 1)));
    loop.frames(3);
    ASSERT_EQ(sink->count(), 3u);
    EXPECT_EQ(sink->messages[0].size(), 16u + 3 * 60);
    EXPECT_EQ(sink->messages[0][16], 255);
}

TEST(PreviewStage, IdleFramesSendNothingAndCounterStandsStill) {
    LoopHarness loop;
    auto sink = std::make_shared<RecordingPreviewSink>();
    loop.send(cmd::SetPreviewChannel{sink});
    loop.frames(5);
    EXPECT_EQ(sink->count(), 0u);
    EXPECT_EQ(loop.state().preview_counter, 0);
}

TEST(PreviewStage, ManualIntervalAndResubscription) {
    LoopHarness loop;
    auto sink = std::make_shared<RecordingPreviewSink>();
    loop.start("a", std::nullopt);
    loop.send(cmd::SetPreviewChannel{sink});
    loop.send(cmd::SetPreviewInterval{3});
    loop.frames(9);
    EXPECT_EQ(sink->count(), 3u);

    // A new subscription goes back to the automatic interval.
    auto second = std::make_shared<RecordingPreviewSink>();
    loop.send(cmd::SetPreviewChannel{second});
    loop.frames(4);
    EXPECT_EQ(second->count(), 4u);
    EXPECT_EQ(sink->count(), 3u);
    EXPECT_FALSE(loop.state().preview_interval_manual);
}

TEST(PreviewStage, CounterClimbsToLimitWithoutChannelThenRestartsAtSubscription) {
    LoopHarness loop;
    loop.start("a", std::nullopt);
    loop.send(cmd::SetPreviewInterval{10});
    loop.frames(300);
    EXPECT_EQ(loop.state().preview_counter, 255);
    auto sink = std::make_shared<RecordingPreviewSink>();
    loop.send(cmd::SetPreviewChannel{sink});
    loop.send(cmd::SetPreviewInterval{10});  // manual again after the subscription
    loop.frames(9);
    EXPECT_EQ(sink->count(), 0u);
    loop.frame();
    EXPECT_EQ(sink->count(), 1u);
}

TEST(PreviewStage, TimeIsAgeOfFirstStartedSlot) {
    LoopHarness loop;
    auto sink = std::make_shared<RecordingPreviewSink>();
    loop.send(cmd::SetPreviewChannel{sink});
    loop.start("b-first", std::vector<std::string>{"x"});
    loop.frame();
    loop.clock->advance(std::chrono::milliseconds(500));
    loop.start("a-second", std::vector<std::string>{"y"});
    loop.frame();
    auto time_of = [](const std::vector<std::uint8_t>& frame) {
        std::uint64_t t = 0;
        for (int i = 0; i < 8; ++i) t |= static_cast<std::uint64_t>(frame[8 + i]) << (8 * i);
        return t;
    };
    ASSERT_EQ(sink->count(), 2u);
    std::uint64_t first_age = time_of(sink->messages[1]);
    // The first slot is at least 500 ms plus one frame old; the second one would be ~0.
    EXPECT_GE(first_age, 516u);
    EXPECT_LT(first_age, 600u);
}

TEST(PreviewStage, FailingSendStopsStreamWithWarning) {
    lumavant::logging::ScopedCapture capture;
    LoopHarness loop;
    auto sink = std::make_shared<RecordingPreviewSink>();
    sink->fail_with = "socket gone";
    loop.start("a", std::nullopt);
    loop.send(cmd::SetPreviewChannel{sink});
    loop.frames(3);
    EXPECT_EQ(loop.state().preview_channel, nullptr);
    auto warnings = capture.find(lumavant::logging::Level::Warn, "Preview channel send failed");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "Preview channel send failed (socket gone); stopping preview stream");
    EXPECT_EQ(warnings[0].target, "lumavant_studio_lib::engine::render_loop");
    EXPECT_EQ(loop.state().frame_counter, 3u);  // the frames went on
}

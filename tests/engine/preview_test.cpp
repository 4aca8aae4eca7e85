/*
 * Checks the preview stream from the bytes of one LED up to the render loop stage that sends whole
 * frames. The frame tests compare encode_preview_frame with fixed bytes and with a plain scalar
 * encoder kept here, which must match it byte for byte. The stage tests drive a LoopHarness: they
 * set a channel, start effects, run frames and then look at what the sink received and at the
 * loop's state. The order of commands matters there, because a new channel puts the interval back
 * to automatic.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <vector>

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
    // After the leading 1, 0, 0, 0 come the LED count and the time, both with the lowest byte
    // first. The eight bytes of the time all differ, so a swapped pair would show.
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 16),
              (std::vector<std::uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 16, frame.end()),
              (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 255}));
    // A frame without LEDs is still a full header, not an empty buffer.
    EXPECT_EQ(encode_preview_frame({}, 0).size(), 16u);
}

TEST(PreviewFrame, RoomBeforeTheFrameIsLeftZero) {
    std::vector<LinRgba> pixels{LinRgba::opaque(1, 0, 0), LinRgba::opaque(0, 1, 0), LinRgba::opaque(0, 0, 1)};
    const std::vector<std::uint8_t> frame = encode_preview_frame(pixels, 77);
    const std::vector<std::uint8_t> roomy = encode_preview_frame(pixels, 77, 4);
    // The room is added in front of the frame and is not part of it: the header and the LEDs only
    // move back by four bytes.
    ASSERT_EQ(roomy.size(), frame.size() + 4);
    EXPECT_EQ(std::vector<std::uint8_t>(roomy.begin(), roomy.begin() + 4), std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(std::vector<std::uint8_t>(roomy.begin() + 4, roomy.end()), frame);
}

TEST(PreviewFrame, LedColours) {
    struct Case {
        LinRgba pixel;
        std::array<std::uint8_t, 3> bytes;
    };
    // The fields are r, g, b, a, w, ct. Full white at ct 0 adds (1, 0.6, 0.2), so the bytes are
    // 255, 153, 51; at ct 1 it adds (0.9, 0.95, 1), and 229.5 and 242.25 are cut to 229 and 242.
    // Alpha scales colour and white alike. A NaN channel becomes 0 without touching its
    // neighbours.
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
    // The limits belong to the lower tier: 30,000 LEDs still go out every frame, and one more
    // makes it every second frame.
    for (Tier t : {Tier{60, 1}, Tier{30'000, 1}, Tier{30'001, 2}, Tier{150'000, 2}, Tier{150'001, 4}}) {
        EXPECT_EQ(automatic_preview_interval(t.leds), t.interval) << t.leds;
    }
    // Manual values are held to 1..60, so 0 becomes every frame instead of a zero interval.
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
    // With no routing the frame has 60 LEDs, which is 16 + 180 = 196 bytes. Byte 16 is the red of
    // the first LED.
    EXPECT_EQ(sink->messages[0].size(), 16u + 3 * 60);
    EXPECT_EQ(sink->messages[0][16], 255);
}

// A sink that writes its own prefix into the room the stage leaves, keeps a copy of the message and
// where its bytes lie, then scribbles over it and lets it go, as a peer's send queue does once the
// frame is written.
class PrefixingSink final : public PreviewSink {
public:
    // An error here makes the test fail if the stage ignores room_before and sends a plain frame.
    lumavant::util::Status send(std::vector<std::uint8_t>) override {
        return lumavant::util::err("the frame should come with room");
    }
    std::size_t room_before() const override { return 3; }
    // The message is taken by value, so its buffer is let go when this returns. The copy must be
    // made before the scribble, and the scribble covers the whole message so that any byte the
    // next frame fails to rewrite shows up as 0xCD.
    lumavant::util::Status send_with_room(lumavant::util::PooledBuffer message) override {
        std::fill_n(message.data(), 3, std::uint8_t{0xAB});
        storage.push_back(message.data());
        messages.emplace_back(message.data(), message.data() + message.size());
        std::fill_n(message.data(), message.size(), std::uint8_t{0xCD});
        return {};
    }
    // Addresses kept only to be compared with each other; the buffers behind them are let go, so
    // they must not be read through.
    std::vector<const std::uint8_t*> storage;
    std::vector<std::vector<std::uint8_t>> messages;
};

TEST(PreviewStage, AFrameLeavesTheRoomItsSinkAsksForInTheBufferTheSinkLetGo) {
    LoopHarness loop;
    auto sink = std::make_shared<PrefixingSink>();
    loop.send(cmd::SetPreviewChannel{sink});
    loop.start("a", std::nullopt, lumavant::engine::testing::fill_with(LinRgba::opaque(1, 0, 0)));
    loop.frames(3);
    ASSERT_EQ(sink->messages.size(), 3u);
    const std::vector<std::uint8_t>& m = sink->messages[0];
    ASSERT_EQ(m.size(), 3u + 16u + 3 * 60);
    // Three prefix bytes, then the frame's own header starting with 1, 0.
    EXPECT_EQ((std::vector<std::uint8_t>(m.begin(), m.begin() + 5)), (std::vector<std::uint8_t>{0xAB, 0xAB, 0xAB, 1, 0}));
    EXPECT_EQ(m[3 + 16], 255);

    const std::vector<LinRgba> red(60, LinRgba::opaque(1, 0, 0));
    for (const auto& message : sink->messages) {
        const std::vector<std::uint8_t> frame(message.begin() + 3, message.end());
        std::uint64_t time_ms = 0;
        // The time is read back from bytes 8 to 15 of the frame, so the expected frame can be
        // built without knowing the clock. This test therefore checks the rest of the frame, not
        // the time itself.
        for (int i = 0; i < 8; ++i) time_ms |= static_cast<std::uint64_t>(frame[8 + i]) << (8 * i);
        EXPECT_EQ(frame, encode_preview_frame(red, time_ms));  // header and LEDs rewritten over the scribble
    }
    // Equal addresses show that one buffer served all three frames and that none was allocated
    // anew for each.
    EXPECT_EQ(sink->storage[1], sink->storage[0]);
    EXPECT_EQ(sink->storage[2], sink->storage[0]);

    // Without a channel no buffers are kept.
    loop.send(cmd::SetPreviewChannel{nullptr});
    loop.frame();
    EXPECT_EQ(loop.state().preview_buffers, nullptr);
}

TEST(PreviewStage, IdleFramesSendNothingAndCounterStandsStill) {
    LoopHarness loop;
    auto sink = std::make_shared<RecordingPreviewSink>();
    loop.send(cmd::SetPreviewChannel{sink});
    loop.frames(5);
    EXPECT_EQ(sink->count(), 0u);
    // If idle frames were counted, the first send after a start would depend on how long the loop
    // had been idle.
    EXPECT_EQ(loop.state().preview_counter, 0);
}

TEST(PreviewStage, ManualIntervalAndResubscription) {
    LoopHarness loop;
    auto sink = std::make_shared<RecordingPreviewSink>();
    loop.start("a", std::nullopt);
    loop.send(cmd::SetPreviewChannel{sink});
    // Sent after the channel, since subscribing would put the interval back to automatic.
    loop.send(cmd::SetPreviewInterval{3});
    loop.frames(9);
    // Nine frames at an interval of 3 make three messages.
    EXPECT_EQ(sink->count(), 3u);

    // A new subscription goes back to the automatic interval.
    auto second = std::make_shared<RecordingPreviewSink>();
    loop.send(cmd::SetPreviewChannel{second});
    loop.frames(4);
    EXPECT_EQ(second->count(), 4u);
    // The first sink keeps its three messages: a new channel replaces the old one and does not
    // join it.
    EXPECT_EQ(sink->count(), 3u);
    EXPECT_FALSE(loop.state().preview_interval_manual);
}

TEST(PreviewStage, CounterClimbsToLimitWithoutChannelThenRestartsAtSubscription) {
    LoopHarness loop;
    loop.start("a", std::nullopt);
    loop.send(cmd::SetPreviewInterval{10});
    loop.frames(300);
    // The counter stops at 255 after 300 frames; one that wrapped at 256 would stand at 44.
    EXPECT_EQ(loop.state().preview_counter, 255);
    auto sink = std::make_shared<RecordingPreviewSink>();
    loop.send(cmd::SetPreviewChannel{sink});
    loop.send(cmd::SetPreviewInterval{10});  // manual again after the subscription
    // The subscription starts the count again, so nine frames send nothing and the tenth does.
    // With the count left at 255, already past 10, the first frame would have been sent at once.
    loop.frames(9);
    EXPECT_EQ(sink->count(), 0u);
    loop.frame();
    EXPECT_EQ(sink->count(), 1u);
}

TEST(PreviewStage, TimeIsAgeOfFirstStartedSlot) {
    LoopHarness loop;
    auto sink = std::make_shared<RecordingPreviewSink>();
    loop.send(cmd::SetPreviewChannel{sink});
    // The name sorts after that of the second slot, so choosing by name instead of by start would
    // pick the wrong age.
    loop.start("b-first", std::vector<std::string>{"x"});
    loop.frame();
    loop.clock->advance(std::chrono::milliseconds(500));
    loop.start("a-second", std::vector<std::string>{"y"});
    loop.frame();
    auto time_of = [](const std::vector<std::uint8_t>& frame) {
        std::uint64_t t = 0;
        // Bytes 8 to 15 of the header hold the time, lowest byte first.
        for (int i = 0; i < 8; ++i) t |= static_cast<std::uint64_t>(frame[8 + i]) << (8 * i);
        return t;
    };
    ASSERT_EQ(sink->count(), 2u);
    std::uint64_t first_age = time_of(sink->messages[1]);
    // The first slot is at least 500 ms plus one frame old; the second one would be ~0.
    EXPECT_GE(first_age, 516u);
    // The upper bound leaves some slack for frame times while still ruling out an age that counts
    // the 500 ms twice.
    EXPECT_LT(first_age, 600u);
}

TEST(PreviewStage, FailingSendStopsStreamWithWarning) {
    lumavant::logging::ScopedCapture capture;
    LoopHarness loop;
    auto sink = std::make_shared<RecordingPreviewSink>();
    // Makes every send of this sink fail with the given text, which should turn up in the warning.
    sink->fail_with = "socket gone";
    loop.start("a", std::nullopt);
    loop.send(cmd::SetPreviewChannel{sink});
    loop.frames(3);
    EXPECT_EQ(loop.state().preview_channel, nullptr);
    auto warnings = capture.find(lumavant::logging::Level::Warn, "Preview channel send failed");
    // Three frames ran but there is one warning: the first failure drops the channel, so the later
    // frames have nothing to send to.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "Preview channel send failed (socket gone); stopping preview stream");
    EXPECT_EQ(warnings[0].target, "lumavant_studio_lib::engine::render_loop");
    EXPECT_EQ(loop.state().frame_counter, 3u);  // the frames went on
}

namespace {

// The colour of one LED written out plainly, one component and one comparison at a time.
std::uint8_t plain_byte(float value) {
    float clamped = value;
    if (clamped < 0.0f) clamped = 0.0f;
    if (clamped > 1.0f) clamped = 1.0f;
    if (std::isnan(clamped)) clamped = 0.0f;
    return static_cast<std::uint8_t>(clamped * 255.0f);
}

std::array<std::uint8_t, 3> plain_led_bytes(const LinRgba& p) {
    float r = p.r * p.a;
    float g = p.g * p.a;
    float b = p.b * p.a;
    // False for a NaN as well as for zero and negatives, so such a w adds no white and ct is not
    // looked at.
    if (p.w > 0.0f) {
        // A NaN ct passes both limits and makes all three sums NaN, which plain_byte turns into
        // black.
        float f = p.ct;
        if (f < 0.0f) f = 0.0f;
        if (f > 1.0f) f = 1.0f;
        // The grouping matters: a * w is multiplied first and then applied to the tint. Another
        // order can round differently, and near a byte boundary the truncation would turn that
        // into a different byte.
        float k = p.a * p.w;
        // Mixes the cold and the warm tint by f. At f = 0.5 full white adds 0.95 to red, 0.775 to
        // green and 0.6 to blue.
        r = r + k * (0.9f * f + (1.0f - f));
        g = g + k * (0.95f * f + 0.6f * (1.0f - f));
        b = b + k * (f + 0.2f * (1.0f - f));
        if (r > 1.0f) r = 1.0f;
        if (g > 1.0f) g = 1.0f;
        if (b > 1.0f) b = 1.0f;
    }
    return {plain_byte(r), plain_byte(g), plain_byte(b)};
}

std::vector<std::uint8_t> plain_frame(const std::vector<LinRgba>& pixels, std::uint64_t time_ms) {
    std::vector<std::uint8_t> frame{1, 0, 0, 0};
    // Shifting instead of copying memory puts the lowest byte first on any machine: 60 LEDs become
    // 60, 0, 0, 0.
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(pixels.size() >> (8 * i)));
    for (int i = 0; i < 8; ++i) frame.push_back(static_cast<std::uint8_t>(time_ms >> (8 * i)));
    for (const LinRgba& p : pixels) {
        auto rgb = plain_led_bytes(p);
        frame.insert(frame.end(), rgb.begin(), rgb.end());
    }
    return frame;
}

// Zeros, denormals, NaNs, infinities, the largest floats, negatives, values above 1, the tints'
// constants, and every k / 255 and (k + 0.5) / 255 with its neighbours on both sides.
std::vector<float> special_floats() {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float denorm = std::numeric_limits<float>::denorm_min();
    const float least_normal = std::numeric_limits<float>::min();
    const float largest = std::numeric_limits<float>::max();
    std::vector<float> values{0.0f,  -0.0f, denorm, -denorm, least_normal, -least_normal, least_normal - denorm,
                              nan,   -nan,  inf,    -inf,    largest,      -largest,      1.0f,
                              2.0f,  1.5f,  -1.0f,  -0.5f,   0.6f,         0.9f,          0.95f,
                              0.2f,  1e-30f, -1e-30f, 1e30f, -1e30f,       7.0f,          255.0f};
    values.push_back(std::nextafter(1.0f, 2.0f));
    values.push_back(std::nextafter(1.0f, 0.0f));
    // Truncation changes the byte close to k / 255, so a value and its two neighbours show any
    // difference in rounding. The loop runs on to 256 to include values just above 1, which must
    // be limited to 255.
    for (int k = 0; k <= 256; ++k) {
        for (float v : {static_cast<float>(k) / 255.0f, (static_cast<float>(k) + 0.5f) / 255.0f}) {
            values.push_back(v);
            values.push_back(std::nextafter(v, inf));
            values.push_back(std::nextafter(v, -inf));
        }
    }
    return values;
}

// The ASSERT macros return from this function only, so after a mismatch the calling test goes on
// with its next frame.
void expect_same_frame(const std::vector<LinRgba>& pixels, const char* what) {
    // The bytes of the constant all differ, and adding the length gives frames of different
    // lengths different times.
    const std::uint64_t time_ms = 0x1122334455667788ull + pixels.size();
    const std::vector<std::uint8_t> frame = encode_preview_frame(pixels, time_ms);
    const std::vector<std::uint8_t> plain = plain_frame(pixels, time_ms);
    // Has to come before the loop, which reads both frames by index and would run past the end of
    // a short one.
    ASSERT_EQ(frame.size(), plain.size()) << what;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const LinRgba& p = pixels[i];
        // Three bytes for each LED after the header: LED 2 starts at 16 + 6 = 22.
        const std::size_t at = kPreviewHeaderBytes + 3 * i;
        ASSERT_TRUE(std::equal(plain.begin() + static_cast<std::ptrdiff_t>(at),
                               plain.begin() + static_cast<std::ptrdiff_t>(at + 3),
                               frame.begin() + static_cast<std::ptrdiff_t>(at)))
            << what << ": LED " << i << " of " << pixels.size() << " (" << p.r << ", " << p.g << ", " << p.b
            << ", a " << p.a << ", w " << p.w << ", ct " << p.ct << ")";
        // The function for a single LED must agree with the encoder for whole frames, since both
        // are compared with the same plain form.
        ASSERT_EQ(preview_led_bytes(p), plain_led_bytes(p)) << what << ": LED " << i;
    }
    // The LED bytes have matched by now, so a difference here can only lie in the header.
    ASSERT_EQ(frame, plain) << what << ": header";
}

}  // namespace

TEST(PreviewFrame, EveryComponentSweptThroughSpecialValuesMatchesPlainForm) {
    const std::vector<float> specials = special_floats();
    // Each component takes every special value in turn, the others those of a few base pixels;
    // the frames are of every length from 1 to 40 so each LED lands at every place of a run.
    const LinRgba bases[] = {LinRgba::opaque(0.5f, 0.25f, 1.0f), {0.3f, 0.7f, 0.1f, 0.8f, 0.6f, 0.3f},
                             {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.5f, 0.4f, 1.0f}};
    float LinRgba::*const components[] = {&LinRgba::r, &LinRgba::g, &LinRgba::b,
                                          &LinRgba::a, &LinRgba::w, &LinRgba::ct};
    // Carried on across components and bases, not reset, so that a given special value meets
    // different lengths and places.
    std::size_t length = 1;
    for (const LinRgba& base : bases) {
        for (float LinRgba::*component : components) {
            std::vector<LinRgba> pixels;
            for (float v : specials) {
                LinRgba p = base;
                p.*component = v;
                pixels.push_back(p);
                if (pixels.size() == length) {
                    expect_same_frame(pixels, "swept");
                    pixels.clear();
                    // Counts 1 to 40 and back to 1: 39 gives 40, and 40 % 40 + 1 gives 1.
                    length = length % 40 + 1;
                }
            }
            // Compares the LEDs left over when the specials end in the middle of a frame. If none
            // are left, this checks a frame with only a header.
            expect_same_frame(pixels, "swept rest");
        }
    }
}

TEST(PreviewFrame, RandomSpecialPixelsOfEveryLengthMatchPlainForm) {
    const std::vector<float> specials = special_floats();
    // The fixed seed repeats the same pixels on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<std::size_t> pick(0, specials.size() - 1);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto any = [&] { return specials[pick(random)]; };
    // Runs without white, runs with white on every LED, and both mixed, at lengths 0..40.
    for (int round = 0; round < 60; ++round) {
        for (std::size_t length = 0; length <= 40; ++length) {
            for (int mode = 0; mode < 3; ++mode) {
                std::vector<LinRgba> pixels(length);
                for (LinRgba& p : pixels) {
                    p = {any(), any(), any(), any(), any(), any()};
                    // Turns positive whites negative; zeros, negatives and NaNs stay, as they add
                    // no white anyway.
                    if (mode == 0 && p.w > 0.0f) p.w = -p.w;
                    // Written as !(w > 0) so that a NaN is replaced too, which w <= 0 would miss.
                    // The added 0.001 keeps the new value above zero, because unit can return
                    // exactly 0.
                    if (mode == 1 && !(p.w > 0.0f)) p.w = unit(random) + 0.001f;
                    // Even rounds use ordinary alphas, about half of them exactly 1, because a NaN
                    // alpha blackens the whole LED and would hide what the other components do.
                    // Odd rounds keep the special alphas.
                    if (round % 2 == 0) p.a = unit(random) < 0.5f ? 1.0f : unit(random);
                }
                expect_same_frame(pixels, mode == 0 ? "no white" : mode == 1 ? "white" : "mixed");
            }
        }
    }
}

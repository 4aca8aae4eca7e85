/*
 * Runs the render loop with a few fixed outputs and checks the "dmx-monitor" events that show the
 * channel bytes of one selected output. SetDmxMonitor picks the output by index, or switches the
 * monitor off with nullopt; while an effect renders, each fourth frame then emits one event. The
 * harness collects events across frames, so the tests clear them before the frames they want to
 * judge. The last test skips the loop and checks the payload text directly.
 */
#include <gtest/gtest.h>

#include "engine/dmx_monitor.h"
#include "loop_harness.h"
#include "routing_fixture.h"

using namespace lumavant::engine;
using namespace lumavant::engine::testing;
using lumavant::model::LinRgba;

namespace {

// Two Art-Net universes and one sACN universe over 240 red LEDs; one UDP device of 200 LEDs
// (600 channel bytes) when `with_udp`.
void install_outputs(RenderLoopState& state, bool with_udp = false) {
    // The lists are separate, so the order of these pushes does not set the monitor index. The
    // index counts through Art-Net first, then UDP, then sACN, as the cases in PayloadByIndex
    // show.
    state.output.artnet_outputs.push_back(output_with("10.0.0.5:6454", 0, slices(rgb_slice("a", 0, 100))));
    state.output.artnet_outputs.push_back(output_with("10.0.0.5:6454", 1, slices(rgb_slice("b", 100, 70))));
    if (with_udp) state.output.udp_outputs.push_back(output_with("10.0.0.9:65506", 0, slices(rgb_slice("u", 0, 200))));
    state.output.sacn_outputs.push_back(output_with("10.0.0.6:5568", 7, slices(rgb_slice("c", 170, 70))));
    state.output.led_count = 240;
    // Sized to match led_count; the slices a, b and c cover 100 + 70 + 70 = 240 LEDs, and the UDP
    // slice reuses the first 200.
    state.pixels.assign(240, LinRgba{});
}

}  // namespace

TEST(DmxMonitor, CadenceIsEveryFourthFrameAndRestartsOnChange) {
    LoopHarness loop;
    install_outputs(loop.state());
    loop.start("fill", std::nullopt, fill_with(LinRgba::opaque(1, 0, 0)));
    loop.send(cmd::SetDmxMonitor{0});
    std::vector<int> monitor_frames;
    for (int frame = 1; frame <= 12; ++frame) {
        // Cleared each time, so an event found below belongs to this very frame.
        loop.events->clear();
        loop.frame();
        if (!loop.events->named("dmx-monitor").empty()) monitor_frames.push_back(frame);
    }
    EXPECT_EQ(monitor_frames, (std::vector<int>{4, 8, 12}));

    loop.send(cmd::SetDmxMonitor{std::nullopt});
    loop.events->clear();
    // Eight frames would hold two events if the monitor were still on.
    loop.frames(8);
    EXPECT_TRUE(loop.events->named("dmx-monitor").empty());
}

TEST(DmxMonitor, PayloadByIndex) {
    LoopHarness loop;
    install_outputs(loop.state(), /*with_udp=*/true);
    loop.start("fill", std::nullopt, fill_with(LinRgba::opaque(1, 0, 0)));
    struct Case {
        std::size_t index;
        const char* target;
        std::uint64_t number;
    };
    const Case cases[] = {
        {0, "10.0.0.5:6454", 0},
        {1, "10.0.0.5:6454", 1},
        {2, "10.0.0.9:65506", 0},  // UDP: first 512 of 600 bytes, number 0
        {3, "10.0.0.6:5568", 7},
        {4, nullptr, 0},           // past the outputs
    };
    for (const Case& c : cases) {
        loop.send(cmd::SetDmxMonitor{c.index});
        loop.events->clear();
        // One full cadence, so exactly one event is due for each index.
        loop.frames(4);
        auto events = loop.events->named("dmx-monitor");
        ASSERT_EQ(events.size(), 1u) << c.index;
        const lumavant::json::Value& payload = events[0].payload;
        EXPECT_EQ(payload["index"].get_u64(), c.index);
        EXPECT_EQ(payload["total"].get_u64(), 4u);
        if (c.target == nullptr) {
            // An index past the outputs still produces an event with the right total; only the
            // universe is null.
            EXPECT_TRUE(payload["universe"].is_null());
            continue;
        }
        const lumavant::json::Value& universe = payload["universe"];
        EXPECT_EQ(*universe["target_address"].get_string(), c.target);
        EXPECT_EQ(universe["number"].get_u64(), c.number);
        // The size is 512 for each output, although universe 0 fills only 300 channels and the UDP
        // device has 600.
        ASSERT_EQ(universe["dmx_data"].size(), 512u);
        // Red LEDs: every third byte at full level (gamma keeps 255 at 255).
        EXPECT_EQ(universe["dmx_data"][0].get_u64(), 255u);
        EXPECT_EQ(universe["dmx_data"][1].get_u64(), 0u);
        // 510 / 3 = 170, so the last two bytes are the red and green of LED 170, and its blue is
        // cut off.
        if (c.index == 2) {
            EXPECT_EQ(universe["dmx_data"][510].get_u64(), 255u);  // LED 170 of 200
            EXPECT_EQ(universe["dmx_data"][511].get_u64(), 0u);
        }
    }
}

TEST(DmxMonitor, IdleFramesProduceNoEventAndDoNotCount) {
    LoopHarness loop;
    install_outputs(loop.state());
    loop.send(cmd::SetDmxMonitor{0});
    // No effect was started, so these frames are idle: ten of them would otherwise hold two
    // events.
    loop.frames(10);
    EXPECT_TRUE(loop.events->named("dmx-monitor").empty());
    EXPECT_EQ(loop.state().dmx_monitor_counter, 0);
    EXPECT_EQ(loop.state().frame_counter, 0u);
}

TEST(DmxMonitor, PayloadTextKeepsItsMemberOrder) {
    MonitorCapture capture;
    capture.target = "10.0.0.6:5568";
    capture.universe = 7;
    capture.dmx_data[0] = 255;
    capture.dmx_data[511] = 9;
    // Builds the 512 expected values: 255, then 510 zeros, then 9.
    std::string data = "255";
    for (int i = 1; i < 511; ++i) data += ",0";
    data += ",9";
    struct Case {
        std::size_t index;
        std::size_t total;
        std::optional<MonitorCapture> capture;
        std::string text;
    };
    const Case cases[] = {
        {4, 4, std::nullopt, R"({"index":4,"total":4,"universe":null})"},
        {3, 4, capture,
         R"({"index":3,"total":4,"universe":{"number":7,"target_address":"10.0.0.6:5568","dmx_data":[)" + data + "]}}"},
    };
    // Comparing the whole text fixes member order and spacing, which lookups by name in a parsed
    // payload cannot show.
    for (const Case& c : cases) EXPECT_EQ(dmx_monitor_payload(c.index, c.total, c.capture), c.text) << c.index;
}

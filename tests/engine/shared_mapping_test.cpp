#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/output_stage.h"
#include "engine/output_test_support.h"
#include "engine/shared_mapping.h"

namespace lumavant::engine {
namespace {

using testing::LoopbackReceiver;
using testing::output;
using Bytes = std::vector<std::uint8_t>;

TEST(SharedMapping, SenderAndHelperMeetInTheMiddleAndTheSenderWaitsForTheHelpersChunk) {
    std::vector<model::LinRgba> pixels(4);
    SharedMapping mapping;
    mapping.open(pixels, 2 * kMappingChunk + 3);  // three chunks, the last one short

    std::optional<SharedMapping::Chunk> last = mapping.take_back();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->number, 2u);
    EXPECT_EQ(last->first, 2 * kMappingChunk);
    EXPECT_EQ(last->end, 2 * kMappingChunk + 3);
    EXPECT_EQ(last->pixels.data(), pixels.data());

    for (std::size_t i = 0; i < kMappingChunk; ++i) EXPECT_TRUE(mapping.sender_maps(i)) << i;
    std::optional<SharedMapping::Chunk> middle = mapping.take_back();
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->number, 1u);
    EXPECT_FALSE(mapping.take_back());  // nothing left between them

    // The sender reaches the helper's chunks and waits until each is done.
    std::atomic<bool> middle_done{false};
    std::thread helper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        mapping.helped(kMappingChunk)[0] = 42;
        middle_done = true;
        mapping.done(*middle);
        mapping.done(*last);
    });
    EXPECT_FALSE(mapping.sender_maps(kMappingChunk));
    EXPECT_TRUE(middle_done);
    EXPECT_EQ(mapping.helped(kMappingChunk)[0], 42);
    EXPECT_FALSE(mapping.sender_maps(kMappingChunk + 1));
    EXPECT_FALSE(mapping.sender_maps(2 * kMappingChunk + 2));
    helper.join();

    // A new round starts whole again; the sender alone takes every chunk.
    mapping.open(pixels, kMappingChunk + 1);
    EXPECT_TRUE(mapping.sender_maps(0));
    EXPECT_TRUE(mapping.sender_maps(kMappingChunk));
    EXPECT_FALSE(mapping.take_back());
}

TEST(SharedMapping, NoChunkWithoutARoundOrAfterItsClose) {
    SharedMapping mapping;
    EXPECT_FALSE(mapping.take_back());
    mapping.open({}, 0);
    EXPECT_FALSE(mapping.take_back());

    // A frame that ends early (its sender failed half-way) leaves nothing for a helper to take.
    std::vector<model::LinRgba> pixels(4);
    mapping.open(pixels, 3 * kMappingChunk);
    EXPECT_TRUE(mapping.sender_maps(0));
    mapping.close();
    EXPECT_FALSE(mapping.take_back());
}

// The DMX data of every datagram, without the headers (whose sequence changes from frame to frame).
std::vector<Bytes> payloads(const std::vector<Bytes>& datagrams, std::size_t header) {
    std::vector<Bytes> out;
    for (const Bytes& d : datagrams) out.emplace_back(d.begin() + static_cast<std::ptrdiff_t>(header), d.end());
    return out;
}

// The render thread's part, on a thread that helps as fast as it can while frames are sent: every
// frame carries the same bytes as one the sender mapped alone, whoever mapped which chunk.
TEST(SharedMapping, FramesMappedWithAHelperCarryTheBytesOfFramesMappedAlone) {
    LoopbackReceiver artnet_node;
    LoopbackReceiver sacn_node;
    constexpr std::size_t kUniverses = 5 * kMappingChunk + 7;
    constexpr std::size_t kLeds = 170;
    std::vector<model::LinRgba> pixels(2 * kUniverses * kLeds);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = model::LinRgba::opaque(static_cast<float>(i % 97) / 96.0f, static_cast<float>(i % 13) / 12.0f,
                                           static_cast<float>(i % 5) / 4.0f);
    }
    DeviceRouting r;
    for (std::size_t u = 0; u < kUniverses; ++u) {
        r.artnet_outputs.push_back(output(artnet_node.target(), static_cast<std::uint16_t>(u), u * kLeds, kLeds));
        r.sacn_outputs.push_back(
            output(sacn_node.target(), static_cast<std::uint16_t>(u + 1), (kUniverses + u) * kLeds, kLeds));
    }
    r.led_count = pixels.size();
    OutputState state;
    std::vector<model::LinRgba> segment(pixels.size());
    ASSERT_TRUE(apply_device_config_step(state, std::move(r), pixels, segment));

    ASSERT_EQ(send_frame(state, pixels, 0).packets_sent, 2 * kUniverses);
    const std::vector<Bytes> artnet_alone = payloads(artnet_node.receive(kUniverses), protocol::kArtDmxHeaderSize);
    const std::vector<Bytes> sacn_alone = payloads(sacn_node.receive(kUniverses), protocol::kE131HeaderSize);
    ASSERT_EQ(artnet_alone.size(), kUniverses);
    ASSERT_EQ(sacn_alone.size(), kUniverses);

    std::atomic<bool> stop{false};
    std::atomic<std::size_t> helped{0};
    std::thread helper([&] {
        while (!stop) helped += help_map_output(state, state.mapping, [&] { return !stop.load(); });
    });
    // Until the helper has mapped some chunks (at once, as a rule), with a generous bound.
    for (std::uint64_t frame = 1; frame <= 2000 && (frame <= 20 || helped == 0); ++frame) {
        OutputFrameReport report = send_frame(state, pixels, frame, kUniverses + 3);
        ASSERT_EQ(report.packets_sent, 2 * kUniverses);
        ASSERT_TRUE(report.monitor);
        EXPECT_EQ(Bytes(report.monitor->dmx_data.begin(), report.monitor->dmx_data.end()), sacn_alone[3]);
        ASSERT_EQ(payloads(artnet_node.receive(kUniverses), protocol::kArtDmxHeaderSize), artnet_alone) << frame;
        ASSERT_EQ(payloads(sacn_node.receive(kUniverses), protocol::kE131HeaderSize), sacn_alone) << frame;
    }
    stop = true;
    helper.join();
    EXPECT_GT(helped.load(), 0u);
}

}  // namespace
}  // namespace lumavant::engine

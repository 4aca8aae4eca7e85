#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/output_stage.h"
#include "engine/output_test_support.h"
#include "logging/capture.h"
#include "protocol/artnet.h"

namespace lumavant::engine {
namespace {

using logging::Level;
using testing::LoopbackReceiver;
using testing::output;
using testing::tpm2_output;
using Bytes = std::vector<std::uint8_t>;

class OutputStage : public ::testing::Test {
protected:
    // Installs a routing through the real configuration step. A led_count of 0 is replaced by the
    // current number of pixels, so a test that needs another size must assign the pixels first.
    // The assertion sits in a helper, so a failure marks the test as failed but returns only from
    // here, and the test body goes on.
    void apply(DeviceRouting routing) {
        if (routing.led_count == 0) routing.led_count = pixels.size();
        std::vector<model::LinRgba> segment(pixels.size());
        ASSERT_TRUE(apply_device_config_step(state, std::move(routing), pixels, segment));
    }
    // The frame counter is passed in rather than counted, so a test can jump straight to a frame
    // where errors are logged. The monitor value is the index of the output to capture, and
    // leaving it empty captures nothing.
    OutputFrameReport send(std::uint64_t frame, std::optional<std::size_t> monitor = std::nullopt) {
        return send_frame(state, pixels, frame, monitor);
    }

    OutputState state;
    // One such pixel arrives as the bytes 255, 56, 0: full red, half green after the channel
    // mapper, no blue. Three different values make a swapped channel visible.
    std::vector<model::LinRgba> pixels = std::vector<model::LinRgba>(4, model::LinRgba::opaque(1, 0.5f, 0));
};

// Universe 258 is 0x0102, so its low byte 2 goes to SubUni and its high byte 1 to Net. A full
// packet is 18 header bytes plus 512 channels, 530 in all, whatever the number of LEDs.
TEST_F(OutputStage, ArtDmxPerUniverseWithItsOwnSequence) {
    LoopbackReceiver node;
    DeviceRouting r;
    r.artnet_outputs.push_back(output(node.target(), 0, 0, 2));
    r.artnet_outputs.push_back(output(node.target(), 258, 2, 1));
    apply(std::move(r));
    ASSERT_TRUE(state.artnet_senders.at(node.target()).connected);

    OutputFrameReport report = send(0);
    EXPECT_EQ(report.packets_sent, 2u);
    auto first = node.receive(2);
    ASSERT_EQ(first.size(), 2u);
    std::array<std::uint8_t, 512> universe0{};
    // The two LEDs start at channel offsets 0 and 3. Blue and the channels behind them stay 0, and
    // the comparison covers the whole universe.
    for (std::size_t i : {0u, 3u}) {
        universe0[i] = 255;
        universe0[i + 1] = 56;
    }
    auto expected = protocol::build_artdmx_packet(0, 1, universe0);
    EXPECT_EQ(first[0], Bytes(expected->begin(), expected->end()));
    EXPECT_EQ(first[1].size(), 530u);
    EXPECT_EQ(first[1][12], 1);  // its own first sequence
    EXPECT_EQ(first[1][14], 2);  // SubUni
    EXPECT_EQ(first[1][15], 1);  // Net
    EXPECT_EQ((Bytes{first[1][18], first[1][19], first[1][20], first[1][21]}), (Bytes{255, 56, 0, 0}));

    send(1);
    auto second = node.receive(2);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0][12], 2);
    EXPECT_EQ(second[1][12], 2);
}

// All 101 outputs share one target. Order shows in byte 14, which can hold the universe alone
// because the numbers stay below 256.
TEST_F(OutputStage, ManyUniversesToOneTargetGoOutInOrder) {
    LoopbackReceiver node;
    DeviceRouting r;
    for (std::uint16_t u = 0; u < 100; ++u) r.artnet_outputs.push_back(output(node.target(), u));
    r.artnet_outputs.push_back(output(node.target(), 7));  // the same universe again: counted on
    apply(std::move(r));
    OutputFrameReport report = send(0);
    EXPECT_EQ(report.packets_sent, 101u);
    EXPECT_EQ(report.send_errors, 0u);
    auto got = node.receive(101);
    ASSERT_EQ(got.size(), 101u);
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_EQ(got[i][14], i) << i;
        EXPECT_EQ(got[i][12], 1) << i;
    }
    EXPECT_EQ(got[100][14], 7);
    EXPECT_EQ(got[100][12], 2);
    // The map holds the number the next packet will take: universe 7 went out with 1 and 2, so 3
    // is stored.
    EXPECT_EQ(state.artnet_senders.at(node.target()).sequences.at(7), 3);
}

// Universe 1 occurs three times and universe 2 twice in one frame. The numbers must advance inside
// the frame, not once per frame, or a receiver would see the same sequence repeated.
TEST_F(OutputStage, AUniverseRepeatedInsideABatchCountsOn) {
    LoopbackReceiver artnet_node;
    LoopbackReceiver sacn_node;
    DeviceRouting r;
    for (std::uint16_t u : {1, 2, 1, 2, 1}) {
        r.artnet_outputs.push_back(output(artnet_node.target(), u));
        r.sacn_outputs.push_back(output(sacn_node.target(), u));
    }
    apply(std::move(r));
    send(0);
    send(1);
    auto artnet = artnet_node.receive(10);
    auto sacn = sacn_node.receive(10);
    ASSERT_EQ(artnet.size(), 10u);
    ASSERT_EQ(sacn.size(), 10u);
    // In sending order for both frames: universe 1 takes 1, 2, 3 and then 4, 5, 6, while universe
    // 2 takes 1, 2 and then 3, 4. Art-Net starts at 1 and sACN at 0, hence the minus one below.
    const std::uint8_t sequences[] = {1, 1, 2, 2, 3, 4, 3, 5, 4, 6};
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(artnet[i][14], i % 5 % 2 == 0 ? 1 : 2) << i;
        EXPECT_EQ(artnet[i][12], sequences[i]) << i;
        EXPECT_EQ(sacn[i][111], sequences[i] - 1) << i;
    }
}

// The first routing sets 170 LEDs, 510 channels, to 255. The second lights only nine channels of
// the same universe, so any byte left over from the first shows up in the gaps.
TEST_F(OutputStage, AReusedPacketSlotKeepsNoBytesOfTheRoutingBefore) {
    pixels.assign(200, model::LinRgba::opaque(1, 1, 1));
    LoopbackReceiver node;
    DeviceRouting whole;
    whole.artnet_outputs.push_back(output(node.target(), 0, 0, 170));
    apply(std::move(whole));
    send(0);
    ASSERT_EQ(node.receive(1).size(), 1u);

    DeviceRouting two_fixtures;
    UniverseOutput o = output(node.target(), 0, 0, 1);
    // Start channels count from 1: channel 5 lands at offsets 4 to 6, and the two LEDs from
    // channel 100 at offsets 99 to 104.
    o.slices.front().start_channel = 5;
    o.slices.push_back(testing::rgb_slice(0, 2, 100));
    two_fixtures.artnet_outputs.push_back(std::move(o));
    apply(std::move(two_fixtures));
    send(1);
    auto got = node.receive(1);
    ASSERT_EQ(got.size(), 1u);
    std::array<std::uint8_t, 512> expected{};
    for (std::size_t i : {4u, 5u, 6u, 99u, 100u, 101u, 102u, 103u, 104u}) expected[i] = 255;
    EXPECT_EQ(Bytes(got[0].begin() + 18, got[0].end()), Bytes(expected.begin(), expected.end()));
}

TEST_F(OutputStage, ANewRoutingKeepsTheNumbersOfItsUniversesWhateverTheirOrder) {
    LoopbackReceiver artnet_node;
    LoopbackReceiver sacn_node;
    auto routing = [&](std::initializer_list<std::uint16_t> universes) {
        DeviceRouting r;
        for (std::uint16_t u : universes) {
            r.artnet_outputs.push_back(output(artnet_node.target(), u));
            r.sacn_outputs.push_back(output(sacn_node.target(), u));
        }
        return r;
    };
    // Two frames move the counters past their starting values, so numbers that carry on can be
    // told from numbers that start again. Both receivers are then drained, or the old packets
    // would be read as those of the next routing.
    apply(routing({1, 2, 3}));
    send(0);
    send(1);  // every universe at 3 (Art-Net) and 2 (sACN) now
    ASSERT_EQ(artnet_node.receive(6).size(), 6u);
    ASSERT_EQ(sacn_node.receive(6).size(), 6u);

    apply(routing({3, 4, 1}));  // 2 gone, 4 new, the others moved
    send(2);
    auto artnet = artnet_node.receive(3);
    auto sacn = sacn_node.receive(3);
    ASSERT_EQ(artnet.size(), 3u);
    ASSERT_EQ(sacn.size(), 3u);
    struct Expect {
        std::uint8_t universe, artnet, sacn;
    };
    // Universes 3 and 1 go on with the numbers they had reached although their positions changed.
    // Universe 4 begins at 1 for Art-Net and 0 for sACN.
    const Expect expected[] = {{3, 3, 2}, {4, 1, 0}, {1, 3, 2}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(artnet[i][14], expected[i].universe) << i;
        EXPECT_EQ(artnet[i][12], expected[i].artnet) << i;
        EXPECT_EQ(sacn[i][114], expected[i].universe) << i;
        EXPECT_EQ(sacn[i][111], expected[i].sacn) << i;
    }
    // A universe that is no longer routed loses its entry, so the map does not grow with every
    // change of routing.
    EXPECT_FALSE(state.artnet_senders.at(artnet_node.target()).sequences.find(2).has_value());
    EXPECT_EQ(state.sacn_senders.at(sacn_node.target()).sequences.size(), 3u);
}

TEST_F(OutputStage, ArtDmxSequenceSkipsZeroWhenItWraps) {
    LoopbackReceiver node;
    DeviceRouting r;
    r.artnet_outputs.push_back(output(node.target(), 5));
    apply(std::move(r));
    // Set after the routing is applied, since the sender for this target exists only from then on.
    state.artnet_senders.at(node.target()).sequences[5] = 255;
    send(0);
    send(1);
    auto got = node.receive(2);
    ASSERT_EQ(got.size(), 2u);
    // 255 is still sent, then 1 follows. In Art-Net a sequence of 0 means that the receiver should
    // not check the order, so it must not turn up in the count.
    EXPECT_EQ(got[0][12], 255);
    EXPECT_EQ(got[1][12], 1);
}

// 32768 is 0x8000, one above the largest 15-bit Art-Net port address. sACN has a 16-bit universe
// field and carries it as 0x80, 0x00. The refused output must not keep the other protocol from
// sending.
TEST_F(OutputStage, ArtNetUniverseOutOfRangeIsNeverSentButSacnSendsIt) {
    LoopbackReceiver artnet_node;
    LoopbackReceiver sacn_node;
    DeviceRouting r;
    r.artnet_outputs.push_back(output(artnet_node.target(), 32768));
    r.sacn_outputs.push_back(output(sacn_node.target(), 32768));
    apply(std::move(r));

    logging::ScopedCapture capture;
    send(0);
    auto sacn = sacn_node.receive(1);
    ASSERT_EQ(sacn.size(), 1u);
    EXPECT_EQ(sacn[0][113], 0x80);
    EXPECT_EQ(sacn[0][114], 0x00);
    EXPECT_TRUE(artnet_node.quiet());
    EXPECT_TRUE(capture.contains(Level::Error, fmt::format("ArtNet send to {} universe 32768 failed: Invalid universe "
                                                           "address 32768: ",
                                                           artnet_node.target())));
}

TEST_F(OutputStage, SacnCountsEachUniverseOnItsOwn) {
    LoopbackReceiver receiver;
    DeviceRouting r;
    r.sacn_outputs.push_back(output(receiver.target(), 1, 0, 1, 120));
    r.sacn_outputs.push_back(output(receiver.target(), 2, 1, 1, 120));
    apply(std::move(r));

    send(0);
    send(1);
    auto got = receiver.receive(4);
    ASSERT_EQ(got.size(), 4u);
    struct Expect {
        std::uint8_t universe;
        std::uint8_t sequence;
    };
    std::array<Expect, 4> expected{{{1, 0}, {2, 0}, {1, 1}, {2, 1}}};
    for (std::size_t i = 0; i < got.size(); ++i) {
        // 126 bytes come before the first channel, and 512 channels follow. Byte 108 is the
        // priority, 111 the sequence and 114 the low byte of the universe.
        ASSERT_EQ(got[i].size(), 638u);
        EXPECT_EQ(got[i][114], expected[i].universe) << i;
        EXPECT_EQ(got[i][111], expected[i].sequence) << i;
        EXPECT_EQ(got[i][108], 120) << i;
        EXPECT_EQ(got[i][126], 255) << i;
        EXPECT_EQ(got[i][127], 56) << i;
    }
    // The identifier is computed a second time here and must equal the 16 bytes in the packet, so
    // it has to stay the same between calls on one host.
    protocol::SacnCid cid = sacn_cid_for_host();
    EXPECT_TRUE(std::equal(cid.begin(), cid.end(), got[0].begin() + 22));
    EXPECT_EQ(std::string(got[0].begin() + 44, got[0].begin() + 59), "Lumavant Studio");
}

// Unlike Art-Net, sACN uses the full byte, and 0 is an ordinary number after 255.
TEST_F(OutputStage, SacnSequenceWrapsToZero) {
    LoopbackReceiver receiver;
    DeviceRouting r;
    r.sacn_outputs.push_back(output(receiver.target(), 9));
    apply(std::move(r));
    state.sacn_senders.at(receiver.target()).sequences[9] = 255;
    send(0);
    send(1);
    auto got = receiver.receive(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][111], 255);
    EXPECT_EQ(got[1][111], 0);
}

// 200 LEDs give 600 data bytes, written high byte first as 0x02, 0x58. With the 6 header bytes
// that makes 606, so the stream is not split at 512 channels as a DMX universe would be.
TEST_F(OutputStage, Tpm2NetSendsTheWholeStreamInOnePacket) {
    pixels.assign(200, model::LinRgba::opaque(1, 1, 1));
    LoopbackReceiver device;
    DeviceRouting r;
    r.udp_outputs.push_back(tpm2_output(device.target(), 0, 200));
    apply(std::move(r));
    send(0);
    auto got = device.receive(1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), 606u);
    EXPECT_EQ(Bytes(got[0].begin(), got[0].begin() + 6), (Bytes{0x9C, 0xDA, 0x02, 0x58, 0x01, 0x01}));
    EXPECT_EQ(got[0].back(), 255);
}

TEST_F(OutputStage, Tpm2NetStreamTooLongForADatagramIsReported) {
    // With the 6 header bytes this is 65,508, one more than the 65,507 a UDP datagram can carry
    // over IPv4. One LED fewer would still fit.
    pixels.assign(21834, model::LinRgba::opaque(1, 1, 1));  // 65,502 bytes
    LoopbackReceiver device;
    DeviceRouting r;
    r.udp_outputs.push_back(tpm2_output(device.target(), 0, pixels.size()));
    apply(std::move(r));

    logging::ScopedCapture capture;
    OutputFrameReport report = send(0);
    EXPECT_EQ(report.send_errors, 1u);
    EXPECT_TRUE(device.quiet());
    EXPECT_TRUE(capture.contains(
        Level::Warn, fmt::format("UDP send failed ({0} Tpm2): UDP Send fehlgeschlagen ({0}): TPM2.net payload of 65502 "
                                 "bytes",
                                 device.target())));
}

TEST_F(OutputStage, ErrorsAreThrottledByTheFrameCounter) {
    DeviceRouting r;
    r.bind_interface = "192.0.2.1";  // no socket for Art-Net and sACN
    r.artnet_outputs.push_back(output("127.0.0.1:16454", 0));
    r.sacn_outputs.push_back(output("127.0.0.1:15568", 1));
    r.udp_outputs.push_back(tpm2_output("127.0.0.1:16000", 0, 1));
    apply(std::move(r));
    // Added to the state directly, after the routing was applied, so no sender was opened for it.
    state.udp_outputs.push_back(tpm2_output("127.0.0.1:16001", 0, 1));  // a target without sender

    struct Case {
        std::uint64_t frame;
        bool artnet_sacn;
        bool udp;
    };
    // Art-Net and sACN errors appear at frames 0 and 300, the UDP warning also at 60. Frames 1 and
    // 299 check that nothing is logged just after and just before a reporting frame.
    for (Case c : {Case{0, true, true}, Case{1, false, false}, Case{60, false, true}, Case{299, false, false},
                   Case{300, true, true}}) {
        // A fresh capture for each case, so a message from an earlier frame cannot satisfy the
        // check.
        logging::ScopedCapture capture;
        send(c.frame);
        EXPECT_EQ(capture.contains(Level::Error, "ArtNet send to 127.0.0.1:16454 universe 0 failed: Not connected: "
                                                 "Socket is not open"),
                  c.artnet_sacn)
            << c.frame;
        EXPECT_EQ(capture.contains(Level::Error, "sACN send to 127.0.0.1:15568 universe 1 failed: Not connected: "
                                                 "Socket is not open"),
                  c.artnet_sacn)
            << c.frame;
        EXPECT_EQ(capture.contains(Level::Warn, "UDP no sender for 127.0.0.1:16001"), c.udp) << c.frame;
    }
    // Failed sends leave the numbers as they were.
    EXPECT_EQ(state.artnet_senders.at("127.0.0.1:16454").sequences.at(0), 1);
    EXPECT_EQ(state.sacn_senders.at("127.0.0.1:15568").sequences.at(1), 0);
}

TEST_F(OutputStage, UdpSenderOfAnotherProtocolIsRefused) {
    LoopbackReceiver device;
    DeviceRouting r;
    UniverseOutput o = tpm2_output(device.target(), 0, 1);
    // The output stays in the UDP list but now names a protocol that list does not handle. It must
    // be dropped with a warning, not sent in the wrong format.
    o.protocol = model::DeviceProtocol::Sacn;
    r.udp_outputs.push_back(std::move(o));
    apply(std::move(r));
    logging::ScopedCapture capture;
    send(0);
    EXPECT_TRUE(device.quiet());
    EXPECT_TRUE(capture.contains(Level::Warn, "): Protokoll Sacn wird ueber UDP nicht unterstuetzt"));
}

TEST_F(OutputStage, MonitorCapturesTheOutputOfItsNumber) {
    pixels.assign(200, model::LinRgba::opaque(1, 1, 1));
    LoopbackReceiver receiver;
    DeviceRouting r;
    r.artnet_outputs.push_back(output(receiver.target(), 3, 0, 1));
    r.artnet_outputs.push_back(output(receiver.target(), 4, 0, 2));
    r.udp_outputs.push_back(tpm2_output(receiver.target(), 0, 200));
    r.sacn_outputs.push_back(output("127.0.0.1:1", 7, 0, 3));
    apply(std::move(r));
    EXPECT_EQ(output_count(state), 4u);

    struct Case {
        std::size_t index;
        std::uint16_t universe;
        std::size_t lit;  // bytes of the capture that are 255
    };
    // Indexes run through the Art-Net outputs, then UDP, then sACN. One, two and three LEDs light
    // 3, 6 and 9 bytes; the UDP stream has 600 bytes, but its capture holds only the first 512 and
    // reports universe 0.
    for (Case c : {Case{0, 3, 3}, Case{1, 4, 6}, Case{2, 0, 512}, Case{3, 7, 9}}) {
        OutputFrameReport report = send(1, c.index);
        ASSERT_TRUE(report.monitor) << c.index;
        EXPECT_EQ(report.monitor->universe, c.universe) << c.index;
        EXPECT_EQ(static_cast<std::size_t>(std::count(report.monitor->dmx_data.begin(), report.monitor->dmx_data.end(),
                                                      255)),
                  c.lit)
            << c.index;
    }
    EXPECT_EQ(send(1, 3).monitor->target, "127.0.0.1:1");
    // With four outputs, index 4 is just past the end and gives no capture rather than an error.
    EXPECT_FALSE(send(1, 4).monitor);
    EXPECT_FALSE(send(1).monitor);
}

}  // namespace
}  // namespace lumavant::engine

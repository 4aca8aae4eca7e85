/*
 * Checks how a routing step reshapes the output state: targets are read into host and port, pixel
 * buffers take the new LED count, and senders are kept, created or dropped to match the outputs.
 * The fixture holds the state and both buffers, so each apply call in a test acts on what the last
 * one left. Tests write unusual sequence numbers into senders and look for them after the next
 * step: a number that survives means a kept sender, a starting number a rebuilt one. The sockets
 * are real.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/output_test_support.h"
#include "engine/routing.h"
#include "logging/capture.h"

namespace lumavant::engine {
namespace {

using logging::Level;
using testing::output;
using testing::tpm2_output;

TEST(SplitHostPort, DefaultPortFilledIn) {
    struct Case {
        const char* target;
        std::uint16_t default_port;
        const char* host;
        std::uint16_t port;
    };
    // The first colon parts host from port, so "a:1:2" leaves "1:2" as port text. Text that is not
    // a number as a whole, or does not fit 16 bits, such as 70000 or -1, gives the default port; a
    // leading plus is accepted.
    for (Case c : {Case{"10.0.0.5", 6454, "10.0.0.5", 6454}, Case{"10.0.0.5:abc", 6454, "10.0.0.5", 6454},
                   Case{"10.0.0.5:70000", 6454, "10.0.0.5", 6454}, Case{"10.0.0.5:+6455", 6454, "10.0.0.5", 6455},
                   Case{"10.0.0.5:", 5568, "10.0.0.5", 5568}, Case{"10.0.0.5:65535", 5568, "10.0.0.5", 65535},
                   Case{"a:1:2", 6454, "a", 6454}, Case{"10.0.0.5:-1", 5568, "10.0.0.5", 5568}}) {
        HostPort parts = split_host_port(c.target);
        EXPECT_EQ(parts.host, c.host) << c.target;
        EXPECT_EQ(parse_port_or(parts.port_text, c.default_port), c.port) << c.target;
    }
    EXPECT_FALSE(split_host_port("10.0.0.5").port_text.has_value());
    EXPECT_EQ(split_host_port("a:1:2").port_text, "1:2");
}

TEST(Multicast, FirstOctetDecides) {
    // Only the text before the first dot counts, and it must be a number from 224 to 239; "230"
    // and "239.x" pass though neither is a full address.
    for (const char* host : {"239.255.0.1", "224.0.0.1", "230", "239.x"}) EXPECT_TRUE(is_multicast_host(host)) << host;
    for (const char* host : {"10.0.0.5", "240.0.0.1", "223.1.1.1", "", "localhost", "2390.0.0.1"}) {
        EXPECT_FALSE(is_multicast_host(host)) << host;
    }
}

TEST(SacnCid, StableVersion4FromTheName) {
    protocol::SacnCid a = sacn_cid_for_name("studio-pc");
    EXPECT_EQ(a, sacn_cid_for_name("studio-pc"));
    EXPECT_NE(a, sacn_cid_for_name("other-pc"));
    // The upper half of byte 6 holds the UUID version, and the top two bits of byte 8 the variant,
    // binary 10.
    EXPECT_EQ(a[6] >> 4, 4);
    EXPECT_EQ(a[8] & 0xC0, 0x80);
    EXPECT_EQ(sacn_cid_for_host(), sacn_cid_for_host());
}

class Routing : public ::testing::Test {
protected:
    util::Status apply(DeviceRouting routing) {
        return apply_device_config_step(state, std::move(routing), pixels, segment_pixels);
    }

    OutputState state;
    // Both buffers start with 60 LEDs, so after a step to 100, index 59 is the last old pixel and
    // index 60 the first new one.
    std::vector<model::LinRgba> pixels = std::vector<model::LinRgba>(60);
    std::vector<model::LinRgba> segment_pixels = std::vector<model::LinRgba>(60);
};

TEST_F(Routing, PixelBuffersFollowTheLedCount) {
    pixels[59] = model::LinRgba::opaque(1, 0, 0);
    DeviceRouting grow;
    grow.led_count = 100;
    ASSERT_TRUE(apply(std::move(grow)));
    ASSERT_EQ(pixels.size(), 100u);
    EXPECT_EQ(segment_pixels.size(), 100u);
    EXPECT_EQ(pixels[59], model::LinRgba::opaque(1, 0, 0));
    EXPECT_EQ(pixels[60], model::LinRgba{});
    EXPECT_EQ(state.led_count, 100u);

    ASSERT_TRUE(apply(DeviceRouting{}));
    EXPECT_TRUE(pixels.empty());
    EXPECT_TRUE(segment_pixels.empty());
}

TEST_F(Routing, RoutingAboveTheLedCapIsRefusedAndTheOldOneStays) {
    DeviceRouting first;
    first.led_count = 10;
    first.udp_outputs.push_back(tpm2_output("127.0.0.1:65000", 0, 10));
    ASSERT_TRUE(apply(std::move(first)));

    // One above the limit checks the edge; the largest size_t is a count that no buffer could
    // hold.
    for (std::size_t huge : {kMaxRoutingLeds + 1, std::numeric_limits<std::size_t>::max()}) {
        // A new capture in each pass keeps the first refusal's log line from satisfying the second
        // check.
        logging::ScopedCapture capture;
        DeviceRouting routing;
        routing.led_count = huge;
        // This output shows that the limit is checked before anything is taken over: after the
        // refusal neither it nor a sender for it may appear.
        routing.artnet_outputs.push_back(output("127.0.0.1:6454", 0));
        auto applied = apply(std::move(routing));
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error(),
                  fmt::format("Routing refused: {} LEDs exceed the limit of 4194304 LEDs", huge));
        EXPECT_TRUE(capture.contains(Level::Error, "Routing refused"));
        EXPECT_EQ(pixels.size(), 10u);
        EXPECT_EQ(state.led_count, 10u);
        EXPECT_EQ(state.udp_outputs.size(), 1u);
        EXPECT_TRUE(state.artnet_outputs.empty());
        EXPECT_TRUE(state.artnet_senders.empty());
    }
}

TEST_F(Routing, SendersAreSharedByTargetAndKeptWhileTheTargetStays) {
    auto routing = [] {
        DeviceRouting r;
        r.led_count = 2;
        r.artnet_outputs.push_back(output("127.0.0.1:16454", 0));
        r.artnet_outputs.push_back(output("127.0.0.1:16454", 1));
        r.sacn_outputs.push_back(output("127.0.0.1:15568", 1));
        r.udp_outputs.push_back(tpm2_output("127.0.0.1:16000", 0, 2));
        return r;
    };
    ASSERT_TRUE(apply(routing()));
    ASSERT_EQ(state.artnet_senders.size(), 1u);
    ArtNetSender& artnet = state.artnet_senders.at("127.0.0.1:16454");
    EXPECT_TRUE(artnet.socket.is_open());
    EXPECT_TRUE(artnet.connected);
    // Sequence numbers are kept per universe, here universe 1, and 42 is unlike a starting value.
    artnet.sequences[1] = 42;
    state.sacn_senders.at("127.0.0.1:15568").sequences[1] = 7;
    // An unchanged local port after the next step stands for a socket that was kept open.
    std::uint16_t udp_port = state.udp_senders.at("127.0.0.1:16000").socket.local_endpoint()->port;

    ASSERT_TRUE(apply(routing()));
    EXPECT_EQ(state.artnet_senders.at("127.0.0.1:16454").sequences.at(1), 42);
    EXPECT_EQ(state.sacn_senders.at("127.0.0.1:15568").sequences.at(1), 7);
    EXPECT_EQ(state.udp_senders.at("127.0.0.1:16000").socket.local_endpoint()->port, udp_port);
    EXPECT_EQ(state.artnet_outputs.size(), 2u);

    // Dropped, then restored: a new sender with fresh numbers.
    ASSERT_TRUE(apply(DeviceRouting{}));
    EXPECT_TRUE(state.artnet_senders.empty());
    EXPECT_TRUE(state.sacn_senders.empty());
    EXPECT_TRUE(state.udp_senders.empty());
    ASSERT_TRUE(apply(routing()));
    // at() throws for a missing key, so applying the routing must already have entered universe 1.
    // Art-Net numbers start at 1, because 0 switches sequencing off in that protocol; sACN numbers
    // start at 0.
    EXPECT_EQ(state.artnet_senders.at("127.0.0.1:16454").sequences.at(1), 1);
    EXPECT_EQ(state.sacn_senders.at("127.0.0.1:15568").sequences.at(1), 0);
}

TEST_F(Routing, AChangedBindInterfaceRebuildsArtNetAndSacnOnly) {
    auto routing = [](std::optional<std::string> bind) {
        DeviceRouting r;
        r.bind_interface = std::move(bind);
        r.artnet_outputs.push_back(output("127.0.0.1:16454", 0));
        r.sacn_outputs.push_back(output("127.0.0.1:15568", 1));
        r.udp_outputs.push_back(tpm2_output("127.0.0.1:16000", 0, 1));
        return r;
    };
    ASSERT_TRUE(apply(routing(std::nullopt)));
    state.artnet_senders.at("127.0.0.1:16454").sequences[0] = 9;
    state.sacn_senders.at("127.0.0.1:15568").sequences[1] = 9;
    std::uint16_t udp_port = state.udp_senders.at("127.0.0.1:16000").socket.local_endpoint()->port;

    // Only the interface differs between the two steps. The Art-Net and sACN numbers fall back
    // from 9 to 1 and 0, while the UDP sender, which does not depend on the interface, keeps its
    // port.
    ASSERT_TRUE(apply(routing(std::string("127.0.0.1"))));
    EXPECT_EQ(state.bind_interface, "127.0.0.1");
    EXPECT_EQ(state.artnet_senders.at("127.0.0.1:16454").sequences.at(0), 1);
    EXPECT_EQ(state.artnet_senders.at("127.0.0.1:16454").bind_interface, "127.0.0.1");
    EXPECT_EQ(state.sacn_senders.at("127.0.0.1:15568").sequences.at(1), 0);
    EXPECT_EQ(state.udp_senders.at("127.0.0.1:16000").socket.local_endpoint()->port, udp_port);
    EXPECT_EQ(state.artnet_senders.at("127.0.0.1:16454").socket.local_endpoint()->address,
              protocol::ipv4(127, 0, 0, 1));
}

TEST_F(Routing, ForeignBindInterfaceLeavesSendersWithoutSockets) {
    logging::ScopedCapture capture;
    DeviceRouting r;
    r.bind_interface = "192.0.2.1";  // TEST-NET-1: never an address of this computer
    r.artnet_outputs.push_back(output("127.0.0.1:16454", 0));
    r.sacn_outputs.push_back(output("127.0.0.1:15568", 1));
    r.udp_outputs.push_back(tpm2_output("127.0.0.1:16000", 0, 1));
    // A failed bind is logged but does not fail the step; the senders stay in their maps with
    // closed sockets.
    ASSERT_TRUE(apply(std::move(r)));
    EXPECT_FALSE(state.artnet_senders.at("127.0.0.1:16454").socket.is_open());
    EXPECT_FALSE(state.sacn_senders.at("127.0.0.1:15568").socket.is_open());
    EXPECT_TRUE(state.udp_senders.at("127.0.0.1:16000").socket.is_open());
    // The expected text stops at "failed: " because the system's own error message follows, and
    // that differs between platforms.
    EXPECT_TRUE(capture.contains(Level::Error, "ArtNet sender connect failed (127.0.0.1:16454): Socket bind to "
                                               "'192.0.2.1:0' failed: "));
    EXPECT_TRUE(capture.contains(Level::Error, "sACN sender connect failed (127.0.0.1:15568): sACN socket bind to "
                                               "'192.0.2.1:0' failed: "));
    EXPECT_TRUE(capture.contains(Level::Info, "ArtNet sender: target=127.0.0.1:16454 interface=192.0.2.1"));
    EXPECT_TRUE(capture.contains(Level::Info, "sACN sender: target=127.0.0.1:15568 priority=100 interface=192.0.2.1"));
    EXPECT_TRUE(capture.contains(Level::Info, "UDP protocol sender created: 127.0.0.1:16000 (protocol: Tpm2)"));
}

TEST_F(Routing, SacnPriorityFollowsTheFirstOutputOfATarget) {
    auto routing = [](std::uint8_t first, std::uint8_t second) {
        DeviceRouting r;
        // The last argument is the priority. Both outputs share one sender, which takes 100 from
        // the first and not 50 from the second.
        r.sacn_outputs.push_back(output("127.0.0.1:15568", 1, 0, 1, first));
        r.sacn_outputs.push_back(output("127.0.0.1:15568", 2, 0, 1, second));
        return r;
    };
    ASSERT_TRUE(apply(routing(100, 50)));
    EXPECT_EQ(state.sacn_senders.at("127.0.0.1:15568").priority, 100);
    state.sacn_senders.at("127.0.0.1:15568").sequences[1] = 5;
    ASSERT_TRUE(apply(routing(150, 50)));
    EXPECT_EQ(state.sacn_senders.at("127.0.0.1:15568").priority, 150);
    // The surviving 5 shows that the new priority was set on the existing sender; a rebuild would
    // have put the number back to 0.
    EXPECT_EQ(state.sacn_senders.at("127.0.0.1:15568").sequences.at(1), 5);
}

TEST_F(Routing, SacnTargetsAndInterfaces) {
    DeviceRouting r;
    // In sACN multicast the last two octets name the universe: 1 × 256 + 2 = 258.
    r.sacn_outputs.push_back(output("239.255.1.2:5568", 258));
    r.sacn_outputs.push_back(output("127.0.0.1", 1));
    ASSERT_TRUE(apply(std::move(r)));
    EXPECT_TRUE(state.sacn_senders.at("239.255.1.2:5568").socket.is_open());
    // The map key is the target as written, while the default port is added only to the sender's
    // own target, so lookups must use the unchanged text.
    EXPECT_EQ(state.sacn_senders.at("127.0.0.1").target, "127.0.0.1:5568");
    EXPECT_EQ(state.sacn_senders.at("127.0.0.1").source_name, "Lumavant Studio");
    EXPECT_EQ(state.sacn_senders.at("127.0.0.1").cid, sacn_cid_for_host());

    logging::ScopedCapture capture;
    DeviceRouting bad;
    bad.bind_interface = "not-an-address";
    bad.sacn_outputs.push_back(output("127.0.0.1:5568", 1));
    // Text that is no address at all is handled like a failed bind: the step succeeds, and the
    // sender is left without a socket.
    ASSERT_TRUE(apply(std::move(bad)));
    EXPECT_FALSE(state.sacn_senders.at("127.0.0.1:5568").socket.is_open());
    EXPECT_TRUE(capture.contains(Level::Error, "Invalid bind address 'not-an-address:0': "));
}

TEST_F(Routing, ArtNetSenderTargetTakesTheDefaultPortForAnUnreadablePort) {
    DeviceRouting r;
    r.artnet_outputs.push_back(output("127.0.0.1:6454:9", 0));
    ASSERT_TRUE(apply(std::move(r)));
    const ArtNetSender& sender = state.artnet_senders.at("127.0.0.1:6454:9");
    // The port text is "6454:9", not a number as a whole, so the 6454 here comes from the default.
    EXPECT_EQ(sender.target, "127.0.0.1:6454");
    EXPECT_TRUE(sender.socket.is_open());
    EXPECT_TRUE(sender.connected);
}

}  // namespace
}  // namespace lumavant::engine

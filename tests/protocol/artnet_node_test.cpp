/*
 * Checks how node replies are handed to subscribers, merged into a bounded list, written as JSON
 * and collected by a discovery. The first tests work on plain records; the later ones use UDP
 * sockets, with fake nodes on 127.0.0.x sharing port 6454 with the responder. There a reply
 * reaches the responder's socket, is published on a NodeReplyChannel and is picked up by the
 * discovery holding the same channel, so the responder must be listening before replies are sent.
 * Captured log lines signal that moment and also show the effect of limits and throttling.
 */
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <array>
#include <chrono>
#include <future>
#include <string_view>
#include <thread>
#include <vector>

#include "logging/capture.h"
#include "protocol/artnet.h"
#include "protocol/artnet_node.h"
#include "protocol/io_runner.h"
#include "protocol/netns.h"
#include "protocol/udp_socket.h"

namespace lumavant::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_io::eventually;
using testing_io::IoRunner;

// Builds a record with just the fields the merge tests need. `ports` is independent of the two
// lists, so a test can tell a reported port count from one worked out by merging.
ArtNetNodeInfo node(std::string ip, std::vector<std::uint16_t> in, std::vector<std::uint16_t> out,
                    std::uint16_t ports = 4) {
    ArtNetNodeInfo n;
    n.ip_adresse = std::move(ip);
    n.kurzname = "Node";
    n.universen_eingang = std::move(in);
    n.universen_ausgang = std::move(out);
    n.anzahl_ports = ports;
    return n;
}

TEST(NodeReplyChannel, EverySubscriberGetsEveryRecordAndIsToldWhatItLost) {
    NodeReplyChannel channel;
    channel.publish(node("10.0.0.1", {}, {}));  // nobody subscribed: dropped
    auto a = channel.subscribe();
    auto b = channel.subscribe();
    int woken = 0;
    // The callback has run for each record by the time publish returns, as the count is checked
    // without waiting. It captures a local by reference, so that local has to outlive the
    // publishing.
    a->on_publish([&woken] { ++woken; });
    // Of 300 unread records the channel keeps the newest 256, so records 0 to 43 are lost. The
    // modulo keeps the last octet valid and leaves record 44 with the address 10.0.0.44.
    for (int i = 0; i < 300; ++i) channel.publish(node("10.0.0." + std::to_string(i % 250), {}, {}));
    EXPECT_EQ(woken, 300);

    // One call delivers both the number lost and the oldest record still held. The sum has to come
    // out: 44 lost, 1 received here and 255 after it make 300.
    NodeReply first = a->try_receive();
    EXPECT_EQ(first.lagged, 44u);
    ASSERT_TRUE(first.node);
    EXPECT_EQ(first.node->ip_adresse, "10.0.0.44");
    std::size_t rest = 0;
    while (a->try_receive().node) ++rest;
    EXPECT_EQ(rest, 255u);
    // Each subscription has its own read position and loss count, so draining `a` took nothing
    // from `b`. A loss is reported once: the next call on `a` gives 0.
    EXPECT_EQ(b->try_receive().lagged, 44u);
    EXPECT_EQ(a->try_receive().lagged, 0u);

    // A subscription may end while the channel lives on; publishing afterwards must still reach
    // the remaining one.
    b.reset();
    channel.publish(node("10.0.0.1", {}, {}));
    EXPECT_TRUE(a->try_receive().node);
}

TEST(PollAnswer, IpAndDestinations) {
    std::vector<InterfaceAddress> interfaces{
        {"lo", ipv4(127, 0, 0, 1), ipv4(255, 0, 0, 0), std::nullopt, true},
        {"eth0", ipv4(192, 168, 1, 10), ipv4(255, 255, 255, 0), std::nullopt, false},
        {"eth1", ipv4(10, 1, 0, 2), ipv4(255, 255, 0, 0), ipv4(10, 1, 255, 254), false},
    };
    struct Case {
        std::uint32_t poller;
        std::uint32_t ip;
        std::vector<std::uint32_t> destinations;
    };
    for (const Case& c : {
             Case{ipv4(192, 168, 1, 50), ipv4(192, 168, 1, 10), {ipv4(192, 168, 1, 255), ipv4(192, 168, 1, 50)}},
             Case{ipv4(10, 1, 7, 7), ipv4(10, 1, 0, 2), {ipv4(10, 1, 255, 254), ipv4(10, 1, 7, 7)}},
             Case{ipv4(172, 16, 0, 9), 0, {ipv4(172, 16, 0, 9)}},
         }) {
        PollAnswer answer = plan_poll_answer(interfaces, c.poller);
        EXPECT_EQ(answer.ip, c.ip) << format_ipv4(c.poller);
        EXPECT_EQ(answer.destinations, c.destinations) << format_ipv4(c.poller);
    }
}

TEST(ArtNetMerge, OneEntryPerAddress) {
    ArtNetNodeList list;
    EXPECT_EQ(list.merge(node("10.0.0.7", {0, 1}, {0, 1, 2, 3})), ArtNetNodeList::Merge::Added);
    // Universe 1 is already listed and must not appear twice, while 9 is new and goes to the end.
    // The differing name shows that the first reply's name is kept.
    ArtNetNodeInfo second = node("10.0.0.7", {1, 9}, {4, 5, 6, 7});
    second.kurzname = "Other";
    EXPECT_EQ(list.merge(second), ArtNetNodeList::Merge::Merged);
    EXPECT_EQ(list.merge(node("10.0.0.8", {}, {})), ArtNetNodeList::Merge::Added);
    const std::vector<ArtNetNodeInfo>& nodes = list.nodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].kurzname, "Node");
    EXPECT_EQ(nodes[0].universen_eingang, (std::vector<std::uint16_t>{0, 1, 9}));
    EXPECT_EQ(nodes[0].universen_ausgang, (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Each reply reported 4 ports; the merged entry has 8, matching its eight outputs.
    EXPECT_EQ(nodes[0].anzahl_ports, 8);
    EXPECT_EQ(list.left_out(), 0u);
}

TEST(ArtNetMerge, AFullListStillMergesItsNodesAndCountsTheOthers) {
    using Merge = ArtNetNodeList::Merge;
    struct Step {
        const char* ip;
        std::vector<std::uint16_t> outputs;
        Merge expected;
    };
    ArtNetNodeList list(2);
    for (const Step& step : {
             Step{"10.0.0.1", {0}, Merge::Added},
             Step{"10.0.0.2", {1}, Merge::Added},
             Step{"10.0.0.3", {2}, Merge::LeftOut},  // the list is full
             Step{"10.0.0.1", {4}, Merge::Merged},   // a listed node still merges
             Step{"10.0.0.3", {2}, Merge::LeftOut},  // each reply of a left-out node counts
             Step{"10.0.0.4", {}, Merge::LeftOut},
         }) {
        EXPECT_EQ(list.merge(node(step.ip, {}, step.outputs)), step.expected) << step.ip;
    }
    ASSERT_EQ(list.nodes().size(), 2u);
    EXPECT_EQ(list.nodes()[0].universen_ausgang, (std::vector<std::uint16_t>{0, 4}));
    EXPECT_EQ(list.left_out(), 3u);
}

TEST(ArtNetMerge, ADiscoveryListsAtMostItsBoundInFirstAnswerOrder) {
    ArtNetNodeList list;
    for (std::uint32_t n = 0; n < 5000; ++n) list.merge(node(format_ipv4(ipv4(10, 0, 0, 0) + n), {}, {}));
    // The second round repeats each seventh address, now with one output. Those with n below 1024
    // merge into their entries; the others are left out again.
    for (std::uint32_t n = 0; n < 5000; n += 7) list.merge(node(format_ipv4(ipv4(10, 0, 0, 0) + n), {}, {1}));
    EXPECT_EQ(ArtNetNodeList::kMaxNodes, 1024u);
    ASSERT_EQ(list.nodes().size(), ArtNetNodeList::kMaxNodes);
    // The first round leaves out 5000 - 1024 = 3976 replies. The second sends 715, of which 147
    // belong to listed nodes, so 568 more are left out, which is 3976 / 7.
    EXPECT_EQ(list.left_out(), 5000u - 1024u + (5000u - 1024u) / 7u);
    for (std::uint32_t n = 0; n < ArtNetNodeList::kMaxNodes; ++n) {
        const ArtNetNodeInfo& listed = list.nodes()[n];
        ASSERT_EQ(listed.ip_adresse, format_ipv4(ipv4(10, 0, 0, 0) + n));
        // Only the listed nodes that answered in the second round have gained their single
        // universe.
        EXPECT_EQ(listed.universen_ausgang.size(), n % 7 == 0 ? 1u : 0u) << listed.ip_adresse;
    }
}

// The universes first, first + 1, ... first + count - 1.
std::vector<std::uint16_t> universes_from(std::uint16_t first, std::size_t count) {
    std::vector<std::uint16_t> list(count);
    for (std::size_t k = 0; k < count; ++k) list[k] = static_cast<std::uint16_t>(first + k);
    return list;
}

TEST(ArtNetMerge, OneNodeKeepsAtMostItsBoundOfUniversesInFirstReportOrder) {
    using U = std::vector<std::uint16_t>;
    struct Case {
        const char* name;
        std::size_t bound;
        std::vector<U> replies;  // the outputs of each reply of 10.0.0.7, inputs the same plus 100
        U kept;
        std::uint64_t left_out;  // per list
    };
    // Seven bits of Net, four of Sub-Net and four of port make 32768 universes, sent here as 8192
    // replies.
    std::vector<U> flood;  // every universe Net, Sub-Net and port can name, four in each reply
    for (std::uint32_t first = 0; first < 32768; first += 4) flood.push_back(universes_from(first, 4));
    // In the third case the bound of 6 is reached by 3, 2, 1, 0, 9, 8. Universes 7 and 10 then
    // turn up twice each but count once each, giving 2; left-out nodes, by contrast, count once
    // per reply.
    for (const Case& c : {
             Case{"within the bound", 8, {{0, 1, 2, 3}, {4, 5, 6, 7}}, {0, 1, 2, 3, 4, 5, 6, 7}, 0},
             Case{"the rest of a reply left out", 6, {{0, 1, 2, 3}, {4, 5, 6, 7}}, {0, 1, 2, 3, 4, 5}, 2},
             Case{"known universes neither kept twice nor counted",
                  6,
                  {{3, 2, 1, 0}, {9, 2, 8, 7}, {7, 9, 10, 3}, {8, 10}},
                  {3, 2, 1, 0, 9, 8},
                  2},
             Case{"a flood of one address", ArtNetNodeList::kMaxUniverses, flood,
                  universes_from(0, ArtNetNodeList::kMaxUniverses), 32768 - ArtNetNodeList::kMaxUniverses},
         }) {
        ArtNetNodeList list(ArtNetNodeList::kMaxNodes, c.bound);
        for (const U& outputs : c.replies) {
            U inputs;
            // The shift by 100 makes the inputs differ from the outputs, so mixing up the two
            // lists would show. The mask wraps within 15 bits (32767 becomes 99), which keeps
            // distinct universes distinct.
            for (std::uint16_t u : outputs) inputs.push_back(static_cast<std::uint16_t>((u + 100) & 0x7FFF));
            list.merge(node("10.0.0.7", inputs, outputs));
        }
        U kept_inputs;
        for (std::uint16_t u : c.kept) kept_inputs.push_back(static_cast<std::uint16_t>((u + 100) & 0x7FFF));
        ASSERT_EQ(list.nodes().size(), 1u) << c.name;
        const ArtNetNodeInfo& entry = list.nodes()[0];
        EXPECT_EQ(entry.universen_ausgang, c.kept) << c.name;
        EXPECT_EQ(entry.universen_eingang, kept_inputs) << c.name;
        // The port count follows the kept universes rather than adding up reports: in the third
        // case four replies of 4 ports each end as 6, not 16.
        EXPECT_EQ(entry.anzahl_ports, c.kept.size()) << c.name;
        // One counter covers inputs and outputs, and both lose the same number, hence the factor
        // 2.
        EXPECT_EQ(list.universes_left_out(), 2 * c.left_out) << c.name;
        EXPECT_EQ(list.left_out(), 0u) << c.name;
    }
    EXPECT_EQ(ArtNetNodeList::kMaxUniverses, 1024u);
}

TEST(ArtNetJson, KeysInRecordOrder) {
    // The port is not set here, so the 6454 in the JSON is the record's default.
    ArtNetNodeInfo n = node("10.0.0.7", {1}, {2, 3}, 2);
    n.langname = "Long \"name\"";
    n.mac_adresse = "00:11:22:33:44:55";
    n.firmware_version = "1.4";
    EXPECT_EQ(artnet_nodes_json({n}),
              "[{\"ip_adresse\":\"10.0.0.7\",\"port\":6454,\"kurzname\":\"Node\",\"langname\":\"Long \\\"name\\\"\","
              "\"mac_adresse\":\"00:11:22:33:44:55\",\"firmware_version\":\"1.4\",\"universen_eingang\":[1],"
              "\"universen_ausgang\":[2,3],\"anzahl_ports\":2}]");
    EXPECT_EQ(artnet_nodes_json({}), "[]");
}

// A socket of a fake node at `address`:6454, beside the responder's 0.0.0.0:6454.
UdpSocket fake_node(std::uint32_t address) {
    auto socket = UdpSocket::open();
    EXPECT_TRUE(socket);
    // Address reuse has to be set before bind, or binding fails while the responder holds the same
    // port on 0.0.0.0.
    EXPECT_TRUE(socket->set_reuse_address(true));
    EXPECT_TRUE(socket->bind({address, kArtNetPort}));
    return std::move(socket).value();
}

// Waits up to ten seconds for one datagram and returns just the bytes received. A timeout, a
// socket error and a wakeup without a datagram all give nullopt, so callers must check before
// using the result.
std::optional<Bytes> receive_one(UdpSocket& socket) {
    std::array<std::uint8_t, 2048> buffer{};
    auto ready = socket.wait_readable(std::chrono::milliseconds(10000));
    if (!ready || !*ready) return std::nullopt;
    auto got = socket.try_receive(buffer);
    if (!got || !got->has_value()) return std::nullopt;
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>((*got)->size));
}

// A reply as a fake node sends it: `ip` in its IP field, outputs on the four ports from
// `first_universe` (a multiple of four; Net and Sub-Net from its upper bits).
Bytes fake_reply(std::uint32_t ip, std::uint16_t first_universe, std::size_t length = kArtPollReplySize) {
    ArtPollReplyPacket p = build_artpoll_reply(ip, 2, 1);
    std::string name = "FakeNode";
    // Clears the whole 18-byte name field first. The built reply holds the longer
    // "LumavantStudio", and copying eight letters over it would leave "FakeNodeStudio".
    std::fill(p.begin() + 26, p.begin() + 44, 0);
    std::copy(name.begin(), name.end(), p.begin() + 26);
    // Splits the universe into its parts: 0x0124 gives Net 1, Sub-Net 2 and ports 4 to 7. As it is
    // a multiple of four, adding up to 3 below never carries out of the low nibble.
    p[18] = static_cast<std::uint8_t>((first_universe >> 8) & 0x7F);
    p[19] = static_cast<std::uint8_t>((first_universe >> 4) & 0x0F);
    p[173] = 4;
    for (std::size_t k = 0; k < 4; ++k) {
        p[174 + k] = 0x80;
        p[190 + k] = static_cast<std::uint8_t>((first_universe + k) & 0x0F);
    }
    Bytes bytes(p.begin(), p.end());
    // A `length` under the full size cuts the tail off, which is how the tests make replies that
    // must be dropped.
    bytes.resize(length);
    return bytes;
}

void start_responder(IoRunner& runner, NodeReplyChannel& channel, logging::ScopedCapture& capture) {
    ArtPollResponderOptions options;
    options.version_major = 3;
    options.version_minor = 7;
    options.channel = &channel;
    spawn_artpoll_responder(runner.io(), options);
    // Returning earlier would let a test send its datagrams before the responder's socket is
    // bound, and they would be lost.
    ASSERT_TRUE(eventually([&] { return capture.contains(logging::Level::Info, "ArtPoll responder listening"); }));
}

TEST(ArtPollResponder, AnswersPollsAndPublishesReplies) {
    LUMAVANT_RUN_IN_PRIVATE_NETWORK();
    // The capture has to exist before the responder starts, or the line that start_responder waits
    // for could be missed.
    logging::ScopedCapture capture;
    IoRunner runner;
    NodeReplyChannel channel;
    auto subscription = channel.subscribe();
    start_responder(runner, channel, capture);
    EXPECT_TRUE(capture.contains(logging::Level::Info,
                                 "ArtPoll responder listening on 0.0.0.0:6454 (OEM 0x2EAB)"));

    UdpSocket poller = fake_node(ipv4(127, 0, 0, 5));
    ASSERT_TRUE(poller.send_to(build_artpoll_packet(), {ipv4(127, 0, 0, 1), kArtNetPort}));
    auto reply = receive_one(poller);
    ASSERT_TRUE(reply);
    ArtPollReplyPacket expected = build_artpoll_reply(ipv4(127, 0, 0, 1), 3, 7);
    EXPECT_EQ(*reply, Bytes(expected.begin(), expected.end()));

    // Replies of other nodes are published; a short one is not.
    ASSERT_TRUE(poller.send_to(fake_reply(0, 0, 213), {ipv4(127, 0, 0, 1), kArtNetPort}));
    // This reply starts at universe 4 and the short one before it at 0, so the outputs tell which
    // of the two was heard.
    ASSERT_TRUE(poller.send_to(fake_reply(0, 4), {ipv4(127, 0, 0, 1), kArtNetPort}));
    std::optional<ArtNetNodeInfo> heard;
    ASSERT_TRUE(eventually([&] {
        // Each attempt drains what is queued, up to the first result without a node, and skips
        // records with another name.
        for (NodeReply r = subscription->try_receive(); r.node; r = subscription->try_receive()) {
            if (r.node->kurzname == "FakeNode") heard = r.node;
        }
        return heard.has_value();
    }));
    // The reply's IP field was 0, so the published record carries the address it was sent from.
    EXPECT_EQ(heard->ip_adresse, "127.0.0.5");
    EXPECT_EQ(heard->universen_ausgang, (std::vector<std::uint16_t>{4, 5, 6, 7}));
    EXPECT_TRUE(eventually(
        [&] { return capture.contains(logging::Level::Debug, "ArtPollReply sent to 127.0.0.5:6454 for poll from 127.0.0.5"); }));
}

// A discovery through `channel` that polls the fake node at 127.0.0.7 (and the limited broadcast).
ArtNetDiscoveryRequest discovery_request(NodeReplyChannel& channel, std::uint64_t timeout_ms) {
    ArtNetDiscoveryRequest request;
    request.bind_ip = "127.0.0.1";
    request.broadcast_addr = "127.0.0.7";
    request.timeout_ms = timeout_ms;
    request.channel = &channel;
    return request;
}

util::Result<std::vector<ArtNetNodeInfo>> discover(IoRunner& runner, ArtNetDiscoveryRequest request) {
    // Turns the callback interface into a blocking call. The callback refers to the local promise,
    // which stays alive because get() waits for it to be fulfilled. It must not be called from the
    // thread that runs the io context, as that thread would then wait for itself.
    std::promise<util::Result<std::vector<ArtNetNodeInfo>>> promise;
    auto future = promise.get_future();
    start_artnet_discovery(runner.io(), std::move(request),
                           [&promise](util::Result<std::vector<ArtNetNodeInfo>> r) { promise.set_value(std::move(r)); });
    return future.get();
}

TEST(ArtNetDiscovery, MergesRepliesOfOneNodeAndDropsShortAndOwnReplies) {
    LUMAVANT_RUN_IN_PRIVATE_NETWORK();
    logging::ScopedCapture capture;
    IoRunner runner;
    NodeReplyChannel channel;
    start_responder(runner, channel, capture);

    // Bound before the discovery starts, so that the poll finds a receiver.
    UdpSocket fake = fake_node(ipv4(127, 0, 0, 7));
    // discover() blocks the test's thread, so the fake node has to answer from another one.
    std::thread node_thread([&fake] {
        auto poll = receive_one(fake);
        ASSERT_TRUE(poll);
        ArtPollPacket expected = build_artpoll_packet();
        EXPECT_EQ(*poll, Bytes(expected.begin(), expected.end()));
        Ipv4Endpoint responder{ipv4(127, 0, 0, 1), kArtNetPort};
        // The first two replies cover universes 0 to 3 and 4 to 7 of one address and must end as
        // one entry with eight outputs. The third is one byte short and the last carries the
        // responder's address, so neither may add a node.
        EXPECT_TRUE(fake.send_to(fake_reply(ipv4(127, 0, 0, 7), 0), responder));
        EXPECT_TRUE(fake.send_to(fake_reply(ipv4(127, 0, 0, 7), 4), responder));
        EXPECT_TRUE(fake.send_to(fake_reply(ipv4(127, 0, 0, 8), 0, 238), responder));
        EXPECT_TRUE(fake.send_to(fake_reply(ipv4(127, 0, 0, 1), 0), responder));  // names our own address
    });

    auto found = discover(runner, discovery_request(channel, 2000));
    // Joined before the first fatal assertion: leaving the test with the thread still joinable
    // would end the whole process.
    node_thread.join();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1u) << artnet_nodes_json(*found);
    const ArtNetNodeInfo& n = found->front();
    EXPECT_EQ(n.ip_adresse, "127.0.0.7");
    EXPECT_EQ(n.kurzname, "FakeNode");
    EXPECT_EQ(n.universen_ausgang, (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(n.anzahl_ports, 8);
    EXPECT_TRUE(capture.contains(logging::Level::Info,
                                 "ArtPoll sent via 127.0.0.1 to 127.0.0.7:6454 (timeout: 2000ms)"));
    EXPECT_TRUE(capture.contains(logging::Level::Info, "Art-Net node found: FakeNode (127.0.0.7)"));
    EXPECT_TRUE(capture.contains(logging::Level::Info, "ArtPoll discovery finished: 1 node(s) found"));
}

std::size_t lines_with(const logging::ScopedCapture& capture, logging::Level level, std::string_view needle) {
    return capture.find(level, needle).size();
}

// A discovery of two seconds through a responder of its own, with `bound` applied to its request,
// while the fake node at 127.0.0.7 answers the poll with 100 replies, reply n (from 0) made by `forge`.
util::Result<std::vector<ArtNetNodeInfo>> discover_flooded(logging::ScopedCapture& capture,
                                                           Bytes (*forge)(std::uint16_t n),
                                                           void (*bound)(ArtNetDiscoveryRequest&)) {
    IoRunner runner;
    NodeReplyChannel channel;
    start_responder(runner, channel, capture);
    UdpSocket fake = fake_node(ipv4(127, 0, 0, 7));
    std::thread node_thread([&fake, forge] {
        ASSERT_TRUE(receive_one(fake));
        // A hundred replies fit into the channel's 256 places, so none is lost to lagging and the
        // exact counts in the callers hold even if the discovery reads late.
        for (std::uint16_t n = 0; n < 100; ++n) EXPECT_TRUE(fake.send_to(forge(n), {ipv4(127, 0, 0, 1), kArtNetPort}));
    });
    ArtNetDiscoveryRequest request = discovery_request(channel, 2000);
    bound(request);
    auto found = discover(runner, request);
    node_thread.join();
    return found;
}

TEST(ArtNetDiscovery, AFloodOfNewAddressesIsBoundedAndLoggedInAFewLines) {
    LUMAVANT_RUN_IN_PRIVATE_NETWORK();
    logging::ScopedCapture capture;
    // A host that names a new address in each reply.
    auto found = discover_flooded(
        capture, [](std::uint16_t n) { return fake_reply(ipv4(10, 0, 1, static_cast<std::uint8_t>(n + 1)), 0); },
        [](ArtNetDiscoveryRequest& request) { request.max_nodes = 40; });
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 40u);
    EXPECT_EQ(found->front().ip_adresse, "10.0.1.1");
    EXPECT_EQ(found->back().ip_adresse, "10.0.1.40");

    // Sixteen found lines in the throttle's interval, then the one line on what was left out.
    EXPECT_EQ(lines_with(capture, logging::Level::Info, "Art-Net node found: "), 16u);
    EXPECT_TRUE(capture.contains(logging::Level::Info, "Art-Net node found: FakeNode (10.0.1.1)"));
    EXPECT_FALSE(capture.contains(logging::Level::Info, "Art-Net node found: FakeNode (10.0.1.17)"));
    EXPECT_EQ(lines_with(capture, logging::Level::Warn, "ArtPoll discovery node limit of "), 1u);
    // 100 replies less the 40 that were listed leave 60, summed up in one line.
    EXPECT_TRUE(capture.contains(logging::Level::Warn,
                                 "ArtPoll discovery node limit of 40 reached, 60 replies of further nodes left out"));
    EXPECT_TRUE(capture.contains(logging::Level::Info, "ArtPoll discovery finished: 40 node(s) found"));
}

TEST(ArtNetDiscovery, ANodeFloodingNewUniversesIsBoundedAndLoggedOnce) {
    LUMAVANT_RUN_IN_PRIVATE_NETWORK();
    logging::ScopedCapture capture;
    // One address, four new universes in each reply.
    auto found = discover_flooded(
        capture, [](std::uint16_t n) { return fake_reply(ipv4(10, 0, 2, 1), static_cast<std::uint16_t>(4 * n)); },
        [](ArtNetDiscoveryRequest& request) { request.max_universes = 40; });
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1u);
    // The replies name universes 0 to 399 in rising order. The first 40 are kept and 360 left out;
    // the fake ports are outputs only, so no inputs add to that number.
    EXPECT_EQ(found->front().universen_ausgang, universes_from(0, 40));
    EXPECT_EQ(found->front().anzahl_ports, 40);
    EXPECT_EQ(lines_with(capture, logging::Level::Warn, "ArtPoll discovery universe limit of "), 1u);
    EXPECT_TRUE(capture.contains(logging::Level::Warn,
                                 "ArtPoll discovery universe limit of 40 per node reached, 360 further universes left out"));
    EXPECT_EQ(lines_with(capture, logging::Level::Warn, "ArtPoll discovery node limit of "), 0u);
    EXPECT_TRUE(capture.contains(logging::Level::Info, "ArtPoll discovery finished: 1 node(s) found"));
}

TEST(ArtNetDiscovery, LaggingIsLoggedOncePerInterval) {
    LUMAVANT_RUN_IN_PRIVATE_NETWORK();
    logging::ScopedCapture capture;
    IoRunner runner;
    NodeReplyChannel channel;
    std::promise<util::Result<std::vector<ArtNetNodeInfo>>> promise;
    auto future = promise.get_future();
    // Started directly rather than through discover(), because the test has to publish while the
    // discovery is still running.
    start_artnet_discovery(runner.io(), discovery_request(channel, 3000),
                           [&promise](util::Result<std::vector<ArtNetNodeInfo>> r) { promise.set_value(std::move(r)); });
    // The channel drops records while nobody is subscribed, so the bursts wait for the log line
    // showing that the discovery is under way.
    ASSERT_TRUE(eventually([&] { return capture.contains(logging::Level::Info, "ArtPoll sent via 127.0.0.1"); }));

    // Bursts far beyond the channel's room, each while the discovery's thread is kept busy.
    for (int burst = 0; burst < 3; ++burst) {
        // The posted sleep holds up the io thread while 768 records are published, three times
        // what the channel keeps, so the discovery cannot read along and falls behind.
        boost::asio::post(runner.io(), [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
        for (std::size_t n = 0; n < 3 * NodeReplyChannel::kCapacity; ++n) channel.publish(node("10.0.2.1", {}, {}));
        // Gives the discovery time to catch up, so that each burst is a lag of its own. Three
        // rounds take about 1.2 seconds, well inside the 3-second timeout.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    auto found = future.get();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->size(), 1u);
    EXPECT_EQ(lines_with(capture, logging::Level::Warn, "ArtPoll discovery lagged, "), 1u);
}

TEST(ArtNetDiscovery, ZeroTimeoutReturnsAtOnce) {
    LUMAVANT_RUN_IN_PRIVATE_NETWORK();
    IoRunner runner;
    NodeReplyChannel channel;
    ArtNetDiscoveryRequest request;
    request.bind_ip = "127.0.0.1";
    // With no time to wait, the result is an empty list and not an error. No responder is needed,
    // as no reply is expected.
    request.timeout_ms = 0;
    request.channel = &channel;
    auto found = discover(runner, request);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->empty());
}

}  // namespace
}  // namespace lumavant::protocol

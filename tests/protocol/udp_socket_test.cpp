/*
 * Exercises address parsing, the UDP socket wrapper, the planning of segment groups and
 * SendTarget, mostly with real datagrams over loopback. A receiver is bound first, its port is
 * read back, and a sender then aims at it. The batch tests build a PacketSet, send its views in
 * one call, and pass receiver and set to expect_received, which demands the same datagrams in the
 * same order whether or not segmentation was used. Tests that change the loopback MTU or send to
 * multicast and broadcast run in a private network namespace.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "netns.h"
#include "protocol/send_target.h"
#include "protocol/udp_socket.h"

namespace lumavant::protocol {

// GoogleTest finds PrintTo by argument-dependent lookup, which would not see it inside the unnamed
// namespace below; failures then print a group as "3 x 530".
void PrintTo(const SegmentGroup& g, std::ostream* out) { *out << g.count << " x " << g.segment_size; }

namespace {

using namespace std::chrono_literals;

// Port 0 lets the kernel pick a free port, so parallel test runs do not collide; callers read the
// chosen port with local_endpoint(). EXPECT is used because ASSERT needs a function that returns
// void.
UdpSocket loopback_receiver() {
    auto socket = UdpSocket::open();
    EXPECT_TRUE(socket);
    EXPECT_TRUE(socket->bind({ipv4(127, 0, 0, 1), 0}));
    return std::move(socket).value();
}

TEST(Ipv4Text, ParseAndFormat) {
    EXPECT_EQ(parse_ipv4("10.0.0.5"), ipv4(10, 0, 0, 5));
    // All ones is a valid address, so it must not be mistaken for a parse failure.
    EXPECT_EQ(parse_ipv4("255.255.255.255"), 0xFFFFFFFFu);
    // Each text breaks the format in its own way: nothing at all, too few parts, a part above 255,
    // too many parts, letters, an empty part, a leading space, and a part of four digits.
    for (const char* bad : {"", "10.0.0", "10.0.0.256", "10.0.0.5.1", "a.b.c.d", "10..0.5", " 10.0.0.5", "1234.0.0.1"}) {
        EXPECT_FALSE(parse_ipv4(bad)) << bad;
    }
    EXPECT_EQ((Ipv4Endpoint{ipv4(192, 168, 1, 255), 6454}).to_string(), "192.168.1.255:6454");
}

TEST(Resolve, HostPortTexts) {
    auto literal = resolve_host_port("127.0.0.1:6454");
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal->front(), (Ipv4Endpoint{ipv4(127, 0, 0, 1), 6454}));
    auto name = resolve_host_port("localhost:5568");
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(name->front().port, 5568);
    EXPECT_EQ(name->front().address >> 24, 127u);
    // A missing port, an empty one, one above 65535 and one that is not a number all give the same
    // text.
    for (const char* bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:70000", "127.0.0.1:x"}) {
        auto r = resolve_host_port(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "invalid socket address");
    }
}

TEST(UdpSocket, LoopbackSendToAndConnectedSend) {
    UdpSocket receiver = loopback_receiver();
    auto to = receiver.local_endpoint();
    ASSERT_TRUE(to);

    auto sender = UdpSocket::open();
    ASSERT_TRUE(sender);
    ASSERT_TRUE(sender->bind({0, 0}));
    ASSERT_TRUE(sender->set_nonblocking());
    std::array<std::uint8_t, 3> payload{1, 2, 3};
    auto sent = sender->send_to(payload, *to);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(*sent, 3u);

    std::array<std::uint8_t, 64> buffer{};
    // An error while waiting counts as nothing readable, because value_or(false) turns it into a
    // failed assertion.
    ASSERT_TRUE(receiver.wait_readable(2000ms).value_or(false));
    auto got = receiver.try_receive(buffer);
    // The result has two layers: the outer one is empty on an error, the inner one when no
    // datagram is waiting.
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ((*got)->size, 3u);
    EXPECT_EQ(buffer[2], 3);

    ASSERT_TRUE(sender->connect(*to));
    ASSERT_TRUE(sender->send(std::array<std::uint8_t, 1>{9}));
    ASSERT_TRUE(receiver.wait_readable(2000ms).value_or(false));
    got = receiver.try_receive(buffer);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(buffer[0], 9);
    // The sender was bound to the wildcard address. Connecting makes the kernel choose a concrete
    // local address, which is why local_endpoint() can now equal the source the receiver saw.
    EXPECT_EQ((*got)->from, *sender->local_endpoint());

    // Nothing waiting: the receive returns at once, empty.
    auto empty = receiver.try_receive(buffer);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->has_value());
}

TEST(UdpSocket, BatchSendKeepsOrderAndReportsEachPacket) {
    UdpSocket receiver = loopback_receiver();
    auto to = receiver.local_endpoint();
    ASSERT_TRUE(to);
    auto sender = UdpSocket::open();
    ASSERT_TRUE(sender);
    ASSERT_TRUE(sender->set_nonblocking());

    // Seventy equal packets are more than the 64 that fit one segment group, so the batch has to
    // be split. The vector gets its full size at once because the views point into it and a
    // reallocation would leave them dangling.
    std::vector<std::array<std::uint8_t, 2>> payloads(70);
    std::vector<std::span<const std::uint8_t>> views;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        payloads[i] = {static_cast<std::uint8_t>(i), 0xAB};
        views.emplace_back(payloads[i]);
    }
    // Filled with -1 so that a slot the call never writes is not counted as a success.
    std::vector<int> errors(views.size(), -1);
    EXPECT_EQ(sender->send_batch(views, &*to, errors), 70u);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), 0), 70);
    std::array<std::uint8_t, 8> buffer{};
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        ASSERT_TRUE(receiver.wait_readable(2000ms).value_or(false));
        auto got = receiver.try_receive(buffer);
        ASSERT_TRUE(got && got->has_value());
        // The first byte is the packet's index, so this checks the order as well as the arrival.
        EXPECT_EQ(buffer[0], i);
    }

    // A default-constructed socket is not open. The error slots are reset to 0 first, so a
    // leftover success cannot pass for a reported EBADF.
    UdpSocket closed;
    std::fill(errors.begin(), errors.end(), 0);
    EXPECT_EQ(closed.send_batch(views, &*to, errors), 0u);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), EBADF), 70);
}

TEST(SegmentGroups, SplitPacketSizesIntoRuns) {
    using G = SegmentGroup;
    auto repeat = [](std::size_t n, std::size_t size) { return std::vector<std::size_t>(n, size); };
    auto join = [](std::vector<std::vector<std::size_t>> parts) {
        std::vector<std::size_t> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;
        std::vector<G> groups;
    };
    // A group is a run of equal sizes, capped at 64 packets and 65,507 bytes in total; one shorter
    // packet may join at the end and closes it. For 530-byte packets the count decides, as 64 x
    // 530 is 33,920. For 1472 the bytes do: 44 make 64,768 and 45 would make 66,240. Two of 32,753
    // make 65,506 and fit, two of 32,754 make 65,508 and do not.
    const Case cases[] = {
        {"empty", {}, {}},
        {"one packet", {530}, {{1, 530}}},
        {"all equal", repeat(10, 530), {{10, 530}}},
        {"size changes mid-way", join({repeat(3, 530), repeat(2, 638)}), {{3, 530}, {2, 638}}},
        {"a shorter packet ends a group, a longer one starts the next", {530, 530, 100, 530, 638, 638},
         {{3, 530}, {1, 530}, {2, 638}}},
        {"two shorter packets: only the first joins", {530, 100, 100}, {{2, 530}, {1, 100}}},
        {"a shorter packet alone after a full group", join({repeat(64, 530), {100}}), {{64, 530}, {1, 100}}},
        {"more than 64", repeat(300, 530), {{64, 530}, {64, 530}, {64, 530}, {64, 530}, {44, 530}}},
        // 64 x 1472 would be 94,208 bytes: 44 fit in 65,507, and the 45th starts the next group.
        {"64 segments would pass the datagram limit", repeat(50, 1472), {{44, 1472}, {6, 1472}}},
        {"a shorter last packet counts within the limit", join({repeat(43, 1472), {1000, 1472}}),
         {{44, 1472}, {1, 1472}}},
        {"two of 32,753 fit, two of 32,754 do not", join({repeat(3, 32753), repeat(2, 32754)}),
         {{2, 32753}, {1, 32753}, {1, 32754}, {1, 32754}}},
        // An empty datagram is no segment: a group never takes it, and it never takes another.
        {"empty packets stand alone", {530, 0, 530, 0, 0}, {{1, 530}, {1, 0}, {1, 530}, {1, 0}, {1, 0}}},
        {"too large for a datagram", {70000, 70000, 10}, {{1, 70000}, {1, 70000}, {1, 10}}},
    };
    // Starts with a stale entry, and the first case expects no groups, so a planner that appends
    // instead of replacing fails at once.
    std::vector<G> groups{{9, 9}};
    for (const Case& c : cases) {
        plan_segment_groups(c.sizes, groups);
        EXPECT_EQ(groups, c.groups) << c.name;
        // The counts must add up to the number of packets: the sender walks the batch by them, so
        // a gap or overlap would skip or repeat packets.
        std::size_t packets = 0;
        for (const G& g : groups) packets += g.count;
        EXPECT_EQ(packets, c.sizes.size()) << c.name;
    }
}

// Packets of these sizes, each filled with bytes of its own (its index first), in one buffer.
struct PacketSet {
    // The total is computed first and the buffer sized once, since the views hold pointers into it
    // that a later growth would invalidate.
    explicit PacketSet(const std::vector<std::size_t>& sizes) {
        std::size_t total = 0;
        for (std::size_t size : sizes) total += size;
        bytes.resize(total);
        std::size_t at = 0;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            for (std::size_t j = 0; j < sizes[i]; ++j) {
                // The first two bytes are the index, low byte first: packet 300 starts with 0x2C,
                // 0x01. The rest mixes index and position, so swapped packets or shifted segments
                // differ.
                bytes[at + j] = static_cast<std::uint8_t>(j < 2 ? (i >> (8 * j)) : (i * 31 + j * 7));
            }
            views.emplace_back(bytes.data() + at, sizes[i]);
            at += sizes[i];
        }
    }
    // The views point into this buffer, so it must outlive them and keep its size. A copied
    // PacketSet would have views into the original's bytes.
    std::vector<std::uint8_t> bytes;
    std::vector<std::span<const std::uint8_t>> views;
};

// Art-Net-sized runs of more than 64 broken by odd sizes: shorter, empty, sACN-sized, jumbo.
std::vector<std::size_t> mixed_sizes() {
    // Gives 310 packets, enough to need the second index byte. The first 71 plan as 64 x 530 and
    // then a group of 7, in which the 100-byte packet is the shorter last segment.
    std::vector<std::size_t> sizes(70, 530);
    sizes.push_back(100);
    sizes.insert(sizes.end(), 130, 530);
    sizes.push_back(0);
    sizes.insert(sizes.end(), 100, 530);
    // The 1-byte packet closes the group of three 638s. 1472 stands alone because 9000 is longer,
    // and the last 530 joins the two 9000s.
    for (std::size_t odd : {638u, 638u, 638u, 1u, 1472u, 9000u, 9000u, 530u}) sizes.push_back(odd);
    return sizes;
}

UdpSocket wide_receiver(const Ipv4Endpoint& local) {
    auto socket = UdpSocket::open();
    EXPECT_TRUE(socket);
    // The multicast and broadcast test binds a fixed port, and address reuse keeps that bind from
    // failing when another socket with the same option holds it.
    EXPECT_TRUE(socket->set_reuse_address(true));
    EXPECT_TRUE(socket->bind(local));
    // Room for a whole batch: everything sent on loopback is queued before the first read.
    int bytes = 4 << 20;
    ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    return std::move(socket).value();
}

// A wide receiver on 127.0.0.1 and a non-blocking sender, connected to it when asked.
struct LoopbackPair {
    UdpSocket receiver;
    Ipv4Endpoint to;
    UdpSocket sender;
};
// The receiver is bound before the sender is made, because its port is needed as the destination.
LoopbackPair loopback_pair(bool connect) {
    LoopbackPair pair{wide_receiver({ipv4(127, 0, 0, 1), 0}), {}, {}};
    auto to = pair.receiver.local_endpoint();
    EXPECT_TRUE(to);
    if (to) pair.to = *to;
    auto sender = UdpSocket::open();
    EXPECT_TRUE(sender);
    // EXPECT does not stop the function, so this return avoids reading an empty result; the caller
    // gets a closed sender, whose sends fail.
    if (!sender) return pair;
    pair.sender = std::move(*sender);
    EXPECT_TRUE(pair.sender.set_nonblocking());
    if (connect) {
        EXPECT_TRUE(pair.sender.connect(pair.to));
    }
    return pair;
}

// Every datagram that arrives, in order, is exactly the next packet; then nothing more comes.
void expect_received(UdpSocket& receiver, const PacketSet& sent, const std::string& name) {
    // Larger than the largest UDP payload of 65,507 bytes, so no datagram is cut short and the
    // size comparison below is meaningful.
    std::vector<std::uint8_t> buffer(65536);
    for (std::size_t i = 0; i < sent.views.size(); ++i) {
        // A failed ASSERT leaves this helper but not the calling test, which carries on with its
        // next step.
        ASSERT_TRUE(receiver.wait_readable(2000ms).value_or(false)) << name << ": datagram " << i << " missing";
        auto got = receiver.try_receive(buffer);
        ASSERT_TRUE(got && got->has_value()) << name;
        // An empty packet must arrive as a datagram of size 0, which differs from no datagram at
        // all. Two segments delivered as one would also fail here.
        ASSERT_EQ((*got)->size, sent.views[i].size()) << name << ": datagram " << i;
        ASSERT_TRUE(std::equal(sent.views[i].begin(), sent.views[i].end(), buffer.begin()))
            << name << ": the bytes of datagram " << i;
    }
    // Waits briefly for a surplus datagram, such as one sent both segmented and again on its own.
    // Here an error must not look like silence, hence value_or(true).
    EXPECT_FALSE(receiver.wait_readable(50ms).value_or(true)) << name << ": a datagram more than was sent";
}

TEST(UdpSocket, BatchArrivesAsTheSameDatagramsSegmentedOrNot) {
    const PacketSet packets(mixed_sizes());
    struct Case {
        const char* name;
        bool connected;
        bool segmentation;
    };
    for (const Case& c : {Case{"connected, segmented", true, true}, Case{"to remote, segmented", false, true},
                          Case{"connected, one datagram each", true, false},
                          Case{"to remote, one datagram each", false, false}}) {
        // Each row gets new sockets, so datagrams left over from a failed row cannot shift the
        // comparison in the next one.
        auto [receiver, endpoint, socket] = loopback_pair(c.connected);
        const Ipv4Endpoint* to = &endpoint;
        UdpSocket* sender = &socket;
        sender->set_segmentation(c.segmentation);
        std::vector<int> errors(packets.views.size(), -1);
        // A null destination sends to the connected peer; the unconnected rows must name the
        // endpoint.
        EXPECT_EQ(sender->send_batch(packets.views, c.connected ? nullptr : &*to, errors), packets.views.size())
            << c.name;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), 0), static_cast<std::ptrdiff_t>(errors.size())) << c.name;
        // Loopback segments: the segmented rows did take that path.
        EXPECT_EQ(sender->segmentation(), c.segmentation) << c.name;
        expect_received(receiver, packets, c.name);

        // Closed: every packet of every group fails on its own.
        sender->close();
        std::fill(errors.begin(), errors.end(), -1);
        // The destination is passed even in the connected rows, since a closed socket has no peer
        // and must report EBADF either way.
        EXPECT_EQ(sender->send_batch(packets.views, &*to, errors), 0u) << c.name;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), EBADF), static_cast<std::ptrdiff_t>(errors.size()))
            << c.name;
    }
}

TEST(UdpSocket, RefusedSegmentationFallsBackWithoutLosingAPacket) {
    // Must come before the MTU change, which would otherwise apply to the machine's own loopback.
    // The parent returns here, and the child runs the rest.
    LUMAVANT_RUN_IN_PRIVATE_NETWORK();
    // Segments must fit the route's MTU, where a plain datagram is fragmented: on a 500-byte
    // loopback the 100-byte group goes out segmented, the 530-byte one is refused and resent.
    ASSERT_EQ(std::system("ip link set lo mtu 500"), 0);
    // Plans as 64 x 100, 64 x 530, a group of 7 (six of 530 and one of 100) and 9 x 100. The
    // refusal therefore comes in the middle of a batch, with packets already sent before it and
    // more to follow.
    std::vector<std::size_t> sizes(64, 100);
    sizes.insert(sizes.end(), 70, 530);
    sizes.insert(sizes.end(), 10, 100);
    const PacketSet packets(sizes);
    auto [receiver, endpoint, socket] = loopback_pair(false);
    const Ipv4Endpoint* to = &endpoint;
    UdpSocket* sender = &socket;
    std::vector<int> errors(packets.views.size(), -1);
    // The refusal stays inside the call: every packet counts as sent and has error 0, and just the
    // segmentation flag shows that something changed.
    EXPECT_EQ(sender->send_batch(packets.views, &*to, errors), packets.views.size());
    EXPECT_EQ(std::count(errors.begin(), errors.end(), 0), static_cast<std::ptrdiff_t>(errors.size()));
    EXPECT_FALSE(sender->segmentation());
    expect_received(receiver, packets, "fallback");

    // For good: the next batch goes out one datagram each, and turning it on tries again.
    EXPECT_EQ(sender->send_batch(packets.views, &*to, errors), packets.views.size());
    expect_received(receiver, packets, "after the fallback");
    EXPECT_FALSE(sender->segmentation());
    // The setter turns the flag back on after a fallback; no further batch is sent here.
    sender->set_segmentation(true);
    EXPECT_TRUE(sender->segmentation());
}

TEST(UdpSocket, SegmentedBatchToMulticastAndBroadcast) {
    LUMAVANT_RUN_IN_PRIVATE_NETWORK();
    const PacketSet packets(mixed_sizes());
    const std::uint16_t port = 5568;
    for (std::uint32_t group : {ipv4(239, 255, 0, 1), ipv4(255, 255, 255, 255)}) {
        const std::string name = format_ipv4(group);
        UdpSocket receiver = wide_receiver({0, port});
        auto sender = UdpSocket::open();
        ASSERT_TRUE(sender);
        ASSERT_TRUE(sender->set_nonblocking());
        if (group == ipv4(255, 255, 255, 255)) {
            // The kernel refuses to send to a broadcast address unless the socket has asked for
            // permission.
            ASSERT_TRUE(sender->set_broadcast(true));
        } else {
            // Receiver and sender both name loopback, so the group is joined on the same interface
            // the packets leave from.
            ASSERT_TRUE(receiver.join_multicast_group(group, ipv4(127, 0, 0, 1)));
            ASSERT_TRUE(sender->set_multicast_interface(ipv4(127, 0, 0, 1)));
        }
        std::vector<int> errors(packets.views.size(), -1);
        Ipv4Endpoint to{group, port};
        EXPECT_EQ(sender->send_batch(packets.views, &to, errors), packets.views.size()) << name;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), 0), static_cast<std::ptrdiff_t>(errors.size())) << name;
        expect_received(receiver, packets, name);
    }
}

TEST(UdpSocket, ClosedSocketFailsEveryCall) {
    UdpSocket closed;
    // Calls on a socket that was never opened return a failed result, so callers can handle it
    // like any other error.
    EXPECT_FALSE(closed.set_nonblocking());
    EXPECT_FALSE(closed.send(std::array<std::uint8_t, 1>{0}));
    EXPECT_FALSE(closed.bind({0, 0}));
}

TEST(UdpSocket, BindToForeignAddressFails) {
    auto socket = UdpSocket::open();
    ASSERT_TRUE(socket);
    // TEST-NET-1 is never an address of this computer.
    auto bound = socket->bind({ipv4(192, 0, 2, 1), 0});
    ASSERT_FALSE(bound);
    // The message has to carry the system's error, not just say that binding failed.
    EXPECT_NE(bound.error().find("os error"), std::string::npos) << bound.error();
}

TEST(SendTarget, SendsToTheResolvedAddress) {
    UdpSocket receiver = loopback_receiver();
    auto to = receiver.local_endpoint();
    ASSERT_TRUE(to);
    auto socket = UdpSocket::open();
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->set_nonblocking());

    SendTarget target("localhost:" + std::to_string(to->port));
    // An endpoint is available before the first send.
    ASSERT_NE(target.endpoint(), nullptr);
    ASSERT_TRUE(target.send(*socket, std::array<std::uint8_t, 2>{7, 8}));
    ASSERT_TRUE(receiver.wait_readable(2000ms).value_or(false));
    std::array<std::uint8_t, 8> buffer{};
    auto got = receiver.try_receive(buffer);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(buffer[1], 8);
}

TEST(SendTarget, UnresolvableTextFailsEverySendWithTheResolverText) {
    auto socket = UdpSocket::open();
    ASSERT_TRUE(socket);
    // The text has no port, so it cannot be resolved, and endpoint() stays null.
    SendTarget target("127.0.0.1", std::chrono::seconds(0));
    EXPECT_EQ(target.endpoint(), nullptr);
    // Repeated sends must each return the resolver's text, not just the first one.
    for (int i = 0; i < 3; ++i) {
        auto sent = target.send(*socket, std::array<std::uint8_t, 1>{0});
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), "invalid socket address");
    }
}

}  // namespace
}  // namespace lumavant::protocol

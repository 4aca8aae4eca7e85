#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "protocol/send_target.h"
#include "protocol/udp_socket.h"

namespace lumavant::protocol {
namespace {

using namespace std::chrono_literals;

UdpSocket loopback_receiver() {
    auto socket = UdpSocket::open();
    EXPECT_TRUE(socket);
    EXPECT_TRUE(socket->bind({ipv4(127, 0, 0, 1), 0}));
    return std::move(socket).value();
}

TEST(Ipv4Text, ParseAndFormat) {
    EXPECT_EQ(parse_ipv4("10.0.0.5"), ipv4(10, 0, 0, 5));
    EXPECT_EQ(parse_ipv4("255.255.255.255"), 0xFFFFFFFFu);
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
    ASSERT_TRUE(receiver.wait_readable(2000ms).value_or(false));
    auto got = receiver.try_receive(buffer);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ((*got)->size, 3u);
    EXPECT_EQ(buffer[2], 3);

    ASSERT_TRUE(sender->connect(*to));
    ASSERT_TRUE(sender->send(std::array<std::uint8_t, 1>{9}));
    ASSERT_TRUE(receiver.wait_readable(2000ms).value_or(false));
    got = receiver.try_receive(buffer);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(buffer[0], 9);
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

    std::vector<std::array<std::uint8_t, 2>> payloads(70);
    std::vector<std::span<const std::uint8_t>> views;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        payloads[i] = {static_cast<std::uint8_t>(i), 0xAB};
        views.emplace_back(payloads[i]);
    }
    std::vector<int> errors(views.size(), -1);
    EXPECT_EQ(sender->send_batch(views, &*to, errors), 70u);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), 0), 70);
    std::array<std::uint8_t, 8> buffer{};
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        ASSERT_TRUE(receiver.wait_readable(2000ms).value_or(false));
        auto got = receiver.try_receive(buffer);
        ASSERT_TRUE(got && got->has_value());
        EXPECT_EQ(buffer[0], i);
    }

    UdpSocket closed;
    std::fill(errors.begin(), errors.end(), 0);
    EXPECT_EQ(closed.send_batch(views, &*to, errors), 0u);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), EBADF), 70);
}

TEST(UdpSocket, ClosedSocketFailsEveryCall) {
    UdpSocket closed;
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
    SendTarget target("127.0.0.1", std::chrono::seconds(0));
    EXPECT_EQ(target.endpoint(), nullptr);
    for (int i = 0; i < 3; ++i) {
        auto sent = target.send(*socket, std::array<std::uint8_t, 1>{0});
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), "invalid socket address");
    }
}

}  // namespace
}  // namespace lumavant::protocol

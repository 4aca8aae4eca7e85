/*
 * Lists the IPv4 interfaces of the machine the test runs on and looks for loopback among them. The
 * broadcast and peer lookups get hand-made entries instead, so their results do not depend on that
 * machine's network.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/interfaces.h"
#include "protocol/udp_socket.h"

namespace lumavant::protocol {
namespace {

TEST(Interfaces, ListsLoopbackWithItsNetmask) {
    auto listed = list_ipv4_interfaces();
    ASSERT_TRUE(listed) << listed.error();
    auto lo = std::find_if(listed->begin(), listed->end(),
                           [](const InterfaceAddress& e) { return e.address == ipv4(127, 0, 0, 1); });
    ASSERT_NE(lo, listed->end());
    EXPECT_TRUE(lo->loopback);
    EXPECT_EQ(lo->netmask, ipv4(255, 0, 0, 0));
    EXPECT_FALSE(lo->name.empty());
}

TEST(Interfaces, BroadcastAndPeerMatch) {
    InterfaceAddress reported{"eth0", ipv4(10, 0, 0, 2), ipv4(255, 255, 0, 0), ipv4(10, 0, 255, 254), false};
    InterfaceAddress computed{"eth1", ipv4(192, 168, 1, 20), ipv4(255, 255, 255, 0), std::nullopt, false};
    InterfaceAddress wide{"eth2", ipv4(192, 168, 1, 20), ipv4(255, 255, 0, 0), std::nullopt, false};
    EXPECT_EQ(broadcast_address(reported), ipv4(10, 0, 255, 254));
    EXPECT_EQ(broadcast_address(computed), ipv4(192, 168, 1, 255));
    EXPECT_EQ(broadcast_address(wide), ipv4(192, 168, 255, 255));

    std::vector<InterfaceAddress> all{reported, computed};
    EXPECT_EQ(interface_for_peer(all, ipv4(192, 168, 1, 50))->name, "eth1");
    EXPECT_EQ(interface_for_peer(all, ipv4(10, 0, 7, 7))->name, "eth0");
    EXPECT_FALSE(interface_for_peer(all, ipv4(172, 16, 0, 1)));
}

}  // namespace
}  // namespace lumavant::protocol

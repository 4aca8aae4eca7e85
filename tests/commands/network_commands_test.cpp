/*
 * Checks how a list of interface addresses becomes JSON rows with display names, and how the
 * network commands treat their arguments. The row and name tests pass fixed entries straight to
 * the functions, so their exact texts do not depend on the machine. The command tests send a
 * command by name through a Studio of their own and then look at its reply, at the locked state or
 * at the number of updates.
 */
#include "commands/network_commands.h"

#include <array>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "device_test_support.h"

namespace lumavant::commands {
namespace {

using testing::Studio;

constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(NetworkInterfaceRows, ListsIpv4AddressesOutsideLoopback) {
    // Two kinds of entry must drop out: "lo" by its flag, and "weird" by its address in 127.x
    // although its flag is false. "en6" stays, because 127 is only its second octet.
    const std::vector<protocol::InterfaceAddress> entries = {
        {"lo", ip(127, 0, 0, 1), ip(255, 0, 0, 0), std::nullopt, true},
        {"en0", ip(192, 168, 1, 20), ip(255, 255, 255, 0), std::nullopt, false},
        {"eth1", ip(192, 168, 1, 20), ip(255, 255, 0, 0), std::nullopt, false},
        {"en6", ip(10, 127, 0, 1), ip(255, 0, 0, 0), ip(10, 255, 255, 254), false},
        {"EN0", ip(172, 16, 0, 2), 0, std::nullopt, false},
        {"weird", ip(127, 9, 9, 9), ip(255, 255, 255, 0), std::nullopt, false},
        {"bridge0", ip(10, 0, 0, 1), ip(255, 255, 255, 252), std::nullopt, false},
    };
    // Each row in member order; `broadcast` as its JSON text.
    std::vector<std::array<std::string, 5>> rows = {
        {"en0", "Ethernet / Wi-Fi (en0)", "192.168.1.20", "255.255.255.0", R"("192.168.1.255")"},
        {"eth1", "eth1", "192.168.1.20", "255.255.0.0", R"("192.168.255.255")"},
        {"en6", "en6", "10.127.0.1", "255.0.0.0", R"("10.255.255.254")"},
        {"EN0", "EN0", "172.16.0.2", "0.0.0.0", "null"},
        {"bridge0", "Bridge (bridge0)", "10.0.0.1", "255.255.255.252", R"("10.0.0.3")"},
    };
    std::string expected = "[";
    for (const auto& [name, shown, address, mask, broadcast] : rows) {
        // A size above 1 means a row already follows the opening bracket.
        if (expected.size() > 1) expected.append(",");
        expected.append(fmt::format(R"({{"name":"{}","anzeige_name":"{}","ip_adresse":"{}","netzmaske":"{}",)"
                                    R"("broadcast":{},"ist_loopback":false}})",
                                    name, shown, address, mask, broadcast));
    }
    expected.append("]");
    EXPECT_EQ(network_interface_rows(entries), expected);
    EXPECT_EQ(network_interface_rows({}), "[]");
}

TEST(NetworkInterfaceRows, DisplayNames) {
    // Names match exactly: "en0 " with its trailing space gets no label and comes back unchanged,
    // like an unknown name.
    const std::vector<std::pair<const char*, const char*>> names = {
        {"en0", "Ethernet / Wi-Fi (en0)"}, {"en1", "Ethernet / Wi-Fi (en1)"}, {"en2", "USB Ethernet (en2)"},
        {"en3", "Thunderbolt (en3)"},      {"en4", "Thunderbolt (en4)"},      {"en5", "USB Ethernet (en5)"},
        {"bridge0", "Bridge (bridge0)"},   {"awdl0", "AirDrop (awdl0)"},      {"en0 ", "en0 "},
        {"wlp2s0", "wlp2s0"},
    };
    for (const auto& [name, shown] : names) EXPECT_EQ(interface_display_name(name), shown) << name;
}

// The machine's own interfaces: whatever they are, no loopback and no IPv6 address is listed.
TEST(NetworkCommands, ListNetworkInterfacesOnThisMachine) {
    Studio studio;
    json::Value rows = studio.ok("list_network_interfaces", json::Value());
    ASSERT_TRUE(rows.is_array());
    for (const json::Value& row : rows.as_array()) {
        const std::string& address = row["ip_adresse"].as_string();
        // rfind with position 0 can match only at the start, so a result of 0 means the address
        // begins with 127.
        EXPECT_NE(address.rfind("127.", 0), 0u) << address;
        EXPECT_EQ(address.find(':'), std::string::npos) << address;
        EXPECT_EQ(row["ist_loopback"], json::Value(false));
    }
}

TEST(NetworkCommands, SetNetworkInterfaceStoresAnyText) {
    Studio studio;
    for (const char* text : {"192.168.1.20", "", "not an address"}) {
        studio.ok("set_network_interface", json::Value::object({{"ip", text}}));
        auto locked = studio.state->lock();
        // An empty text is stored as a value and is not the same as no interface chosen.
        EXPECT_EQ(locked->network_interface, std::optional<std::string>(text));
    }
    // Counted before the refused call below, so the three are the accepted texts, the empty one
    // among them.
    EXPECT_EQ(studio.updates(), 3u);
    EXPECT_EQ(studio.error("set_network_interface", json::Value::object({{"ip", nullptr}})).rfind("invalid args `ip`", 0), 0u);
}

// A discovery holds a task thread for its whole timeout, so a timeout beyond a minute is refused
// before anything is sent.
TEST(NetworkCommands, DiscoveryTimeoutsAreCapped) {
    Studio studio;
    for (const char* command : {"start_artnet_discovery", "start_advatek_discovery"}) {
        // 60001 is the first value over the cap, and the second is far beyond it.
        for (std::uint64_t timeout : {std::uint64_t{60001}, std::uint64_t{1000000000}}) {
            const std::string error = studio.error(
                command, json::Value::object({{"bindIp", "127.0.0.1"}, {"timeoutMs", timeout}}));
            EXPECT_EQ(error.rfind("timeoutMs must be at most 60000 ms", 0), 0u) << command << ": " << error;
        }
    }
}

}  // namespace
}  // namespace lumavant::commands

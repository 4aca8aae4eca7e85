// The device setup through the real program: `lumavant-studio --headless --ipc-port 0` with its own
// data and runtime folders, driven over the IPC bridge as the user interface drives it. An Art-Net
// device at 127.0.0.1 on a port of the test's own receiving socket gets a 200-LED RGB fixture, the
// configuration is applied, "volltonfarbe" starts, and the ArtDmx packets of universes 0 and 1 are
// read off loopback. The program runs the ArtPoll responder, so the scenario runs inside a private
// network namespace that the test makes itself; nothing leaves the machine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/client.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/e2e_bridge_client.h"
#include "support/e2e_ipc.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kInsideMarker = "LUMAVANT_E2E_DEVICES_INSIDE";

using e2e::Child;
using e2e::spawn;
using e2e::wait_for;

using e2e::Bridge;
using e2e::parse;

// A UDP socket on 127.0.0.1 with a port the system chose: the Art-Net device of the test.
class ArtNetReceiver {
public:
    ArtNetReceiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
        socklen_t length = sizeof(address);
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
        port_ = ntohs(address.sin_port);
    }
    ~ArtNetReceiver() {
        if (fd_ >= 0) ::close(fd_);
    }

    std::uint16_t port() const { return port_; }

    // The DMX data of the next ArtDmx packet for each universe, read until `accept` takes one packet
    // of every wanted universe or `limit` passes. `accept` lets a test wait for frames of a new
    // routing: packets sent under the old one are read and dropped.
    template <class Accept>
    std::map<std::uint16_t, std::array<std::uint8_t, 512>> collect(const std::vector<std::uint16_t>& wanted,
                                                                   Accept accept, std::chrono::seconds limit) {
        std::map<std::uint16_t, std::array<std::uint8_t, 512>> seen;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (seen.size() < wanted.size() && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            std::array<std::uint8_t, 1024> packet{};
            ssize_t got = ::recv(fd_, packet.data(), packet.size(), 0);
            if (got != 530) continue;
            if (std::string_view(reinterpret_cast<const char*>(packet.data()), 8) != std::string_view("Art-Net\0", 8)) continue;
            if (packet[8] != 0x00 || packet[9] != 0x50) continue;  // OpOutput, little-endian
            std::uint16_t universe = static_cast<std::uint16_t>(packet[14] | ((packet[15] & 0x7F) << 8));
            std::size_t length = (std::size_t{packet[16]} << 8) | packet[17];
            if (length != 512) continue;
            std::array<std::uint8_t, 512> data{};
            std::copy(packet.begin() + 18, packet.begin() + 18 + 512, data.begin());
            if (std::find(wanted.begin(), wanted.end(), universe) == wanted.end()) continue;
            if (!accept(universe, data)) continue;
            seen.emplace(universe, data);
        }
        return seen;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// `count` red RGB LEDs from channel `from` (0-based), the rest zero.
std::array<std::uint8_t, 512> red_leds(std::size_t from, std::size_t count) {
    std::array<std::uint8_t, 512> data{};
    for (std::size_t i = 0; i < count; ++i) data[from + 3 * i] = 255;
    return data;
}

TEST(DevicesEndToEnd, ArtNetOutputThroughTheBridge) {
    e2e::InsideRun run = e2e::run_inside_private_network("DevicesEndToEndInside.*", kInsideMarker, 180s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(DevicesEndToEndInside, Scenario) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of DevicesEndToEnd";
    // Loopback up, with the broadcast and multicast routes the discoveries send along.
    const std::vector<std::vector<std::string>> network = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "route", "add", "broadcast", "255.255.255.255", "dev", "lo", "table", "local"},
        {"ip", "route", "add", "224.0.0.0/4", "dev", "lo"},
    };
    for (const auto& command : network) {
        Child step = spawn(command, {}, false);
        ASSERT_EQ(wait_for(step.pid, 30s), 0) << command[1] << " " << command[2];
    }

    fs::path root = fs::path("/tmp") / ("lv-e2e-devices-" + std::to_string(::getpid()));
    fs::create_directories(root / "data");
    fs::create_directories(root / "xdg");
    std::vector<std::string> env = {"LUMAVANT_DATA_DIR=" + (root / "data").string(),
                                    "XDG_RUNTIME_DIR=" + (root / "xdg").string()};
    std::string studio = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
    ASSERT_TRUE(fs::exists(studio)) << studio << " is not built";

    ArtNetReceiver receiver;
    ASSERT_NE(receiver.port(), 0);

    Child app = spawn({studio, "--headless", "--ipc-port", "0"}, env, true);
    ASSERT_GT(app.pid, 0);
    e2e::IpcSession session = e2e::connect_to_studio(app.out, 60s, true);
    ASSERT_TRUE(session.outcome.client) << session.outcome.error;
    Bridge bridge(*session.outcome.client);

    json::Value device = bridge.invoke(
        "add_device", json::Value::object({{"name", "Loopback"}, {"ip", "127.0.0.1"}, {"port", receiver.port()}}));
    const std::string device_id = device["id"].as_string();
    json::Value fixture = bridge.invoke("add_fixture", json::Value::object({{"deviceId", device_id},
                                                                           {"universe", 0},
                                                                           {"name", "Strip"},
                                                                           {"ledType", "RGB"},
                                                                           {"startAddress", 1},
                                                                           {"ledCount", 200},
                                                                           {"pixelOffset", 0}}));
    const std::string fixture_id = fixture["id"].as_string();
    json::Value applied = bridge.invoke("apply_device_config", json::Value::object());
    ASSERT_TRUE(applied.is_string());
    json::Value devices = parse(applied.as_string());
    EXPECT_EQ(devices[0]["fixtures"][0]["pixel_offset"], json::Value(0));
    json::Value slot = bridge.invoke("start_effect", json::Value::object({{"effectId", "volltonfarbe"}}));
    ASSERT_TRUE(slot.is_string());

    // Whole LEDs: 170 in universe 0 (channels 511 and 512 stay zero), 30 in universe 1.
    auto any = [](std::uint16_t, const std::array<std::uint8_t, 512>& data) { return data[0] == 255; };
    auto frames = receiver.collect({0, 1}, any, 30s);
    ASSERT_EQ(frames.size(), 2u) << "no ArtDmx for universes 0 and 1";
    EXPECT_EQ(frames[0], red_leds(0, 170));
    EXPECT_EQ(frames[1], red_leds(0, 30));

    // Channel-aligned: LED 170 sends red and green at the end of universe 0 and its blue first in
    // universe 1, so 29 whole LEDs follow from channel 2 on.
    bridge.invoke("set_fixture_channel_align",
                  json::Value::object({{"deviceId", device_id}, {"fixtureId", fixture_id}, {"channelAlign", true}}));
    bridge.invoke("apply_device_config", json::Value::object());
    auto aligned = [](std::uint16_t universe, const std::array<std::uint8_t, 512>& data) {
        return universe == 0 ? data[510] == 255 : data[0] == 0 && data[1] == 255;
    };
    frames = receiver.collect({0, 1}, aligned, 30s);
    ASSERT_EQ(frames.size(), 2u) << "no channel-aligned ArtDmx";
    auto first_universe = red_leds(0, 170);
    first_universe[510] = 255;
    EXPECT_EQ(frames[0], first_universe);
    EXPECT_EQ(frames[1], red_leds(1, 29));

    // The discoveries answer lists; the studio's own ArtPoll responder may answer the poll.
    json::Value nodes = bridge.invoke("start_artnet_discovery",
                                      json::Value::object({{"bindIp", "127.0.0.1"}, {"timeoutMs", 300}}));
    EXPECT_TRUE(nodes.is_array()) << json::to_compact(nodes);
    json::Value controllers = bridge.invoke("start_advatek_discovery",
                                            json::Value::object({{"bindIp", "127.0.0.1"}, {"timeoutMs", 100}}));
    EXPECT_EQ(controllers, json::Value(json::Array{}));

    // Three device changes and two applications announced; the event of a command goes out before its
    // reply, so all have arrived once a later command has answered.
    bridge.invoke("list_devices", json::Value::object());
    EXPECT_EQ(bridge.events_named("geraete-aktualisiert"), 5u);

    session.outcome.client->close();
    ::kill(app.pid, SIGTERM);
    EXPECT_EQ(wait_for(app.pid, 30s), 0);
    ::close(app.out);
    fs::remove_all(root);
}

}  // namespace
}  // namespace lumavant

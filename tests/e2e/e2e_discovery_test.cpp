// The real program's discoveries while another host floods it with forged replies, each naming a new
// node, or one node with new universes in each: the discovery answers on time with a bounded list,
// app.log keeps its session start and only a few discovery lines, and a new IPC client is greeted at
// once afterwards. The floods run inside a private network namespace made by the test itself.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/artnet.h"
#include "protocol/udp_socket.h"
#include "support/e2e_bridge.h"
#include "support/e2e_control.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kInsideMarker = "LUMAVANT_E2E_DISCOVERY_INSIDE";
constexpr std::uint64_t kTimeoutMs = 5000;
// The bound on the nodes (and controllers of one pass) of one discovery, and on the input and the
// output universes of one node.
constexpr std::size_t kBound = 1024;

// The forged node `n` of a flood: a new address (and MAC) for every n.
std::uint32_t forged_address(std::uint32_t n) { return (10u << 24) | (n & 0xFFFFFF); }

Bytes forged_artpoll_reply(std::uint32_t n) {
    protocol::ArtPollReplyPacket reply = protocol::build_artpoll_reply(forged_address(n), 1, 0);
    return Bytes(reply.begin(), reply.end());
}

// The forged reply `n` of one node at 10.9.9.9: four ports, each an input and an output, on the
// universes 4n to 4n + 3 (of the 32768 that Net, Sub-Net and port can name).
Bytes forged_universe_reply(std::uint32_t n) {
    protocol::ArtPollReplyPacket reply = protocol::build_artpoll_reply(protocol::ipv4(10, 9, 9, 9), 1, 0);
    const std::uint32_t first = (4 * n) & 0x7FFF;
    reply[18] = static_cast<std::uint8_t>(first >> 8);           // Net
    reply[19] = static_cast<std::uint8_t>((first >> 4) & 0x0F);  // Sub-Net
    reply[173] = 4;
    for (std::size_t k = 0; k < 4; ++k) {
        reply[174 + k] = 0xC0;
        reply[186 + k] = static_cast<std::uint8_t>((first + k) & 0x0F);
        reply[190 + k] = static_cast<std::uint8_t>((first + k) & 0x0F);
    }
    return Bytes(reply.begin(), reply.end());
}

// A Mk1/Mk2 reply of a PixLite with MAC 02:00:n and address 10.n.
Bytes forged_advatek_reply(std::uint32_t n) {
    const std::string model = "PixLite 16";
    const std::string firmware = "2.1";
    const std::uint32_t ip = forged_address(n);
    Bytes d = {'A', 'd', 'v', 'a', 't', 'e', 'c', 'h', 0, 0, 2, 0, 0};
    Bytes mac = {0x02, 0x00, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    d.insert(d.end(), mac.begin(), mac.end());
    d.push_back(static_cast<std::uint8_t>(model.size()));
    d.insert(d.end(), model.begin(), model.end());
    d.insert(d.end(), 4, 0);
    d.push_back(static_cast<std::uint8_t>(firmware.size()));
    d.insert(d.end(), firmware.begin(), firmware.end());
    d.push_back(0);
    for (int shift : {24, 16, 8, 0}) d.push_back(static_cast<std::uint8_t>(ip >> shift));
    d.insert(d.end(), 13, 0);
    d.push_back(1);  // Art-Net
    d.insert(d.end(), 4, 0);
    d.push_back(16);
    return d;
}

// Sends forged replies to 127.0.0.1:`port` from another thread until it is stopped: bursts of a
// hundred, a new node in each, as fast as loopback takes them.
class Flood {
public:
    Flood(std::uint16_t port, Bytes (*forge)(std::uint32_t)) {
        thread_ = std::thread([this, port, forge] {
            auto socket = protocol::UdpSocket::open();
            ASSERT_TRUE(socket) << socket.error();
            const protocol::Ipv4Endpoint to{protocol::ipv4(127, 0, 0, 1), port};
            std::uint32_t n = 1;
            while (!stop_) {
                for (int i = 0; i < 100; ++i, ++n) {
                    if (socket->send_to(forge(n), to)) ++sent_;
                }
                std::this_thread::sleep_for(200us);
            }
        });
    }
    ~Flood() { stop(); }

    std::uint64_t stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return sent_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

std::size_t entries(const json::Value& list) { return list.is_array() ? list.as_array().size() : 0; }

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// The discovery lines in app.log and in app.log.1, which holds what came before a cut.
void print_log_figures(const fs::path& log, const char* when) {
    for (const fs::path& file : {log, fs::path(log.string() + ".1")}) {
        std::string text = e2e::file_text(file);
        std::cout << when << ", " << file.filename().string() << ": " << text.size() << " bytes, "
                  << count_of(text, "Art-Net node found") << " node found, " << count_of(text, "ArtPoll discovery lagged")
                  << " lagged, " << count_of(text, "Advatek Mk1/Mk2 controller found") << " controller found, "
                  << count_of(text, "session started") << " session start\n";
    }
}

struct Discovered {
    json::Value reply;
    std::chrono::milliseconds took{0};
    std::uint64_t sent = 0;
};

// Runs `command` for kTimeoutMs while a flood of `forge` replies goes to `port`.
Discovered discover_under_flood(e2e::StudioSession& studio, const std::string& command, std::uint16_t port,
                                Bytes (*forge)(std::uint32_t)) {
    Flood flood(port, forge);
    const auto asked = Clock::now();
    Discovered found;
    found.reply = studio.invoke(command, json::Value::object({{"bindIp", "127.0.0.1"},
                                                              {"broadcastAddr", "127.0.0.1"},
                                                              {"timeoutMs", kTimeoutMs}}));
    found.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    found.sent = flood.stop();
    return found;
}

// Returns when a short discovery hears no node (or after half a minute).
void wait_until_quiet(e2e::StudioSession& studio) {
    const auto give_up = Clock::now() + 30s;
    while (Clock::now() < give_up) {
        json::Value heard = studio.invoke(
            "start_artnet_discovery",
            json::Value::object({{"bindIp", "127.0.0.1"}, {"broadcastAddr", "127.0.0.1"}, {"timeoutMs", 300}}));
        if (heard["ok"] == json::Value(true) && entries(heard["value"]) == 0) return;
    }
}

// A client that connects now is greeted within a second.
void expect_new_client_greeted(e2e::StudioSession& studio) {
    const auto asked = Clock::now();
    auto client = studio.connect_again();
    ASSERT_TRUE(client);
    e2e::Ipc ipc(*client);
    json::Value reply = ipc.invoke("greet", json::Value::object({{"name", "after the flood"}}));
    EXPECT_EQ(reply["ok"], json::Value(true)) << json::to_compact(reply);
    EXPECT_LT(Clock::now() - asked, 1s) << "a new client waited";
    client->close();
}

TEST(DiscoveryEndToEnd, ForgedRepliesInAPrivateNetwork) {
    e2e::InsideRun run = e2e::run_inside_private_network("DiscoveryEndToEndInside.*", kInsideMarker, 240s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(DiscoveryEndToEndInside, AFloodOfNewNodesIsBoundedAndBarelyLogged) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of DiscoveryEndToEnd";
    e2e::run_ok({"ip", "link", "set", "lo", "up"});
    fs::path root = fs::path("/tmp") / ("lv-e2e-discovery-" + std::to_string(::getpid()));
    fs::remove_all(root);
    e2e::StudioSession studio(root, {}, root / "stderr.txt");
    ASSERT_TRUE(studio.ok());
    const fs::path log = root / "data" / "app.log";
    const std::string session_start = "=== Lumavant Studio session started ===";
    // The responder is up before the flood begins.
    auto ready = Clock::now() + 30s;
    while (e2e::file_text(log).find("ArtPoll responder listening") == std::string::npos && Clock::now() < ready)
        std::this_thread::sleep_for(20ms);

    Discovered artnet = discover_under_flood(studio, "start_artnet_discovery", protocol::kArtNetPort, forged_artpoll_reply);
    ASSERT_EQ(artnet.reply["ok"], json::Value(true)) << json::to_compact(artnet.reply).substr(0, 300);
    std::cout << "Art-Net: " << artnet.sent << " forged replies sent, reply after " << artnet.took.count() << " ms with "
              << entries(artnet.reply["value"]) << " nodes\n";
    EXPECT_GT(artnet.sent, 4 * kBound);
    EXPECT_LT(artnet.took, std::chrono::milliseconds(kTimeoutMs) + 1s);
    EXPECT_EQ(entries(artnet.reply["value"]), kBound);
    expect_new_client_greeted(studio);
    print_log_figures(log, "after the Art-Net flood");

    // The responder still publishes what the last flood left in its socket: short discoveries until
    // one hears nobody. Then one node, a new group of universes in every reply: its lists stop at
    // the bound.
    wait_until_quiet(studio);
    Discovered universes =
        discover_under_flood(studio, "start_artnet_discovery", protocol::kArtNetPort, forged_universe_reply);
    ASSERT_EQ(universes.reply["ok"], json::Value(true)) << json::to_compact(universes.reply).substr(0, 300);
    const std::size_t reply_size = json::to_compact(universes.reply).size();
    std::cout << "Art-Net, one node: " << universes.sent << " forged replies sent, reply after "
              << universes.took.count() << " ms, " << reply_size << " bytes\n";
    EXPECT_GT(universes.sent, 4 * kBound);
    EXPECT_LT(universes.took, std::chrono::milliseconds(kTimeoutMs) + 1s);
    ASSERT_EQ(entries(universes.reply["value"]), 1u) << json::to_compact(universes.reply).substr(0, 300);
    const json::Value& node = universes.reply["value"].as_array()[0];
    EXPECT_EQ(node["ip_adresse"], json::Value("10.9.9.9"));
    EXPECT_EQ(entries(node["universen_eingang"]), kBound);
    EXPECT_EQ(entries(node["universen_ausgang"]), kBound);
    EXPECT_EQ(node["anzahl_ports"].as_u64(), kBound);
    // Two lists of at most "32767," per universe, and the rest of the node.
    EXPECT_LT(reply_size, 2 * kBound * 6 + 1024);
    expect_new_client_greeted(studio);
    print_log_figures(log, "after the one-node Art-Net flood");

    Discovered advatek = discover_under_flood(studio, "start_advatek_discovery", 49150, forged_advatek_reply);
    ASSERT_EQ(advatek.reply["ok"], json::Value(true)) << json::to_compact(advatek.reply).substr(0, 300);
    std::cout << "Advatek: " << advatek.sent << " forged replies sent, reply after " << advatek.took.count()
              << " ms with " << entries(advatek.reply["value"]) << " controllers\n";
    EXPECT_GT(advatek.sent, 4 * kBound);
    EXPECT_LT(advatek.took, std::chrono::milliseconds(kTimeoutMs) + 1s);
    EXPECT_EQ(entries(advatek.reply["value"]), kBound);
    expect_new_client_greeted(studio);
    print_log_figures(log, "after the Advatek flood");

    std::string text = e2e::file_text(log);
    std::size_t found = count_of(text, "Art-Net node found");
    std::size_t lagged = count_of(text, "ArtPoll discovery lagged");
    std::size_t controllers = count_of(text, "Advatek Mk1/Mk2 controller found");
    std::cout << "app.log: " << text.size() << " bytes, " << found << " \"Art-Net node found\", " << lagged
              << " \"ArtPoll discovery lagged\", " << controllers << " \"Advatek Mk1/Mk2 controller found\"\n";
    EXPECT_NE(text.find(session_start), std::string::npos) << "app.log lost its session start";
    // The Art-Net discoveries span two floods and the quiet wait, about eleven seconds: at most three
    // intervals of the throttles (sixteen found lines, one lagged line each).
    EXPECT_LE(found, 48u);
    EXPECT_LE(lagged, 3u);
    EXPECT_LE(controllers, 32u);
    EXPECT_EQ(count_of(text, "ArtPoll discovery node limit of 1024 reached, "), 1u);
    EXPECT_EQ(count_of(text, "Advatek Mk1/Mk2 controller limit of 1024 reached, "), 1u);
    EXPECT_EQ(count_of(text, "ArtPoll discovery universe limit of 1024 per node reached, "), 1u);
    EXPECT_NE(text.find("ArtPoll discovery finished: 1024 node(s) found"), std::string::npos);
    EXPECT_NE(text.find("ArtPoll discovery finished: 1 node(s) found"), std::string::npos);
    EXPECT_NE(text.find("Advatek discovery finished: 1024 controller(s) found"), std::string::npos);

    EXPECT_EQ(studio.stop(), 0);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace lumavant

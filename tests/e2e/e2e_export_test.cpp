// A TPM2.net export through the real program against what the same program sends live: a TPM2
// device at 127.0.0.1 on the port of the test's own receiving socket gets a 100-LED RGB strip, a
// sequence with a looping rainbow segment is loaded and paused at 1000 ms, and the live packet must
// equal the packet of the exported frame at 1000 ms, byte for byte, with the strip wired forwards
// and reversed. The program runs the ArtPoll responder, so the scenario runs inside a private
// network namespace that the test makes itself; nothing leaves the machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/client.h"
#include "json/reader.h"
#include "json/writer.h"
#include "model/sequence.h"
#include "support/e2e_bridge.h"
#include "support/e2e_bridge_client.h"
#include "support/e2e_ipc.h"
#include "support/whole_show.h"
#include "util/fs.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kInsideMarker = "LUMAVANT_E2E_EXPORT_INSIDE";
constexpr std::uint64_t kLeds = 100;
constexpr std::uint32_t kFps = 25;
constexpr std::uint64_t kPausedAtMs = 1000;  // frame 25 at 25 frames per second

using e2e::Child;
using e2e::spawn;
using e2e::wait_for;

using e2e::Bridge;

// The TPM2.net device of the test: a UDP socket on 127.0.0.1 with a port the system chose.
class Tpm2Receiver {
public:
    Tpm2Receiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
        socklen_t length = sizeof(address);
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
        port_ = ntohs(address.sin_port);
    }
    ~Tpm2Receiver() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

    // The first packet for which `accept` holds, read until `limit` passes.
    template <class Accept>
    std::optional<std::string> next(Accept accept, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            std::string packet(2048, '\0');
            ssize_t got = ::recv(fd_, packet.data(), packet.size(), 0);
            if (got <= 0) continue;
            packet.resize(static_cast<std::size_t>(got));
            if (accept(packet)) return packet;
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

std::string rainbow_sequence() {
    model::Sequence sequence;
    sequence.id = "show";
    sequence.label = "Show";
    sequence.duration_ms = 2000;
    model::SequenceSegment segment;
    segment.id = "rainbow";
    segment.label = "Rainbow";
    segment.start_ms = 200;
    segment.end_ms = 2000;
    segment.loop_dauer_ms = 300;  // at 1000 ms the segment is 200 ms into its third pass
    segment.effect_definition.computation = model::ComputationModel::built_in("regenbogen");
    segment.transition.fade_in_ms = 1600;  // a weight of 0.5 at 1000 ms
    sequence.segments.push_back(std::move(segment));
    return model::write_sequence_pretty(sequence);
}

TEST(ExportEndToEnd, Tpm2NetFileMatchesTheLiveOutput) {
    e2e::InsideRun run = e2e::run_inside_private_network("ExportEndToEndInside.*", kInsideMarker, 180s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(ExportEndToEndInside, Scenario) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of ExportEndToEnd";
    Child lo = spawn({"ip", "link", "set", "lo", "up"}, {}, false);
    ASSERT_EQ(wait_for(lo.pid, 30s), 0) << "ip link set lo up";

    fs::path root = fs::path("/tmp") / ("lv-e2e-export-" + std::to_string(::getpid()));
    fs::create_directories(root / "data");
    fs::create_directories(root / "xdg");
    std::vector<std::string> env = {"LUMAVANT_DATA_DIR=" + (root / "data").string(),
                                    "XDG_RUNTIME_DIR=" + (root / "xdg").string()};
    std::string studio = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
    ASSERT_TRUE(fs::exists(studio)) << studio << " is not built";

    Tpm2Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    Child app = spawn({studio, "--headless", "--ipc-port", "0"}, env, true);
    ASSERT_GT(app.pid, 0);
    e2e::IpcSession session = e2e::connect_to_studio(app.out, 60s, true);
    ASSERT_TRUE(session.outcome.client) << session.outcome.error;
    Bridge bridge(*session.outcome.client);

    json::Value device = bridge.invoke("add_udp_protocol_device", json::Value::object({{"name", "Matrix"},
                                                                                       {"ip", "127.0.0.1"},
                                                                                       {"port", receiver.port()},
                                                                                       {"protocol", "Tpm2"}}));
    const std::string device_id = device["id"].as_string();
    json::Value fixture = bridge.invoke("add_fixture", json::Value::object({{"deviceId", device_id},
                                                                           {"universe", 0},
                                                                           {"name", "Strip"},
                                                                           {"ledType", "RGB"},
                                                                           {"startAddress", 1},
                                                                           {"ledCount", kLeds},
                                                                           {"pixelOffset", 0}}));
    const std::string fixture_id = fixture["id"].as_string();
    bridge.invoke("apply_device_config", json::Value::object());

    const std::string sequence = rainbow_sequence();
    bridge.invoke("set_sequence", json::Value::object({{"sequenceJson", sequence}}));
    bridge.invoke("play_sequence", json::Value::object());
    bridge.invoke("pause_sequence", json::Value::object());
    bridge.invoke("set_sequence_position", json::Value::object({{"positionMs", kPausedAtMs}}));

    const std::size_t packet_size = 6 + 3 * kLeds;
    std::string forwards;
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "forwards");
        if (reversed) {
            bridge.invoke("set_fixture_reverse", json::Value::object({{"deviceId", device_id},
                                                                      {"fixtureId", fixture_id},
                                                                      {"reverse", true}}));
            bridge.invoke("apply_device_config", json::Value::object());
        }
        const fs::path file = root / (reversed ? "reversed.tpm2" : "forwards.tpm2");
        json::Value result = bridge.invoke("export_tpm2", json::Value::object({{"sequenceJson", sequence},
                                                                              {"path", file.string()},
                                                                              {"framerate", kFps},
                                                                              {"deviceId", device_id},
                                                                              {"variant", "net"}}));
        EXPECT_EQ(result["bytes_per_frame"], json::Value(3 * kLeds));
        EXPECT_EQ(result["frame_count"], json::Value(50));
        auto bytes = util::read_file(file);
        ASSERT_TRUE(bytes) << bytes.error();
        ASSERT_EQ(bytes->size(), 50 * packet_size);
        const std::string exported = bytes->substr(kPausedAtMs * kFps / 1000 * packet_size, packet_size);
        ASSERT_EQ(exported.substr(0, 6), std::string("\x9C\xDA\x01\x2C\x01\x01", 6));
        if (!reversed) {
            forwards = exported;
        } else {
            std::string mirrored = exported.substr(0, 6);
            for (std::size_t led = kLeds; led-- > 0;) mirrored += forwards.substr(6 + 3 * led, 3);
            EXPECT_TRUE(exported == mirrored) << "the reversed strip sends its last LED first";
            EXPECT_FALSE(exported == forwards);
        }

        // The live loop renders the paused frame over and over; packets of the earlier wiring may
        // still be on the way, so wait for the exported one and then check a few more.
        auto live = receiver.next([&](const std::string& packet) { return packet == exported; }, 30s);
        ASSERT_TRUE(live) << "no live packet equal to the exported frame";
        auto later = receiver.next([](const std::string&) { return true; }, 10s);
        ASSERT_TRUE(later);
        EXPECT_TRUE(*later == exported);
        // The frames either side differ, so the match is no accident of a still picture.
        EXPECT_NE(bytes->substr((kPausedAtMs * kFps / 1000 + 1) * packet_size, packet_size), exported);
    }

    session.outcome.client->close();
    ::kill(app.pid, SIGTERM);
    EXPECT_EQ(wait_for(app.pid, 30s), 0);
    ::close(app.out);
    fs::remove_all(root);
}

// The export's target through the real bridge: a path far beyond the system's limit answered at once
// on a connection that stays, a long path sent with the first progress event only, and a link put
// at the target while the export renders, which the file then replaces while the studio's settings
// stay as they were.
constexpr const char* kTargetInsideMarker = "LUMAVANT_E2E_EXPORT_TARGET_INSIDE";

TEST(ExportTargetEndToEnd, PathsAndLinksFromOutside) {
    e2e::InsideRun run = e2e::run_inside_private_network("ExportTargetEndToEndInside.*", kTargetInsideMarker, 300s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// A sequence whose script takes a while per frame, so the render lasts long enough for the test to
// act on its first progress event while most of it is still ahead.
std::string slow_sequence(std::uint64_t duration_ms) {
    return lumavant::testing::whole_show_json(
        duration_ms, "busy",
        model::ComputationModel::lua("function render() local x = 0 for i = 1, 200000 do x = x + i end end"));
}

TEST(ExportTargetEndToEndInside, Scenario) {
    if (!std::getenv(kTargetInsideMarker)) GTEST_SKIP() << "runs inside the private network of ExportTargetEndToEnd";
    Child lo = spawn({"ip", "link", "set", "lo", "up"}, {}, false);
    ASSERT_EQ(wait_for(lo.pid, 30s), 0) << "ip link set lo up";

    const fs::path root = fs::path("/tmp") / ("lv-e2e-export-target-" + std::to_string(::getpid()));
    e2e::StudioSession studio(root, {}, root / "studio.err");
    ASSERT_TRUE(studio.ok());
    const std::string device_id =
        studio.value("add_device", json::Value::object({{"name", "Strip"}, {"ip", "127.0.0.1"}, {"port", 6454}}))["id"].as_string();
    studio.value("add_fixture", json::Value::object({{"deviceId", device_id},
                                                     {"universe", 0},
                                                     {"name", "Strip"},
                                                     {"ledType", "RGB"},
                                                     {"startAddress", 1},
                                                     {"ledCount", 10},
                                                     {"pixelOffset", 0}}));
    auto progress_of = [](const std::function<void(const std::string&)>& on_progress) {
        return [on_progress](const json::Value& event, const std::string& text) {
            if (event["event"] == json::Value("export-progress")) on_progress(text);
        };
    };
    auto export_args = [&](const std::string& path, const std::string& sequence) {
        return json::Value::object(
            {{"sequenceJson", sequence}, {"path", path}, {"framerate", 25}, {"deviceId", device_id}});
    };
    const std::string short_show = rainbow_sequence();

    // 3 MiB of path: refused at once, and the connection goes on.
    {
        SCOPED_TRACE("a path of 3 MiB");
        const std::string path = (root / std::string(3u << 20, 'p')).string();
        std::size_t events = 0;
        json::Value reply = studio.invoke("export_wled", export_args(path, short_show),
                                          progress_of([&](const std::string&) { ++events; }));
        EXPECT_EQ(reply["ok"], json::Value(false));
        EXPECT_EQ(reply["error"], json::Value(fmt::format("Pfad zu lang: {} Bytes (erlaubt: hoechstens 4095)", path.size())));
        EXPECT_EQ(events, 0u);
        EXPECT_EQ(studio.value("list_devices").size(), 1u);
    }

    // A path of nearly 4000 bytes goes over the wire once, with the first progress event.
    {
        SCOPED_TRACE("a long path");
        fs::path folder = root;
        while (folder.native().size() < 3800) folder /= std::string(200, 'd');
        fs::create_directories(folder);
        const std::string path = (folder / "show.wled").string();
        std::size_t events = 0;
        std::size_t naming = 0;
        json::Value reply = studio.invoke("export_wled", export_args(path, short_show), progress_of([&](const std::string& text) {
            ++events;
            if (text.find(path) != std::string::npos) ++naming;
        }));
        EXPECT_EQ(reply["ok"], json::Value(true)) << json::to_compact(reply);
        EXPECT_GT(events, 2u);
        EXPECT_EQ(naming, 1u);
        EXPECT_TRUE(fs::is_regular_file(path));
    }

    // A link to the settings put at the target while the export renders is replaced by the file.
    {
        SCOPED_TRACE("a link put at the target during the export");
        const fs::path settings = root / "data" / "control.json";
        if (!fs::exists(settings)) std::ofstream(settings) << "{}\n";
        const std::string kept = util::read_file(settings).value_or("(unreadable)");
        const fs::path target = root / "show.wled";
        bool swapped = false;
        json::Value reply = studio.invoke("export_wled", export_args(target.string(), slow_sequence(100'000)),
                                          progress_of([&](const std::string&) {
                                              if (swapped) return;
                                              fs::create_symlink(settings, target);
                                              swapped = true;
                                          }));
        EXPECT_TRUE(swapped);
        EXPECT_EQ(reply["ok"], json::Value(true)) << json::to_compact(reply);
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(util::read_file(target).value_or("").substr(0, 4), "WLED");
        EXPECT_EQ(util::read_file(settings).value_or("(unreadable)"), kept);
    }

    EXPECT_EQ(studio.stop(), 0);
    fs::remove_all(root);
}

}  // namespace
}  // namespace lumavant

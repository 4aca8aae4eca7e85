// A playing show of script segments while it is edited, through the real program: renamed by an
// MCP client, and sent again with set_sequence as the page does after every edit, every segment
// stays lit in every preview frame. The studio runs the ArtPoll responder and sends Art-Net to the
// device set up here (127.0.0.1), so the scenario runs inside a private network namespace that the
// test makes itself; nothing leaves the machine.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/writer.h"
#include "model/sequence.h"
#include "support/e2e_control.h"
#include "support/e2e_ipc.h"
#include "support/e2e_mcp_session.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kInsideMarker = "LUMAVANT_E2E_SEGMENTS_INSIDE";
constexpr int kLeds = 20;

// Twenty script segments over the whole show, segment k lighting LED k blue after a top level of
// some tens of milliseconds; additive, so that each leaves the others' LEDs as they are.
std::string show_json() {
    model::Sequence sequence;
    sequence.id = "show-scripts";
    sequence.label = "Skripte";
    sequence.duration_ms = 600000;
    for (int k = 0; k < kLeds; ++k) {
        model::SequenceSegment segment;
        segment.id = fmt::format("seg-{}", k);
        segment.label = fmt::format("Skript {}", k);
        segment.effect_definition.id = segment.id;
        segment.effect_definition.computation = model::ComputationModel::lua(
            fmt::format("local x = 0 for i = 1, 3000000 do x = x + i end\n"
                        "function render() set_led_rgb({}, 0, 0, 1) end",
                        k));
        segment.start_ms = 0;
        segment.end_ms = sequence.duration_ms;
        segment.blend_mode = model::BlendMode::Additive;
        segment.color = "#0000ff";
        sequence.segments.push_back(std::move(segment));
    }
    return model::write_sequence_pretty(sequence);
}

// A preview message on the byte channel: 4 bytes of channel, the 16-byte header, then r, g, b per LED.
bool every_segment_lit(const std::string& message) {
    constexpr std::size_t kHead = 4 + 16;
    if (message.size() < kHead + 3 * kLeds) return false;
    for (int k = 0; k < kLeds; ++k) {
        if (static_cast<unsigned char>(message[kHead + 3 * static_cast<std::size_t>(k) + 2]) != 255) return false;
    }
    return true;
}

// The text of the tool's answer; a refused call fails the test.
std::string call_ok(e2e::McpSession& mcp, const std::string& tool, json::Value arguments) {
    auto answer = mcp.call(tool, std::move(arguments));
    if (!answer || answer->status != 200) {
        ADD_FAILURE() << tool << ": " << (answer ? answer->body : answer.error());
        return {};
    }
    EXPECT_EQ(answer->body.find(R"("isError":true)"), std::string::npos) << answer->body;
    return answer->body;
}

TEST(SegmentsEndToEnd, EditsKeepEveryScriptSegmentLitInAPrivateNetwork) {
    e2e::InsideRun run = e2e::run_inside_private_network("SegmentsEndToEndInside.*", kInsideMarker, 300s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(SegmentsEndToEndInside, EditsKeepEveryScriptSegmentLit) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of SegmentsEndToEnd";
    e2e::Child lo = e2e::spawn({"ip", "link", "set", "lo", "up"}, {}, false);
    ASSERT_EQ(e2e::wait_for(lo.pid, 30s), 0) << "ip link set lo up";

    fs::path root = fs::path("/tmp") / ("lv-e2e-segments-" + std::to_string(::getpid()));
    fs::create_directories(root / "data");
    fs::create_directories(root / "xdg");
    std::ofstream(root / "data" / "mcp.json") << R"({"enabled":true,"port":0,"password_hash":""})";
    std::vector<std::string> env = {"LUMAVANT_DATA_DIR=" + (root / "data").string(),
                                    "XDG_RUNTIME_DIR=" + (root / "xdg").string()};
    std::string studio = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
    ASSERT_TRUE(fs::exists(studio)) << studio << " is not built";
    e2e::Child app = e2e::spawn({studio, "--headless", "--ipc-port", "0"}, env, true);
    ASSERT_GT(app.pid, 0);
    auto line = e2e::read_line(app.out, 60s);
    ASSERT_TRUE(line);
    e2e::IpcConnection ipc(e2e::parse_announcement(*line));
    ASSERT_TRUE(ipc.client);
    const std::uint16_t mcp_port =
        e2e::wait_for_port_in(root / "data" / "app.log", "MCP server started on http://127.0.0.1:");
    ASSERT_NE(mcp_port, 0);

    json::Value device =
        ipc.ok("add_device", json::Value::object({{"name", "Bar"}, {"ip", "127.0.0.1"}, {"port", 6454}}));
    ipc.ok("add_fixture", json::Value::object({{"deviceId", device["id"]},
                                              {"universe", 0},
                                              {"name", "Strip"},
                                              {"ledType", "RGB"},
                                              {"startAddress", 1},
                                              {"ledCount", kLeds},
                                              {"pixelOffset", 0}}));
    ipc.ok("apply_device_config");
    ipc.ok("subscribe_led_preview", json::Value::object({{"channel", "__CHANNEL__:5"}}));
    const std::string show = show_json();
    ipc.ok("set_sequence", json::Value::object({{"sequenceJson", show}}));
    ipc.ok("play_sequence");

    // Round trips through the bridge collect the preview frames that come meanwhile.
    auto frames_until = [&](const std::function<bool()>& done) {
        for (const auto give_up = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < give_up;) {
            if (done()) return true;
            ipc.ok("greet", json::Value::object({{"name", "e2e"}}));
        }
        return false;
    };
    ASSERT_TRUE(frames_until([&] { return !ipc.binary.empty() && every_segment_lit(ipc.binary.back()); }))
        << "the show never lit every segment";

    e2e::McpSession mcp(mcp_port);
    EXPECT_TRUE(mcp.opened() && mcp.opened()->status == 200)
        << (mcp.opened() ? mcp.opened()->body : mcp.opened().error());
    struct Case {
        const char* what;
        std::function<void(int)> change;
    };
    const Case cases[] = {
        {"renamed by MCP",
         [&](int round) {
             call_ok(mcp, "update_segment",
                     json::Value::object({{"segment_id", fmt::format("seg-{}", round % kLeds)},
                                          {"label", fmt::format("Umbenannt {}", round)}}));
         }},
        {"sent again with set_sequence",
         [&](int) { ipc.ok("set_sequence", json::Value::object({{"sequenceJson", show}})); }},
    };
    for (const Case& c : cases) {
        std::size_t frames = 0, dark = 0;
        for (int round = 0; round < 8; ++round) {
            ipc.binary.clear();
            c.change(round);
            // The frames of the next half second or so: an edit used to blank them all.
            ASSERT_TRUE(frames_until([&] { return ipc.binary.size() >= 20; })) << c.what;
            for (const std::string& message : ipc.binary) dark += every_segment_lit(message) ? 0 : 1;
            frames += ipc.binary.size();
        }
        EXPECT_EQ(dark, 0u) << c.what << ": " << dark << " of " << frames << " preview frames had a segment dark";
    }

    ::kill(app.pid, SIGTERM);
    EXPECT_EQ(e2e::wait_for(app.pid, 30s), 0);
    ::close(app.out);
    fs::remove_all(root);
}

}  // namespace
}  // namespace lumavant

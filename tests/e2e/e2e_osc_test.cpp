// The OSC server of the real program, driven with oscsend (liblo-tools) and read back over REST,
// inside a private network namespace.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_control.h"
#include "support/e2e_ipc.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kInsideMarker = "LUMAVANT_E2E_OSC_INSIDE";

struct Studio {
    fs::path data;
    e2e::Child child;
    std::uint16_t rest_port = 0;

    std::string get(const std::string& path) const {
        return e2e::output_of({"curl", "-s", "--max-time", "20", "http://127.0.0.1:" + std::to_string(rest_port) + path});
    }
    std::string log() const { return e2e::file_text(data / "app.log"); }
};

Studio start_studio(const fs::path& root, std::uint16_t osc_port) {
    Studio studio;
    studio.data = root / "data";
    fs::create_directories(studio.data);
    fs::create_directories(root / "xdg");
    {
        std::ofstream settings(studio.data / "control.json");
        settings << R"({"rest":{"enabled":true,"port":0,"bind":"127.0.0.1"},)"
                 << R"("osc":{"enabled":true,"port":)" << osc_port << R"(,"bind":"127.0.0.1"}})";
    }
    std::vector<std::string> env = {"LUMAVANT_DATA_DIR=" + studio.data.string(),
                                    "XDG_RUNTIME_DIR=" + (root / "xdg").string()};
    std::string binary = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
    studio.child = e2e::spawn({binary, "--headless", "--ipc-port", "0"}, env, true);
    studio.rest_port = e2e::wait_for_port_in(studio.data / "app.log", "REST control API started on http://127.0.0.1:");
    return studio;
}

// Polls `path` until it answers `expected` (the OSC server acts on its own thread).
bool eventually_answers(const Studio& studio, const std::string& path, const std::string& expected) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (studio.get(path) == expected) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

bool eventually_logs(const Studio& studio, const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (studio.log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

void oscsend(std::uint16_t port, std::vector<std::string> message) {
    std::vector<std::string> argv = {"oscsend", "127.0.0.1", std::to_string(port)};
    argv.insert(argv.end(), message.begin(), message.end());
    e2e::run_ok(argv);
}

TEST(OscEndToEnd, HeadlessStudioInAPrivateNetwork) {
    e2e::InsideRun run = e2e::run_inside_private_network("OscEndToEndInside.*", kInsideMarker, 240s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(OscEndToEndInside, Scenario) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of OscEndToEnd";
    e2e::run_ok({"ip", "link", "set", "lo", "up"});
    std::string binary = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
    ASSERT_TRUE(fs::exists(binary)) << binary << " is not built";

    fs::path root = fs::path("/tmp") / ("lv-e2e-osc-" + std::to_string(::getpid()));
    fs::remove_all(root);
    Studio studio = start_studio(root / "first", 0);
    ASSERT_GT(studio.child.pid, 0);
    e2e::IpcSession session = e2e::connect_to_studio(studio.child.out, 60s);
    ASSERT_TRUE(session.outcome.client) << session.outcome.error;
    e2e::Ipc ipc(*session.outcome.client);
    ASSERT_NE(studio.rest_port, 0) << studio.log();
    std::uint16_t osc = e2e::wait_for_port_in(studio.data / "app.log", "OSC control server listening on 127.0.0.1:");
    ASSERT_NE(osc, 0) << studio.log();
    EXPECT_EQ(studio.log().find("accepts commands from any host"), std::string::npos);

    oscsend(osc, {"/lumavant/brightness", "d", "0.25"});
    EXPECT_TRUE(eventually_answers(studio, "/api/brightness", R"({"value":0.25})"));
    oscsend(osc, {"lumavant/brightness", "i", "1"});
    EXPECT_TRUE(eventually_answers(studio, "/api/brightness", R"({"value":1.0})"));

    json::Value set = ipc.invoke("set_cues", json::Value::object({{"cuesJson", e2e::show_cues_json()}}));
    EXPECT_EQ(set["ok"], json::Value(true)) << json::to_compact(set);
    oscsend(osc, {"/lumavant/cue/1/go"});
    auto deadline = std::chrono::steady_clock::now() + 10s;
    json::Value status;
    while (std::chrono::steady_clock::now() < deadline) {
        status = e2e::parse_json(studio.get("/api/status"));
        if (status["state"] == json::Value("Running")) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status["state"], json::Value("Running")) << json::to_compact(status);
    EXPECT_EQ(json::to_compact(status["active_cue"]), R"({"kind":"show","label":"Opening","number":"1"})");
    oscsend(osc, {"/lumavant/cue/9/go"});
    EXPECT_TRUE(eventually_logs(studio, "OSC cue '9' failed: Cue '9' not found"));

    // Random bytes: each datagram is dropped with a warning, and the next message still acts.
    e2e::run_ok({"python3", "-c",
                 "import random,socket\n"
                 "random.seed(31)\n"
                 "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                 "for n in range(2000):\n"
                 "  s.sendto(bytes(random.getrandbits(8) for _ in range(random.randint(1,64))),('127.0.0.1'," +
                     std::to_string(osc) + "))\n"});
    oscsend(osc, {"/lumavant/brightness", "f", "0.5"});
    EXPECT_TRUE(eventually_answers(studio, "/api/brightness", R"({"value":0.5})"));
    EXPECT_NE(studio.log().find("OSC decode error: at byte "), std::string::npos);

    // A second studio on the same OSC port: the bind error, and its REST API runs on.
    Studio second = start_studio(root / "second", osc);
    ASSERT_NE(second.rest_port, 0) << second.log();
    EXPECT_TRUE(eventually_logs(second, "OSC control server failed to bind 127.0.0.1:" + std::to_string(osc) +
                                            ": Address already in use"));
    EXPECT_EQ(e2e::parse_json(second.get("/api/brightness"))["value"], json::Value(1.0));

    for (Studio* s : {&second, &studio}) {
        ::kill(s->child.pid, SIGTERM);
        EXPECT_EQ(e2e::wait_for(s->child.pid, 30s), 0);
        ::close(s->child.out);
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace lumavant

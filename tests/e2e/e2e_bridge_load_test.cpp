// The real program under blocking task commands: discoveries that wait for their whole timeout
// must not hold up the connections of other clients. Discoveries send datagrams, so the scenario
// runs inside a private network namespace made by the test itself.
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
#include "support/e2e_studio.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Set for the child run by run_inside_private_network and checked by the inside test, so a plain
// run of the whole test binary skips that test instead of starting the program outside the
// namespace.
constexpr const char* kInsideMarker = "LUMAVANT_E2E_BRIDGE_LOAD_INSIDE";

// The reply carries the same `id`, which is how read_reply finds it. Ids only have to differ
// within one connection: the test below uses 1 to 5 on both clients.
std::string invoke_frame(std::uint64_t id, const std::string& cmd, json::Value args) {
    return json::to_compact(
        json::Value::object({{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}}));
}

// Reads until the reply with `id` arrives; its frame, or none on a failure.
std::optional<json::Value> read_reply(http::WebSocketClient& client, std::uint64_t id, std::chrono::seconds limit) {
    // One deadline covers the whole loop and each read gets only what is left of it, so a stream
    // of unrelated messages cannot stretch the wait.
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        auto message = client.read(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!message || message->kind == http::WebSocketMessage::Closed) return std::nullopt;
        if (message->kind != http::WebSocketMessage::Text) continue;
        json::Value value;
        json::Reader reader(message->data);
        if (!reader.read_value(value)) return std::nullopt;
        // Events and replies to other ids are dropped here and cannot be read again, so a caller
        // with several open requests must not wait for them out of order.
        if (value["t"] == json::Value("reply") && value["id"] == json::Value(id)) return value;
    }
    return std::nullopt;
}

TEST(BridgeLoadEndToEnd, BlockingTasksInAPrivateNetwork) {
    e2e::InsideRun run = e2e::run_inside_private_network("BridgeLoadEndToEndInside.*", kInsideMarker, 180s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    // The exit status alone is not enough: GoogleTest also returns 0 when the inside test skipped
    // itself or the filter matched nothing.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(BridgeLoadEndToEndInside, DiscoveriesDoNotStallOtherClients) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of BridgeLoadEndToEnd";
    // A new network namespace starts with its loopback interface down, and every connection below
    // goes to 127.0.0.1.
    e2e::Child lo = e2e::spawn({"ip", "link", "set", "lo", "up"}, {}, false);
    ASSERT_EQ(e2e::wait_for(lo.pid, 30s), 0) << "ip link set lo up";

    fs::path root = fs::path("/tmp") / ("lv-e2e-load-" + std::to_string(::getpid()));
    fs::create_directories(root / "data");
    fs::create_directories(root / "xdg");
    std::vector<std::string> env = {"LUMAVANT_DATA_DIR=" + (root / "data").string(),
                                    "XDG_RUNTIME_DIR=" + (root / "xdg").string()};
    std::string studio = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
    ASSERT_TRUE(fs::exists(studio)) << studio << " is not built";
    e2e::Child app = e2e::spawn({studio, "--headless", "--ipc-port", "0"}, env, true);
    ASSERT_GT(app.pid, 0);
    auto line = e2e::read_line(app.out, 60s);
    ASSERT_TRUE(line) << "no LUMAVANT_IPC line";
    std::istringstream words(*line);
    std::string tag, url, token;
    words >> tag >> url >> token;
    ASSERT_EQ(tag, "LUMAVANT_IPC");
    // Port 0 let the system choose, so the real port comes from the printed URL. It must begin at
    // index 17; stoi stops at the first character after the digits.
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(url.substr(17)));

    http::WebSocketClient::Options options;
    options.target = "/ipc";
    options.host = "127.0.0.1:" + std::to_string(port);
    options.subprotocols = {"lumavant-ipc.v1", "auth." + token};
    auto searcher = http::WebSocketClient::connect("127.0.0.1", port, options);
    auto other = http::WebSocketClient::connect("127.0.0.1", port, options);
    ASSERT_TRUE(searcher.client && other.client) << searcher.error << other.error;

    // More discoveries than the program has io threads, each waiting three seconds for answers.
    const unsigned io_threads = std::max(2u, std::thread::hardware_concurrency());
    // With 8 hardware threads this is 10 discoveries. hardware_concurrency() may return 0 when
    // unknown, and the minimum of 2 then gives 4.
    const std::uint64_t discoveries = io_threads + 2;
    const auto started = Clock::now();
    for (std::uint64_t id = 1; id <= discoveries; ++id) {
        // Odd ids search for Art-Net nodes and even ids for Advatek controllers, so both blocking
        // commands take part in the load.
        const char* command = id % 2 ? "start_artnet_discovery" : "start_advatek_discovery";
        json::Value args =
            json::Value::object({{"bindIp", "127.0.0.1"}, {"broadcastAddr", "127.0.0.1"}, {"timeoutMs", 3000}});
        ASSERT_TRUE(searcher.client->send_text(invoke_frame(id, command, std::move(args))));
    }
    std::this_thread::sleep_for(200ms);  // the discoveries are under way

    // Meanwhile another client is served at once: the limit is far below the discoveries' 3 s.
    for (std::uint64_t id = 1; id <= 5; ++id) {
        const auto asked = Clock::now();
        ASSERT_TRUE(other.client->send_text(invoke_frame(id, "greet", json::Value::object({{"name", "x"}}))));
        // The 10 s limit is well above the 1 s expected below, so a slow reply is reported with
        // its time and not just as missing.
        auto reply = read_reply(*other.client, id, 10s);
        const auto took = Clock::now() - asked;
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["ok"], json::Value(true));
        EXPECT_LT(took, 1s) << "greet took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms while discoveries ran";
    }
    http::Request page;
    page.method = "GET";
    page.target = "/";
    page.headers.set("Host", options.host);
    const auto asked = Clock::now();
    auto served = http::fetch("127.0.0.1", port, page, 10s);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->status, 200);
    EXPECT_LT(Clock::now() - asked, 1s);
    // Counted from before the first discovery was sent. Five greetings of 0.9 s each would pass
    // their own limits but fail here, as they could have outlasted the discoveries.
    EXPECT_LT(Clock::now() - started, 3s) << "the checks above waited for the discoveries";

    // Every discovery still answers.
    std::map<std::uint64_t, bool> answered;
    const auto deadline = Clock::now() + 60s;
    while (answered.size() < discoveries && Clock::now() < deadline) {
        auto message = searcher.client->read(30s);
        ASSERT_TRUE(message) << message.error();
        if (message->kind != http::WebSocketMessage::Text) continue;
        json::Value value;
        json::Reader reader(message->data);
        ASSERT_TRUE(reader.read_value(value));
        if (value["t"] == json::Value("reply")) {
            EXPECT_EQ(value["ok"], json::Value(true)) << message->data;
            answered[value["id"].as_u64()] = true;
        }
    }
    EXPECT_EQ(answered.size(), discoveries);

    ::kill(app.pid, SIGTERM);
    // The program has to be gone before its data folder is removed, or it could still write there.
    e2e::wait_for(app.pid, 30s);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace lumavant

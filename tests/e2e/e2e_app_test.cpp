// The real program, started as a person or the user interface's browser tests would start it:
// `lumavant-studio --headless --ipc-port 0` with its own data and runtime folders. The program runs
// the ArtPoll responder, so the whole scenario runs inside a private network namespace that the test
// makes itself (`unshare -rn`, then the loopback interface up); nothing leaves the machine.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "util/fs.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Environment variable that separates the two tests: the scenario skips itself unless it is set,
// so a plain run of the whole binary does not start the studio outside the private network.
constexpr const char* kInsideMarker = "LUMAVANT_E2E_INSIDE";

using e2e::Child;
using e2e::read_line;
using e2e::spawn;
using e2e::wait_for;

// A text that does not parse is recorded as a non-fatal failure and the caller goes on with
// whatever value the reader left, so later checks may fail as well.
json::Value parse(const std::string& text) {
    json::Value value;
    json::Reader reader(text);
    EXPECT_TRUE(reader.read_value(value)) << text;
    return value;
}

// Sends an invoke and reads frames until its reply; events met on the way are kept.
json::Value invoke(http::WebSocketClient& client, std::uint64_t id, const std::string& cmd, json::Value args,
                   std::vector<json::Value>* events) {
    json::Value frame = json::Value::object({{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    EXPECT_TRUE(client.send_text(json::to_compact(frame)));
    // Bounded by frames, not only by time: a steady flow of events could otherwise keep the loop
    // alive for a reply that never comes.
    for (int i = 0; i < 1000; ++i) {
        auto text = client.read_text();
        if (!text) {
            ADD_FAILURE() << cmd << ": " << text.error();
            return {};
        }
        json::Value message = parse(*text);
        // Both the kind and the id must match. A reply to another id is not an error here; it is
        // kept with the events.
        if (message["t"] == json::Value("reply") && message["id"] == json::Value(id)) return message;
        if (events) events->push_back(std::move(message));
    }
    ADD_FAILURE() << "no reply to " << cmd;
    return {};
}

// Looks first through the frames already kept, because invoke may have read the event while it
// waited for a reply, then reads up to 1000 more. Kept frames are not removed, so a second wait
// for the same name succeeds on the old event. A failed read only returns false; the caller's
// expectation reports it.
bool wait_for_event(http::WebSocketClient& client, std::string_view name, std::vector<json::Value>& seen) {
    for (const json::Value& event : seen) {
        if (event["event"] == json::Value(name)) return true;
    }
    for (int i = 0; i < 1000; ++i) {
        auto text = client.read_text();
        if (!text) return false;
        json::Value message = parse(*text);
        bool match = message["t"] == json::Value("event") && message["event"] == json::Value(name);
        seen.push_back(std::move(message));
        if (match) return true;
    }
    return false;
}

TEST(EndToEnd, HeadlessStudioInAPrivateNetwork) {
    e2e::InsideRun run = e2e::run_inside_private_network("EndToEndInside.*", kInsideMarker, 180s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    // Exit status 0 is not enough, since a run whose test was skipped also ends with 0. GoogleTest
    // then reports 0 passed tests, so this line shows that the scenario really ran.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(EndToEndInside, Scenario) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of EndToEnd";
    // A new network namespace starts with its loopback interface down; until it is up, nothing can
    // connect to 127.0.0.1.
    Child lo = spawn({"ip", "link", "set", "lo", "up"}, {}, false);
    ASSERT_EQ(wait_for(lo.pid, 30s), 0) << "ip link set lo up";

    fs::path root = fs::path("/tmp") / ("lv-e2e-" + std::to_string(::getpid()));
    fs::create_directories(root / "data");
    fs::create_directories(root / "xdg");
    fs::path project = root / "show.LUMAVANT";
    std::ofstream(project) << "{}";
    std::vector<std::string> env = {"LUMAVANT_DATA_DIR=" + (root / "data").string(),
                                    "XDG_RUNTIME_DIR=" + (root / "xdg").string()};
    std::string studio = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
    ASSERT_TRUE(fs::exists(studio)) << studio << " is not built";

    Child app = spawn({studio, "--headless", "--ipc-port", "0", project.string()}, env);
    ASSERT_GT(app.pid, 0);
    // The studio announces itself with one line of three words: tag, URL and token. Reading it
    // also tells the test that it may connect.
    auto line = read_line(app.out, 60s);
    ASSERT_TRUE(line) << "no LUMAVANT_IPC line";
    std::istringstream words(*line);
    std::string tag, url, token;
    words >> tag >> url >> token;
    ASSERT_EQ(tag, "LUMAVANT_IPC");
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    ASSERT_EQ(token.size(), 64u);
    std::uint16_t port = static_cast<std::uint16_t>(std::stoi(url.substr(17)));
    std::string host = "127.0.0.1:" + std::to_string(port);

    // ipc.json in the runtime folder, readable only by its owner.
    fs::path runtime = root / "xdg" / ("com.halvorn.lumavantstudio-" + std::to_string(::getuid()));
    auto ipc = util::read_text_file(runtime / "ipc.json");
    ASSERT_TRUE(ipc) << ipc.error();
    json::Value record = parse(*ipc);
    EXPECT_EQ(record["token"], json::Value(token));
    EXPECT_EQ(record["url"], json::Value(url));
    EXPECT_EQ(record["port"], json::Value(port));
    struct stat info {};
    ASSERT_EQ(::stat((runtime / "ipc.json").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Connect with the token and invoke.
    http::WebSocketClient::Options options;
    options.target = "/ipc";
    options.host = host;
    options.origin = "http://127.0.0.1:" + std::to_string(port);
    // The token travels as a second subprotocol entry next to the protocol's name. The refusal
    // cases below vary this list.
    options.subprotocols = {"lumavant-ipc.v1", "auth." + token};
    auto outcome = http::WebSocketClient::connect("127.0.0.1", port, options);
    ASSERT_TRUE(outcome.client) << outcome.error;
    http::WebSocketClient& client = *outcome.client;
    std::vector<json::Value> events;

    json::Value greeting = invoke(client, 1, "greet", json::Value::object({{"name", "E2E"}}), &events);
    EXPECT_EQ(greeting["ok"], json::Value(true));
    EXPECT_EQ(greeting["value"], json::Value("Hallo, E2E! Willkommen bei Lumavant Studio."));
    // Command names are case-sensitive: "Greet" is unknown although "greet" has just answered.
    json::Value unknown = invoke(client, 2, "Greet", json::Value::object(), &events);
    EXPECT_EQ(unknown["error"], json::Value("Command Greet not found"));
    json::Value args_error = invoke(client, 3, "greet", json::Value::object(), &events);
    EXPECT_EQ(args_error["error"], json::Value("invalid args `name` for command `greet`: command greet missing required key name"));
    json::Value file = invoke(client, 4, "take_pending_open_file", json::Value::object(), &events);
    EXPECT_EQ(file["value"], json::Value(project.string()));
    // Taking the path also clears it, so the second call answers null, and the "value" key must
    // still be present in that reply.
    json::Value again = invoke(client, 5, "take_pending_open_file", json::Value::object(), &events);
    EXPECT_TRUE(again["value"].is_null());
    EXPECT_TRUE(again.contains("value"));

    // A second start hands its link over and ends; the first announces it.
    Child second = spawn({studio, "--headless", "lumavant://view/sequencer"}, env, false);
    ASSERT_GT(second.pid, 0);
    // Started with the same data and runtime folders as the first, this process has to end by
    // itself with status 0 while the first keeps running.
    EXPECT_EQ(wait_for(second.pid, 60s), 0);
    // The event may already be among the kept frames, as the studio can send it at any time after
    // the link arrives.
    EXPECT_TRUE(wait_for_event(client, "deep-link-pending", events));
    json::Value link = invoke(client, 6, "take_pending_deep_link", json::Value::object(), &events);
    EXPECT_EQ(link["value"], json::Value("lumavant://view/sequencer"));
    EXPECT_TRUE(invoke(client, 7, "take_pending_deep_link", json::Value::object(), &events)["value"].is_null());

    // The render loop's own events reach the connection too.
    EXPECT_TRUE(wait_for_event(client, "render-stats", events));

    // Refusals before the upgrade.
    struct Refusal {
        std::string name;
        std::string host;
        std::optional<std::string> origin;
        std::vector<std::string> protocols;
    };
    // The first two cases keep the right Host and fail on the token; the wrong one has the
    // expected 64 characters, so its length cannot be the reason. The last two carry the valid
    // token, which must not be enough with a foreign Host or Origin.
    const std::vector<Refusal> refusals = {
        {"without token", host, std::nullopt, {"lumavant-ipc.v1"}},
        {"wrong token", host, std::nullopt, {"lumavant-ipc.v1", "auth." + std::string(64, 'f')}},
        {"foreign Host", "evil.example:" + std::to_string(port), std::nullopt, options.subprotocols},
        {"foreign Origin", host, "http://evil.example", options.subprotocols},
    };
    for (const Refusal& r : refusals) {
        // Works on a copy, so the accepted options stay unchanged for the connection opened after
        // the loop.
        http::WebSocketClient::Options o = options;
        o.host = r.host;
        o.origin = r.origin;
        o.subprotocols = r.protocols;
        auto refused = http::WebSocketClient::connect("127.0.0.1", port, o);
        EXPECT_FALSE(refused.client) << r.name;
        // The refusal has to be a plain HTTP answer with a status, not a WebSocket that is opened
        // and then closed.
        EXPECT_EQ(refused.status, 403) << r.name << ": " << refused.error;
    }
    // The page itself, and a bad frame that closes only its own connection.
    http::Request page;
    page.target = "/";
    page.headers.set("Host", host);
    auto served = http::fetch("127.0.0.1", port, page);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->status, 200);
    EXPECT_TRUE(served->headers.has("Content-Security-Policy"));
    auto other = http::WebSocketClient::connect("127.0.0.1", port, options);
    ASSERT_TRUE(other.client);
    ASSERT_TRUE(other.client->send_text("not json"));
    // Other frames may arrive before the close, so they are read and dropped. A failed read ends
    // the loop too, and the assertion after it catches that.
    auto closed = other.client->read();
    while (closed && closed->kind != http::WebSocketMessage::Closed) closed = other.client->read();
    ASSERT_TRUE(closed);
    // 1007 is the WebSocket close code for a payload that does not fit its message type. "not
    // json" is valid UTF-8, so it is the JSON parsing that fails.
    EXPECT_EQ(closed->close_code, 1007);
    EXPECT_EQ(invoke(client, 8, "greet", json::Value::object({{"name", "still"}}), &events)["ok"], json::Value(true));

    client.close();
    ::kill(app.pid, SIGTERM);
    // SIGTERM must lead to an orderly exit with status 0, not to death by the signal. Waiting for
    // it also means that the log and the runtime folder are in their final state when they are
    // checked.
    EXPECT_EQ(wait_for(app.pid, 30s), 0);
    ::close(app.out);

    auto log = util::read_text_file(root / "data" / "app.log");
    ASSERT_TRUE(log) << log.error();
    EXPECT_NE(log->find("] [INFO] [app] === Lumavant Studio session started ==="), std::string::npos) << *log;
    EXPECT_NE(log->find("] [INFO] [lumavant_studio_lib] Lumavant Studio started"), std::string::npos) << *log;
    EXPECT_NE(log->find("Deep link received: lumavant://view/sequencer"), std::string::npos) << *log;
    EXPECT_EQ(log->find(token), std::string::npos) << "the token must never be logged";
    // The connection record must be gone after an orderly exit, so that it does not point to a
    // studio that no longer runs.
    EXPECT_FALSE(fs::exists(runtime / "ipc.json"));
    // Reached only when no ASSERT has ended the test early; after such a failure the folder stays
    // in /tmp with its log.
    fs::remove_all(root);
}

}  // namespace
}  // namespace lumavant

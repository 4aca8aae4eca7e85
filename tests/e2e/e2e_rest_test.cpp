// The REST control API of the real program, driven with curl and the IPC bridge: a headless
// studio with REST on (port 0, every address), inside a private network namespace whose loopback
// also carries 192.0.2.1, so that a peer from "another machine" can be played without a network.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/client.h"
#include "json/reader.h"
#include "json/writer.h"
#include "model/sequence.h"
#include "support/e2e_control.h"
#include "support/e2e_ipc.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives one running studio through its REST API from outside and checks exact answers. An outer
// test has the inner suite run in a private network namespace and judges its exit status and
// output; the marker below tells the inner scenario that it is there. The scenario shares one
// studio and one data directory across its steps, so their order matters: brightness, the cue, the
// access token and the settings file each carry over to later checks. Requests go through curl()
// or, where the bytes on the wire count, raw_exchange(); cues, token and settings are changed over
// the IPC bridge.
constexpr const char* kInsideMarker = "LUMAVANT_E2E_REST_INSIDE";

using e2e::file_text;
using e2e::Ipc;
using e2e::output_of;
using e2e::run_ok;
using e2e::show_cues_json;

json::Value parse(const std::string& text) { return e2e::parse_json(text); }

// The port of "REST control API started on http://0.0.0.0:{port}/api" in app.log.
std::uint16_t wait_for_rest_port(const fs::path& log) {
    // The searched text contains the bind address, so it has to agree with the one written to
    // control.json; the port is read from what follows the last colon.
    return e2e::wait_for_port_in(log, "REST control API started on http://0.0.0.0:");
}

struct HttpAnswer {
    // Stays 0 when curl printed no complete header block, for example after a refused connection,
    // so a failed request shows up as a wrong status.
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// curl -i with `extra` arguments: the status, the headers and the body of the answer.
HttpAnswer curl(const std::string& method, const std::string& url, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "20"};
    // With -X HEAD curl would wait for the body that Content-Length announces; -I makes it stop
    // after the headers.
    if (method == "HEAD") {
        argv.push_back("-I");
    } else {
        argv.insert(argv.end(), {"-X", method});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    std::string raw = output_of(argv);
    HttpAnswer answer;
    // The first blank line ends the head, so the status and headers are those of the first block
    // curl prints, and everything after it counts as body.
    std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return answer;
    std::istringstream head(raw.substr(0, end));
    std::string line;
    std::getline(head, line);
    // In "HTTP/1.1 404 Not Found" the code starts at index 9, after the eight characters of the
    // version and a space; the size check keeps substr and stoi off a shorter line.
    if (line.size() > 12) answer.status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Skips the colon and the one space after it: in "Allow: GET" the colon is at 5 and the
        // value starts at 7. A name that comes twice keeps its last value.
        answer.headers[name] = line.substr(colon + 2);
    }
    answer.body = raw.substr(end + 4);
    return answer;
}

// The bytes a server sends after a request, until it closes the connection.
std::string raw_exchange(std::uint16_t port, const std::string& request) {
    // The request travels as a program argument, so its line ends need no quoting inside the
    // script. The loop ends only when the server closes, so a request should carry "Connection:
    // close"; otherwise the read runs into the 20 s timeout.
    return output_of({"python3", "-c",
                      "import socket,sys\n"
                      "s=socket.create_connection(('127.0.0.1'," + std::to_string(port) + "),20)\n"
                      "s.sendall(sys.argv[1].encode())\n"
                      "out=b''\n"
                      "while True:\n"
                      "  b=s.recv(65536)\n"
                      "  if not b: break\n"
                      "  out+=b\n"
                      "sys.stdout.buffer.write(out)\n",
                      request});
}

TEST(RestEndToEnd, HeadlessStudioInAPrivateNetwork) {
    e2e::InsideRun run = e2e::run_inside_private_network("RestEndToEndInside.*", kInsideMarker, 240s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    // The exit status alone is not enough: googletest also returns 0 when the inner test was
    // skipped or the filter matched nothing, and then reports 0 tests passed.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(RestEndToEndInside, Scenario) {
    // Keeps an ordinary run of the test binary from changing the loopback interface of the machine
    // itself in the next steps.
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of RestEndToEnd";
    // A new network namespace starts with its loopback down, and until it is up no local
    // connection works.
    run_ok({"ip", "link", "set", "lo", "up"});
    run_ok({"ip", "addr", "add", "192.0.2.1/32", "dev", "lo"});

    fs::path root = fs::path("/tmp") / ("lv-e2e-rest-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data");
    fs::create_directories(root / "xdg");
    {
        // The inner scope closes the stream, so the settings are fully written before the studio
        // starts and reads them.
        std::ofstream settings(root / "data" / "control.json");
        settings << R"({"rest":{"enabled":true,"port":0,"bind":"0.0.0.0"}})";
    }
    std::vector<std::string> env = {"LUMAVANT_DATA_DIR=" + (root / "data").string(),
                                    "XDG_RUNTIME_DIR=" + (root / "xdg").string()};
    std::string studio = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
    ASSERT_TRUE(fs::exists(studio)) << studio << " is not built";

    e2e::Child app = e2e::spawn({studio, "--headless", "--ipc-port", "0"}, env, true);
    ASSERT_GT(app.pid, 0);
    e2e::IpcSession session = e2e::connect_to_studio(app.out, 60s);
    ASSERT_TRUE(session.outcome.client) << session.outcome.error;
    Ipc ipc(*session.outcome.client);

    std::uint16_t port = wait_for_rest_port(root / "data" / "app.log");
    ASSERT_NE(port, 0) << file_text(root / "data" / "app.log");
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_NE(file_text(root / "data" / "app.log").find("without an access token"), std::string::npos);

    // Status, brightness, the router's own answers.
    HttpAnswer status = curl("GET", base + "/api/status");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, R"({"active_cue":null,"active_segment_ids":[],"duration_ms":0,"has_sequence":false,)"
                           R"("loop_active":false,"master_brightness":1.0,"position_ms":0,"state":"Stopped"})");
    // The value passes through single precision: 0.3 comes back as the nearest float, printed with
    // double digits. The next two calls show clamping to 0..1, and the last one leaves 0.0 for the
    // reads that follow.
    EXPECT_EQ(curl("POST", base + "/api/brightness?value=0.3").body, R"({"ok":true,"value":0.30000001192092896})");
    EXPECT_EQ(curl("POST", base + "/api/brightness?value=2").body, R"({"ok":true,"value":1.0})");
    EXPECT_EQ(curl("POST", base + "/api/brightness?value=-1").body, R"({"ok":true,"value":0.0})");
    EXPECT_EQ(curl("GET", base + "/api/brightness").body, R"({"value":0.0})");
    HttpAnswer put = curl("PUT", base + "/api/playback/stop");
    EXPECT_EQ(put.status, 405);
    // headers is a map, so a missing Allow header yields an empty string and fails the comparison
    // instead of throwing.
    EXPECT_EQ(put.headers["allow"], "GET, HEAD, POST");
    HttpAnswer unknown = curl("GET", base + "/api/nothing");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "");
    std::string head = raw_exchange(port, "HEAD /api/brightness HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
    // A HEAD answer announces the length GET would send: {"value":0.0} is 13 bytes, which relies
    // on the brightness left at 0.0 above.
    EXPECT_NE(head.find("Content-Length: 13"), std::string::npos) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;  // no body
    {
        std::ofstream big(root / "big.bin", std::ios::binary);
        big << std::string(70 * 1024, 'x');
    }
    EXPECT_EQ(curl("POST", base + "/api/playback/stop", {"--data-binary", "@" + (root / "big.bin").string()}).status,
              413);
    HttpAnswer missing = curl("POST", base + "/api/cue/7/go");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"Cue '7' not found","ok":false})");

    // A show cue from the user interface, fired over REST.
    json::Value set = ipc.invoke("set_cues", json::Value::object({{"cuesJson", show_cues_json()}}));
    EXPECT_EQ(set["ok"], json::Value(true)) << json::to_compact(set);
    // The cue is addressed by its label here, though its number is "1". The status is read
    // straight afterwards with no wait, so the show must already be running when this call
    // answers.
    HttpAnswer go = curl("POST", base + "/api/cue/Opening/go");
    EXPECT_EQ(go.status, 200);
    EXPECT_EQ(go.body, R"({"cue":"Opening","ok":true})");
    json::Value playing = parse(curl("GET", base + "/api/status").body);
    EXPECT_EQ(playing["state"], json::Value("Running"));
    EXPECT_EQ(playing["has_sequence"], json::Value(true));
    EXPECT_EQ(json::to_compact(playing["active_cue"]), R"({"kind":"show","label":"Opening","number":"1"})");

    // Without a token: other machines and other pages are refused.
    HttpAnswer remote = curl("GET", "http://192.0.2.1:" + std::to_string(port) + "/api/status",
                             {"--interface", "192.0.2.1"});
    EXPECT_EQ(remote.status, 403);
    EXPECT_EQ(remote.body, R"({"error":"Set a REST access token to allow other machines","ok":false})");
    // These requests come from loopback and are refused for a single header each. The GET on stop
    // shows that the check is not limited to POST, and the last request shows that a matching
    // Origin with same-origin is let through.
    EXPECT_EQ(curl("GET", base + "/api/status", {"-H", "Host: rebound.example"}).status, 403);
    EXPECT_EQ(curl("POST", base + "/api/playback/stop", {"-H", "Origin: http://evil.example"}).status, 403);
    EXPECT_EQ(curl("GET", base + "/api/playback/stop", {"-H", "Sec-Fetch-Site: cross-site"}).status, 403);
    EXPECT_EQ(curl("GET", base + "/api/status", {"-H", "Origin: " + base, "-H", "Sec-Fetch-Site: same-origin"}).status,
              200);

    // With a token.
    json::Value set_token = ipc.invoke("control_set_rest_token", json::Value::object({{"token", "s3cret"}}));
    EXPECT_EQ(set_token["ok"], json::Value(true)) << json::to_compact(set_token);
    HttpAnswer refused = curl("GET", base + "/api/status");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "Invalid or missing bearer token");
    EXPECT_EQ(curl("GET", base + "/").status, 200);
    EXPECT_EQ(curl("GET", base + "/api/cues", {"-H", "Authorization: Bearer s3cret"}).body,
              R"({"cues":[{"kind":"show","label":"Opening","number":"1"}]})");
    EXPECT_EQ(curl("GET", "http://192.0.2.1:" + std::to_string(port) + "/api/brightness",
                   {"--interface", "192.0.2.1", "-H", "Authorization: Bearer s3cret"})
                  .status,
              200);

    // A token no header can carry (the server refuses headers beyond 16 KiB) and settings that are
    // not an object are refused; the token in force stays, and so do the settings.
    json::Value settings = ipc.invoke("control_get_settings", json::Value::object())["value"];
    json::Value overlong = ipc.invoke("control_set_rest_token", json::Value::object({{"token", std::string(17000, 'k')}}));
    EXPECT_EQ(json::to_compact(overlong["error"]), R"("Token darf hoechstens 1024 Zeichen lang sein")");
    json::Value listed = ipc.invoke("control_update_settings", json::Value::object({{"settingsJson", "[]"}}));
    EXPECT_EQ(listed["ok"], json::Value(false)) << json::to_compact(listed);
    // A bind with a NUL would be listened on as the text before it.
    json::Value nul_bind = ipc.invoke(
        "control_update_settings",
        json::Value::object({{"settingsJson", R"({"rest":{"enabled":true,"port":0,"bind":"0.0.0.0\u0000.example"}})"}}));
    EXPECT_EQ(json::to_compact(nul_bind["error"]),
              R"("Control-Settings-JSON ungueltig: invalid value: string \"0.0.0.0\\u0000.example\", expected an IP)"
              R"( address or a host name in `rest.bind`")");
    EXPECT_EQ(json::to_compact(ipc.invoke("control_get_settings", json::Value::object())["value"]),
              json::to_compact(settings));
    EXPECT_EQ(curl("GET", base + "/api/brightness", {"-H", "Authorization: Bearer s3cret"}).status, 200);

    // A save that cannot be written changes nothing, in memory or on disk.
    json::Value before = ipc.invoke("control_get_settings", json::Value::object())["value"];
    fs::remove(root / "data" / "control.json");
    // A directory in place of the file makes the save fail even for root, whom permission bits
    // would not stop.
    fs::create_directory(root / "data" / "control.json");
    json::Value failed = ipc.invoke("control_set_rest_token", json::Value::object({{"token", "other"}}));
    EXPECT_EQ(failed["ok"], json::Value(false));
    EXPECT_TRUE(failed["error"].as_string().starts_with("Failed to save control config: ")) << json::to_compact(failed);
    EXPECT_EQ(ipc.invoke("control_get_settings", json::Value::object())["value"], before);
    EXPECT_EQ(curl("GET", base + "/api/brightness", {"-H", "Authorization: Bearer s3cret"}).status, 200);
    // Together with the line above, this shows that the server still checks against the old token
    // after the failed save.
    EXPECT_EQ(curl("GET", base + "/api/brightness", {"-H", "Authorization: Bearer other"}).status, 401);
    EXPECT_TRUE(fs::is_directory(root / "data" / "control.json"));

    EXPECT_EQ(file_text(root / "data" / "app.log").find("s3cret"), std::string::npos);

    ::kill(app.pid, SIGTERM);
    EXPECT_EQ(e2e::wait_for(app.pid, 30s), 0);
    ::close(app.out);
    // Only after the studio has ended, since it keeps its log and settings in here.
    fs::remove_all(root);
}

}  // namespace
}  // namespace lumavant

// The real program's three servers (IPC bridge, REST control API, MCP endpoint) under clients that
// misbehave or crowd in: clients that never read their answers, a flood of REST clients beside the
// user interface, and many one-shot clients at once. Inside a private network namespace made by the
// test itself, so that the floods meet nothing else on the machine.
#include <poll.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/client.h"
#include "http/non_readers.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/e2e_control.h"
#include "support/e2e_ipc.h"
#include "support/e2e_keep_alive.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kInsideMarker = "LUMAVANT_E2E_SERVER_LOAD_INSIDE";

long long ms(Clock::duration duration) { return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count(); }

// A headless studio with REST (loopback, no token) and MCP on, at ports of its own choosing.
class Studio {
public:
    Studio() {
        root_ = fs::path("/tmp") / ("lv-e2e-server-load-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(Clock::now().time_since_epoch().count()));
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "xdg");
        std::ofstream(root_ / "data" / "control.json") << R"({"rest":{"enabled":true,"port":0,"bind":"127.0.0.1"}})";
        std::ofstream(root_ / "data" / "mcp.json") << R"({"enabled":true,"port":0,"password_hash":""})";
        std::vector<std::string> env = {"LUMAVANT_DATA_DIR=" + (root_ / "data").string(),
                                        "XDG_RUNTIME_DIR=" + (root_ / "xdg").string()};
        std::string studio = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
        app_ = e2e::spawn({studio, "--headless", "--ipc-port", "0"}, env, true);
        if (app_.pid <= 0) return;
        if (auto line = e2e::read_line(app_.out, 60s)) announced = e2e::parse_announcement(*line);
        rest_port = e2e::wait_for_port_in(root_ / "data" / "app.log", "REST control API started on http://127.0.0.1:");
        mcp_port = e2e::wait_for_port_in(root_ / "data" / "app.log", "MCP server started on http://127.0.0.1:");
    }
    ~Studio() {
        if (app_.pid > 0) {
            ::kill(app_.pid, SIGTERM);
            e2e::wait_for(app_.pid, 30s);
            ::close(app_.out);
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    bool ready() const { return announced.port != 0 && rest_port != 0 && mcp_port != 0; }
    const fs::path& root() const { return root_; }
    pid_t pid() const { return app_.pid; }

    e2e::Announcement announced;
    std::uint16_t rest_port = 0;
    std::uint16_t mcp_port = 0;

private:
    fs::path root_;
    e2e::Child app_;
};

using e2e::Heard;
using e2e::KeepAliveClient;

// How long a new client waits from now until one of its tries is served (any status but 503),
// each try with a fresh connection; nullopt when none is within `limit`.
std::optional<Clock::duration> time_until_served(std::uint16_t port, const http::Request& request,
                                                 std::chrono::seconds limit) {
    const auto started = Clock::now();
    while (Clock::now() - started < limit) {
        auto answer = http::fetch("127.0.0.1", port, request, 3s);
        if (answer && answer->status != 503) return Clock::now() - started;
    }
    return std::nullopt;
}

http::Request get(std::string target, std::string host) {
    http::Request request;
    request.method = "GET";
    request.target = std::move(target);
    request.headers.set("Host", std::move(host));
    return request;
}

// The path of the page's script (the UI bundle), read from the page the bridge serves.
std::string bundle_path(std::uint16_t port, const std::string& host) {
    auto page = http::fetch("127.0.0.1", port, get("/", host));
    if (!page) return {};
    std::smatch found;
    static const std::regex kScript("src=\"(/[^\"]+\\.js)\"");
    return std::regex_search(page->body, found, kScript) ? std::string(found[1]) : std::string();
}

// Greets the bridge over `client` until its reply comes; the time it took, or nullopt (also after
// 20 s without the reply).
std::optional<Clock::duration> greet(http::WebSocketClient& client, std::uint64_t id) {
    const auto asked = Clock::now();
    std::string frame = R"({"t":"invoke","id":)" + std::to_string(id) + R"(,"cmd":"greet","args":{"name":"x"}})";
    if (!client.send_text(frame)) return std::nullopt;
    const std::string reply_start = R"({"t":"reply","id":)" + std::to_string(id) + ",";
    while (Clock::now() - asked < 20s) {
        auto message = client.read(30s);
        if (!message || message->kind == http::WebSocketMessage::Closed) return std::nullopt;
        if (message->kind == http::WebSocketMessage::Text && message->data.starts_with(reply_start))
            return Clock::now() - asked;
    }
    return std::nullopt;
}

// Opens a window on the bridge and greets it, keeping the window in `window`; the time from the
// connect to the reply, or nullopt when the upgrade was refused or no reply came.
std::optional<Clock::duration> open_window(const e2e::Announcement& bridge, std::unique_ptr<http::WebSocketClient>& window) {
    const auto started = Clock::now();
    auto outcome = e2e::connect_with_token(bridge.port, bridge.token);
    if (!outcome.client || !greet(*outcome.client, 1)) return std::nullopt;
    window = std::move(outcome.client);
    return Clock::now() - started;
}

// A number from /proc/<pid>/status ("VmRSS" in KiB), 0 when it cannot be read.
long proc_status_kib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
    }
    return 0;
}

// The sockets process `pid` holds open.
int open_sockets(pid_t pid) {
    int sockets = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_error;
        sockets += fs::read_symlink(entry.path(), link_error).string().starts_with("socket:");
    }
    return sockets;
}

TEST(ServerLoadEndToEnd, InAPrivateNetwork) {
    e2e::InsideRun run = e2e::run_inside_private_network("ServerLoadEndToEndInside.*", kInsideMarker, 300s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 8 tests"), std::string::npos) << run.output;
}

class ServerLoadEndToEndInside : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of ServerLoadEndToEnd";
        e2e::run_ok({"ip", "link", "set", "lo", "up"});
        studio_.emplace();
        ASSERT_TRUE(studio_->ready()) << "the studio did not start its three servers";
    }
    std::optional<Studio> studio_;
};

TEST_F(ServerLoadEndToEndInside, ClientsThatNeverReadLeaveNewClientsServed) {
    const std::string bridge_host = "127.0.0.1:" + std::to_string(studio_->announced.port);
    const std::string bundle = bundle_path(studio_->announced.port, bridge_host);
    ASSERT_FALSE(bundle.empty());
    struct Case {
        const char* server;
        std::uint16_t port;
        std::size_t connections;  // more than the server's limit
        std::size_t requests_each;
        std::string request_line;
        std::string host;
        std::string served_target;
    };
    const Case cases[] = {
        {"IPC bridge, the UI bundle", studio_->announced.port, 40, 30, "GET " + bundle, bridge_host, "/"},
        {"REST, the page", studio_->rest_port, 80, 400, "GET /", "127.0.0.1:" + std::to_string(studio_->rest_port),
         "/api/status"},
        {"MCP, an unknown path", studio_->mcp_port, 270, 2000, "GET /nothing",
         "127.0.0.1:" + std::to_string(studio_->mcp_port), "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        http::testing::NonReaders stuck(c.port, c.connections, c.requests_each, c.request_line, c.host);
        EXPECT_EQ(stuck.sent(), c.connections);
        // The flood stands once the server has answered, or refused, every one of them.
        const auto flood_started = Clock::now();
        while (stuck.heard() < c.connections && Clock::now() - flood_started < 20s) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(stuck.heard(), c.connections) << "the server did not take the flood in";
        // Their answers stick within moments; new clients, one every half second for some
        // seconds, are served long before the stuck ones would end by the write limit.
        for (int round = 0; round < 10; ++round) {
            auto waited = time_until_served(c.port, get(c.served_target, c.host), 20s);
            ASSERT_TRUE(waited) << "round " << round << ": no answer but 503 for 20 s";
            EXPECT_LT(*waited, 8s) << "round " << round << ": served after " << ms(*waited) << " ms";
            std::this_thread::sleep_for(500ms);
        }
    }
}

// 200 keep-alive REST clients, each sending request after request while it lives: two of three
// read the status, the third sets the brightness (each a command in the render loop's channel).
// `heard` is told of every status answer, from the clients' threads.
class RestFlood {
public:
    RestFlood(std::uint16_t port, std::function<void(const Heard&)> heard) {
        const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        for (int i = 0; i < 200; ++i) {
            clients_.emplace_back([this, port, host, heard, i] {
                KeepAliveClient client(port);
                for (long n = 0; !stop_.load(); ++n) {
                    const bool status_read = i % 3 != 2;
                    std::string request = status_read ? "GET /api/status HTTP/1.1\r\n" + host
                                                      : "POST /api/brightness?value=0." +
                                                            std::to_string((n * 7 + i) % 1000) +
                                                            " HTTP/1.1\r\nContent-Length: 0\r\n" + host;
                    Heard answer = client.request(request);
                    (answer.status == 200 ? answered : failed).fetch_add(1);
                    if (status_read && heard) heard(answer);
                    if (!status_read && answer.body.find("no available capacity") != std::string::npos)
                        channel_full.fetch_add(1);
                }
            });
        }
    }
    ~RestFlood() { stop(); }
    void stop() {
        stop_ = true;
        for (auto& thread : clients_) {
            if (thread.joinable()) thread.join();
        }
    }

    std::atomic<long> answered{0}, failed{0};
    std::atomic<long> channel_full{0};  // brightness settings refused because the channel was full

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> clients_;
};

TEST_F(ServerLoadEndToEndInside, ARestFloodDoesNotHoldUpTheWindow) {
    auto ui = e2e::connect_with_token(studio_->announced.port, studio_->announced.token);
    ASSERT_TRUE(ui.client) << ui.error;
    RestFlood flood(studio_->rest_port, {});
    std::atomic<long>& answered = flood.answered;
    std::atomic<long>& failed = flood.failed;
    // The window's own calls, as it makes them: one at a time, events read on the way.
    std::uint64_t id = 0;
    Clock::duration slowest{};
    const auto flood_started = Clock::now();
    bool replied = true;
    while (Clock::now() - flood_started < 8s && replied) {
        auto took = greet(*ui.client, ++id);
        replied = took.has_value();
        if (took) slowest = std::max(slowest, *took);
        std::this_thread::sleep_for(100ms);
    }
    flood.stop();
    EXPECT_TRUE(replied) << "a greet had no reply within 20 s";
    // Beyond the REST limit, clients take each other's places between requests (and are answered
    // 503 or closed while waiting), so not every request is served.
    EXPECT_GT(answered.load(), 1000) << "the flood did not flow";
    // The tight aim (100 ms) is the benchmark's; the fault was seconds.
    EXPECT_LT(slowest, 1500ms) << "the slowest greet took " << ms(slowest) << " ms during " << answered.load()
                               << " REST answers (" << failed.load() << " others)";
}

TEST_F(ServerLoadEndToEndInside, OneShotClientsAtOnceAreAllAnswered) {
    const std::uint16_t port = studio_->rest_port;
    const std::string request =
        "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    constexpr int kClients = 200;
    std::vector<std::string> answers(kClients);
    // All connect at once, then all send: the server meets the crowd before the requests.
    std::atomic<int> connected{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            int fd = e2e::connect_from(nullptr, port);
            connected.fetch_add(1);
            while (connected.load() < kClients) std::this_thread::yield();
            if (fd < 0) return;
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
                answers[i] = e2e::read_until_closed(fd, 20s);
            ::close(fd);
        });
    }
    for (auto& thread : clients) thread.join();
    int served = 0, refused = 0;
    std::vector<int> silent;
    for (int i = 0; i < kClients; ++i) {
        if (answers[i].starts_with("HTTP/1.1 200")) {
            ++served;
        } else if (answers[i].starts_with("HTTP/1.1 503")) {
            ++refused;
        } else {
            silent.push_back(i);
        }
    }
    EXPECT_TRUE(silent.empty()) << silent.size() << " of " << kClients << " closed without an answer (" << served
                                << " served, " << refused << " refused)";
    EXPECT_GT(served, 0);
}

TEST_F(ServerLoadEndToEndInside, AStatusReadDuringARestFloodIsAnsweredOrToldToComeBack) {
    // Fewer frames a second: between frames the brightness commands fill the render loop's channel.
    e2e::IpcConnection ui(studio_->announced);
    ui.ok("set_target_fps", json::Value::object({{"fps", 20}}));
    std::mutex mutex;
    std::map<int, long> statuses;
    long without_retry_after = 0;
    std::string other_body;
    RestFlood flood(studio_->rest_port, [&](const Heard& heard) {
        std::lock_guard lock(mutex);
        ++statuses[heard.status];
        if (heard.status == 503 && !heard.retry_after) ++without_retry_after;
        if (heard.status != 200 && heard.status != 503 && other_body.empty()) other_body = heard.body;
    });
    std::this_thread::sleep_for(6s);
    flood.stop();
    std::string tally;
    for (const auto& [status, count] : statuses) tally += " " + std::to_string(status) + ": " + std::to_string(count);
    SCOPED_TRACE("status answers by code:" + tally);
    std::cout << "[ measure ] status answers by code:" << tally << "; brightness refused for a full channel "
              << flood.channel_full.load() << "\n";
    EXPECT_GT(flood.channel_full.load(), 0) << "the channel never filled: the flood shows nothing";
    EXPECT_GT(statuses[200], 100) << "the flood did not flow";
    for (const auto& [status, count] : statuses) {
        // 0: the server closed the connection between requests, as a client beyond its limit sees.
        EXPECT_TRUE(status == 200 || status == 503 || status == 0) << count << " answered " << status << ", e.g. " << other_body;
    }
    EXPECT_EQ(without_retry_after, 0) << "503 without Retry-After";
}

TEST_F(ServerLoadEndToEndInside, SilentWindowsLeaveANewWindowServed) {
    const e2e::Announcement& bridge = studio_->announced;
    // A project whose reply (the file's own text) is far more than a socket holds.
    const fs::path big = studio_->root() / "big.lumavant";
    std::ofstream(big) << R"({"format_version": 1, "metadata": {"name": "Big", "created_at": "2024-05-01T10:00:00+00:00",)"
                       << R"( "saved_at": "2024-05-01T10:00:00+00:00", "studio_version": "1.0.13"}, "zukunft": ")"
                       << std::string(8 << 20, 'x') << R"("})";
    const long rss_before = proc_status_kib(studio_->pid(), "VmRSS");
    // Windows that never read, more than the bridge has places; every fourth asks for the project.
    std::vector<std::unique_ptr<http::WebSocketClient>> silent;
    int refused = 0;
    for (int i = 0; i < 40; ++i) {
        auto outcome = e2e::connect_with_token(bridge.port, bridge.token);
        if (outcome.client) {
            silent.push_back(std::move(outcome.client));
        } else {
            ++refused;
        }
    }
    EXPECT_EQ(silent.size(), 32u) << "the bridge's limit of 32 places";
    const std::string ask = R"({"t":"invoke","id":1,"cmd":"load_project","args":{"path":)" +
                            json::to_compact(json::Value(big.string())) + "}}";
    for (std::size_t i = 0; i < silent.size(); i += 4) ASSERT_TRUE(silent[i]->send_text(ask));
    const int sockets_held = open_sockets(studio_->pid());
    auto measured = [&] {
        return std::to_string(silent.size()) + " silent held, " + std::to_string(refused) + " refused; studio sockets " +
               std::to_string(sockets_held) + " -> " + std::to_string(open_sockets(studio_->pid())) + ", RSS MiB " +
               std::to_string(rss_before / 1024) + " -> " + std::to_string(proc_status_kib(studio_->pid(), "VmRSS") / 1024);
    };

    // Once their replies stick, a new window takes the place of one of them.
    std::vector<std::unique_ptr<http::WebSocketClient>> windows(4);
    const auto started = Clock::now();
    std::optional<Clock::duration> first;
    while (!first && Clock::now() - started < 30s) first = open_window(bridge, windows[0]);
    ASSERT_TRUE(first) << "no new window within 30 s: " << measured();
    const auto first_after = Clock::now() - started;
    // One command thread runs the window commands in turn: after this greet every project reply
    // has been made. Then each new window is greeted within a second, beside the silent ones.
    ASSERT_TRUE(greet(*windows[0], 2));
    std::this_thread::sleep_for(2s);
    const std::string filled = measured();
    for (std::size_t round = 1; round < windows.size(); ++round) {
        auto waited = open_window(bridge, windows[round]);
        ASSERT_TRUE(waited) << "window " << round << " was refused or not greeted: " << filled;
        EXPECT_LT(*waited, 1s) << "window " << round << " greeted after " << ms(*waited) << " ms";
    }
    // The silent ones that were sent the project take nothing of it: the write limit closes them.
    std::this_thread::sleep_for(12s);
    EXPECT_LT(open_sockets(studio_->pid()), sockets_held) << measured();
    std::cout << "[ measure ] first new window after " << ms(first_after) << " ms; filled: " << filled
              << "; after the write limit: " << measured() << "\n";
    for (auto& window : windows) EXPECT_TRUE(greet(*window, 3)) << "a window that reads lost its connection";
}

TEST_F(ServerLoadEndToEndInside, BundleGetsAtOnceLeaveNewWindowsServed) {
    const e2e::Announcement& bridge = studio_->announced;
    const std::string host = "127.0.0.1:" + std::to_string(bridge.port);
    const std::string bundle = bundle_path(bridge.port, host);
    ASSERT_FALSE(bundle.empty());
    const std::string request = "GET " + bundle + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    constexpr int kClients = 300;
    // All connect at once, then all send, each reading its answer until the server closes.
    std::atomic<int> connected{0}, sent{0}, bundles{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            int fd = e2e::connect_from(nullptr, bridge.port);
            connected.fetch_add(1);
            while (connected.load() < kClients) std::this_thread::yield();
            if (fd < 0) return;
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
                sent.fetch_add(1);
                bundles += e2e::read_until_closed(fd, 20s).starts_with("HTTP/1.1 200");
            }
            ::close(fd);
        });
    }
    while (connected.load() < kClients || sent.load() < kClients / 2) std::this_thread::sleep_for(1ms);
    // Two new windows while the crowd is being served.
    std::unique_ptr<http::WebSocketClient> windows[2];
    std::string outcomes;
    for (auto& window : windows) {
        auto took = open_window(bridge, window);
        outcomes += took ? " greeted after " + std::to_string(ms(*took)) + " ms" : std::string(" refused");
    }
    for (auto& thread : clients) thread.join();
    EXPECT_TRUE(windows[0] && windows[1]) << "new windows beside " << kClients << " bundle GETs:" << outcomes;
    EXPECT_GT(bundles.load(), 0);
}

// A window upgrade on a plain socket that then reads nothing and sends no message; true when the
// bridge answered 101.
bool raw_window(int fd, const e2e::Announcement& bridge) {
    const std::string upgrade = "GET /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge.port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                                "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: "
                                "lumavant-ipc.v1, auth." + bridge.token + "\r\n\r\n";
    if (::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(upgrade.size())) return false;
    std::string head;
    char byte = 0;
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 10000) <= 0 || ::recv(fd, &byte, 1, 0) != 1) return false;
        head += byte;
    }
    return head.starts_with("HTTP/1.1 101");
}

// An empty masked ping frame: a control frame, no message.
void send_ping(int fd) {
    const unsigned char ping[] = {0x89, 0x80, 0x12, 0x34, 0x56, 0x78};
    ::send(fd, ping, sizeof ping, MSG_NOSIGNAL);
}

// 100 windows upgrade at once, in a few rounds (the race shows in some only).
TEST_F(ServerLoadEndToEndInside, ABurstOfWindowsHoldsNoMoreThanTheBridgesPlaces) {
    const e2e::Announcement& bridge = studio_->announced;
    constexpr int kWindows = 100;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<http::WebSocketClient::Outcome> outcomes(kWindows);
        std::atomic<int> ready{0};
        std::vector<std::thread> clients;
        for (auto& outcome : outcomes) {
            clients.emplace_back([&] {
                ready.fetch_add(1);
                while (ready.load() < kWindows) std::this_thread::yield();
                outcome = e2e::connect_with_token(bridge.port, bridge.token);
            });
        }
        for (auto& thread : clients) thread.join();
        int held = 0, refused = 0;
        std::string others;
        for (auto& outcome : outcomes) {
            if (outcome.client) {
                held += greet(*outcome.client, 1).has_value();
            } else if (outcome.status == 503) {
                ++refused;
            } else {
                others += " " + std::to_string(outcome.status) + " " + outcome.error;
            }
        }
        std::cout << "[ measure ] " << kWindows << " windows at once: " << held << " held, " << refused << " refused\n";
        EXPECT_LE(held, 32) << "the bridge's cap of 32 places";
        EXPECT_GT(held, 0);
        EXPECT_TRUE(others.empty()) << others;
        // Their places come back once they close.
        outcomes.clear();
        std::unique_ptr<http::WebSocketClient> window;
        std::optional<Clock::duration> took;
        const auto started = Clock::now();
        while (!took && Clock::now() - started < 10s) took = open_window(bridge, window);
        ASSERT_TRUE(took) << "no new window after the burst had closed";
    }
}

TEST_F(ServerLoadEndToEndInside, PeersThatOnlyPingGiveWayToNewWindows) {
    const e2e::Announcement& bridge = studio_->announced;
    // 40 windows that never read and send nothing but a ping now and then: 32 are held.
    std::vector<int> peers;
    for (int i = 0; i < 40; ++i) {
        int fd = e2e::connect_from(nullptr, bridge.port);
        if (fd < 0) continue;
        if (raw_window(fd, bridge)) {
            peers.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    EXPECT_EQ(peers.size(), 32u) << "the bridge's 32 places";
    const auto started = Clock::now();
    while (Clock::now() - started < 32s) {
        for (int fd : peers) send_ping(fd);
        std::this_thread::sleep_for(8s);
    }
    // Silent for more than 30 s, the one silent longest gives way to each new window in turn.
    std::vector<std::unique_ptr<http::WebSocketClient>> windows(3);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        auto took = open_window(bridge, windows[i]);
        ASSERT_TRUE(took) << "window " << i << " was refused beside " << peers.size() << " silent peers";
        std::cout << "[ measure ] window " << i << " greeted after " << ms(*took) << " ms\n";
        EXPECT_LT(*took, 5s) << "window " << i << " greeted after " << ms(*took) << " ms";
    }
    // The windows that speak keep their places.
    for (auto& window : windows) EXPECT_TRUE(greet(*window, 2));
    for (int fd : peers) ::close(fd);
}

}  // namespace
}  // namespace lumavant

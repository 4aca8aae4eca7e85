// New windows of the IPC bridge find their places beside a crowd of plain requests that holds
// every HTTP place: loops of one-shot GETs of the UI bundle, each loop with a few GETs under way at
// once, as a page or a script fetches, so that the crowd outnumbers the HTTP places. A window is
// what a page of the studio does: the page and its script, each on a connection of its own, then
// the WebSocket upgrade with the token. Inside a private network namespace made by the test
// itself, so the crowd meets nothing else.
#include <sched.h>
#include <unistd.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/client.h"
#include "support/e2e_control.h"
#include "support/e2e_ipc.h"
#include "support/e2e_keep_alive.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kInsideMarker = "LUMAVANT_E2E_WINDOW_PLACES_INSIDE";

// The path of the page's script (the UI bundle), read from the page the bridge serves.
std::string bundle_path(std::uint16_t port) {
    http::Request page_request;
    page_request.method = "GET";
    page_request.target = "/";
    page_request.headers.set("Host", "127.0.0.1:" + std::to_string(port));
    auto page = http::fetch("127.0.0.1", port, page_request);
    if (!page) return {};
    std::smatch found;
    static const std::regex kScript("src=\"(/[^\"]+\\.js)\"");
    return std::regex_search(page->body, found, kScript) ? std::string(found[1]) : std::string();
}

// Keeps this process, and what it starts from now on, on two of the cores it may use.
void keep_two_cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) <= 2) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < 2; --cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        CPU_SET(cpu, &two);
        ++taken;
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
}

TEST(WindowPlacesEndToEnd, InAPrivateNetwork) {
    e2e::InsideRun run = e2e::run_inside_private_network("WindowPlacesEndToEndInside.*", kInsideMarker, 120s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    if (auto at = run.output.find("[ measure ]"); at != std::string::npos)
        std::cout << run.output.substr(at, run.output.find('\n', at) - at) << "\n";
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(WindowPlacesEndToEndInside, NewWindowsGetInBesideLoopsOfBundleGets) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of WindowPlacesEndToEnd";
    e2e::run_ok({"ip", "link", "set", "lo", "up"});
    // Two cores, as on CI, for the studio and the crowd alike (the studio inherits them): on many
    // cores the answers are written so fast that the crowd never holds every place.
    keep_two_cores();
    const fs::path root = fs::path("/tmp") / ("lv-e2e-window-places-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data");
    fs::create_directories(root / "xdg");
    const std::string studio = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
    e2e::Child app = e2e::spawn({studio, "--headless", "--ipc-port", "0"},
                                {"LUMAVANT_DATA_DIR=" + (root / "data").string(),
                                 "XDG_RUNTIME_DIR=" + (root / "xdg").string()},
                                true);
    ASSERT_GT(app.pid, 0);
    struct Ending {
        e2e::Child& app;
        const fs::path& root;
        ~Ending() {
            ::kill(app.pid, SIGTERM);
            e2e::wait_for(app.pid, 30s);
            ::close(app.out);
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    } ending{app, root};
    auto line = e2e::read_line(app.out, 60s);
    ASSERT_TRUE(line);
    const e2e::Announcement bridge = e2e::parse_announcement(*line);
    ASSERT_NE(bridge.port, 0);
    const std::string bundle = bundle_path(bridge.port);
    ASSERT_FALSE(bundle.empty());
    const std::string host = "127.0.0.1:" + std::to_string(bridge.port);
    // One GET on a connection of its own, read until the server closes (by the crowd at its pace);
    // its status, or why none.
    auto one_shot_get = [&](const std::string& target, bool paced) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
        // A paced reader's receive buffer holds only a part of the bundle: the server's write waits
        // for it instead of ending in a kernel buffer.
        int fd = e2e::connect_from(nullptr, bridge.port, paced ? 64 * 1024 : 0);
        if (fd < 0) return std::string("no connection");
        std::string status = "no answer";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            std::string heard = e2e::read_until_closed(fd, 20s, paced ? 1ms : 0ms);
            if (heard.size() >= 12) status = heard.substr(9, 3);
        }
        ::close(fd);
        return status;
    };

    // 10 loops of 4 GETs under way each: 40 connections at a time against 32 HTTP places.
    constexpr int kLoops = 10;
    constexpr int kUnderWayPerLoop = 6;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::map<std::string, int> answers;  // by status
    std::vector<std::thread> loops;
    for (int i = 0; i < kLoops * kUnderWayPerLoop; ++i) {
        loops.emplace_back([&] {
            while (!stop.load()) {
                std::string status = one_shot_get(bundle, true);
                std::lock_guard lock(mutex);
                ++answers[status];
            }
        });
    }
    std::this_thread::sleep_for(1s);

    // 20 new windows one after another, each kept open.
    std::vector<std::unique_ptr<http::WebSocketClient>> windows;
    std::string refusals;
    for (int i = 0; i < 20; ++i) {
        const std::string name = " window " + std::to_string(i) + ": ";
        if (std::string status = one_shot_get("/", false); status != "200") {
            refusals += name + "the page " + status + ";";
        } else if (status = one_shot_get(bundle, false); status != "200") {
            refusals += name + "the script " + status + ";";
        } else if (auto outcome = e2e::connect_with_token(bridge.port, bridge.token); !outcome.client) {
            refusals += name + "the upgrade " + std::to_string(outcome.status) + " " + outcome.error + ";";
        } else {
            windows.push_back(std::move(outcome.client));
        }
        std::this_thread::sleep_for(100ms);
    }
    stop = true;
    for (auto& thread : loops) thread.join();

    std::string tally;
    for (const auto& [status, count] : answers) tally += " " + status + ": " + std::to_string(count);
    std::cout << "[ measure ] " << windows.size() << " of 20 windows got in; bundle GETs by status:" << tally << "\n";
    EXPECT_EQ(windows.size(), 20u) << refusals << " bundle GETs by status:" << tally;
    EXPECT_GT(answers["200"], 0) << "the bundle GETs were never served:" << tally;
}

}  // namespace
}  // namespace lumavant

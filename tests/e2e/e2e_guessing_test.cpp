// Guessers of the REST token and of the MCP password against the real program: many keep-alive
// sockets from another address (127.0.0.2) send wrong secrets as fast as they are answered, while
// an honest client, on 127.0.0.1 and on the guessers' own address, sends the right one. Inside a
// private network namespace made by the test itself, so the flood meets nothing else.
#include <poll.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_control.h"
#include "support/e2e_keep_alive.h"
#include "util/crypto.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kInsideMarker = "LUMAVANT_E2E_GUESSING_INSIDE";

long long ms(Clock::duration duration) { return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count(); }

using e2e::Heard;
using Connection = e2e::KeepAliveClient;

// A headless studio with a REST token and an MCP password set, both on 127.0.0.1.
class GuardedStudio {
public:
    GuardedStudio(const std::string& token, const std::string& password) {
        root_ = fs::path("/tmp") / ("lv-e2e-guessing-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "xdg");
        std::ofstream(root_ / "data" / "control.json")
            << R"({"rest":{"enabled":true,"port":0,"bind":"127.0.0.1","password_hash":")"
            << *util::make_salted_hash(token) << R"("}})";
        std::ofstream(root_ / "data" / "mcp.json")
            << R"({"enabled":true,"port":0,"password_hash":")" << *util::make_salted_hash(password, 8) << R"("})";
        std::vector<std::string> env = {"LUMAVANT_DATA_DIR=" + (root_ / "data").string(),
                                        "XDG_RUNTIME_DIR=" + (root_ / "xdg").string()};
        std::string studio = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
        app_ = e2e::spawn({studio, "--headless", "--ipc-port", "0"}, env, true);
        if (app_.pid <= 0) return;
        rest_port = e2e::wait_for_port_in(root_ / "data" / "app.log", "REST control API started on http://127.0.0.1:");
        mcp_port = e2e::wait_for_port_in(root_ / "data" / "app.log", "MCP server started on http://127.0.0.1:");
    }
    ~GuardedStudio() {
        if (app_.pid > 0) {
            ::kill(app_.pid, SIGTERM);
            e2e::wait_for(app_.pid, 30s);
            ::close(app_.out);
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::uint16_t rest_port = 0;
    std::uint16_t mcp_port = 0;

private:
    fs::path root_;
    e2e::Child app_;
};

TEST(GuessingEndToEnd, InAPrivateNetwork) {
    e2e::InsideRun run = e2e::run_inside_private_network("GuessingEndToEndInside.*", kInsideMarker, 240s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(GuessingEndToEndInside, GuessersAreSlowedAndTheHonestClientIsNot) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of GuessingEndToEnd";
    e2e::run_ok({"ip", "link", "set", "lo", "up"});
    GuardedStudio studio("right-token", "right-password");
    ASSERT_NE(studio.rest_port, 0);
    ASSERT_NE(studio.mcp_port, 0);

    struct Case {
        const char* server;
        std::uint16_t port;
        std::string path;
        std::string refusal_body;
        std::string secret;
        int served_status;  // what the right secret gets (MCP: no route at that path, past the guards)
    };
    const Case cases[] = {
        {"REST", studio.rest_port, "/api/status", "Invalid or missing bearer token", "right-token", 200},
        {"MCP", studio.mcp_port, "/nothing", "Invalid Bearer token", "right-password", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        auto request = [&](const std::string& secret) {
            return "GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(c.port) +
                   "\r\nAuthorization: Bearer " + secret + "\r\n\r\n";
        };
        const std::string wrong = request(std::string(1000, 'g'));
        const std::string right = request(c.secret);

        // 16 guessers, each sending its next wrong secret as soon as the last is refused.
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::vector<Clock::time_point> refusals;
        std::vector<std::string> others;
        const auto started = Clock::now();
        std::vector<std::thread> guessers;
        for (int i = 0; i < 16; ++i) {
            guessers.emplace_back([&] {
                Connection connection("127.0.0.2", c.port, &stop);
                while (!stop.load()) {
                    Heard answer = connection.request(wrong);
                    if (stop.load()) break;
                    std::lock_guard lock(mutex);
                    if (answer.status == 401 && answer.body == c.refusal_body) {
                        refusals.push_back(Clock::now());
                    } else if (others.size() < 5) {
                        others.push_back(std::to_string(answer.status) + " " + answer.body);
                    }
                }
            });
        }
        // Beside them, the honest client on its own address and on theirs, one request every 100 ms.
        Connection honest("127.0.0.1", c.port), neighbour("127.0.0.2", c.port);
        Clock::duration slowest{};
        int honest_served = 0, honest_asked = 0;
        while (Clock::now() - started < 5s) {
            for (Connection* client : {&honest, &neighbour}) {
                const auto asked = Clock::now();
                Heard answer = client->request(right);
                slowest = std::max(slowest, Clock::now() - asked);
                ++honest_asked;
                honest_served += answer.status == c.served_status;
            }
            std::this_thread::sleep_for(100ms);
        }
        stop = true;
        for (auto& thread : guessers) thread.join();

        // Past the first seconds, the guessers' address gets a few refusals a second, not thousands.
        const auto settled = started + 2s, ended = started + 5s;
        const long late = std::count_if(refusals.begin(), refusals.end(),
                                        [&](Clock::time_point at) { return at >= settled && at < ended; });
        std::cout << "[ measure ] " << c.server << ": " << refusals.size() << " refusals in 5 s, " << late
                  << " in the last 3 s; honest slowest " << ms(slowest) << " ms\n";
        EXPECT_GT(refusals.size(), 0u) << "the guessers were never answered";
        EXPECT_LT(late, 300) << "refusals a second after the first seconds: " << late / 3;
        EXPECT_TRUE(others.empty()) << "another answer than the refusal: " << others.front();
        EXPECT_EQ(honest_served, honest_asked) << "the right secret was refused";
        EXPECT_LT(slowest, 1s) << "the honest client's slowest answer took " << ms(slowest) << " ms";
    }
}

}  // namespace
}  // namespace lumavant

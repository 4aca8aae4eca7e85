// Guessers of the REST token and of the MCP password against the real program, beside an honest
// client that sends the right one: many keep-alive sockets from one other address (127.0.0.2)
// sending wrong secrets as fast as they are answered, and a crowd of addresses (any local process
// may speak from any 127/8 address) with a few wrong guesses each, and a crowd that drops each
// connection right after its wrong guess. Inside a private network namespace made by the test
// itself, so the floods meet nothing else.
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
#include <functional>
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

long long median_ms(std::vector<Clock::duration> times) {
    if (times.empty()) return -1;
    std::sort(times.begin(), times.end());
    return std::chrono::duration_cast<std::chrono::milliseconds>(times[times.size() / 2]).count();
}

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
    pid_t pid() const { return app_.pid; }

private:
    fs::path root_;
    e2e::Child app_;
};

// The two guarded servers of a GuardedStudio, each with a path, its right secret and what that
// secret gets (MCP: no route at that path, past the guards).
struct GuardedServer {
    const char* server;
    std::uint16_t port;
    std::string path;
    std::string secret;
    int served_status;
};

std::vector<GuardedServer> guarded_servers(const GuardedStudio& studio) {
    return {{"REST", studio.rest_port, "/api/status", "right-token", 200},
            {"MCP", studio.mcp_port, "/nothing", "right-password", 404}};
}

std::string bearer_request(const GuardedServer& server, const std::string& secret) {
    return "GET " + server.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
           "\r\nAuthorization: Bearer " + secret + "\r\n\r\n";
}

// The person with the right secret on one kept-alive connection of 127.0.0.1, asking every 50 ms.
struct HonestClient {
    HonestClient(const GuardedServer& server, std::string right_request)
        : connection("127.0.0.1", server.port), right(std::move(right_request)), served_status(server.served_status) {}

    // Asks once and adds the time to its answer to `times`.
    void ask(std::vector<Clock::duration>& times) {
        const auto asked_at = Clock::now();
        Heard heard = connection.request(right);
        // An idle kept-alive connection may be closed when connections are over the limit; an
        // HTTP client sends its request again on a new one, as this one does, once.
        if (heard.status == 0) {
            ++retried;
            heard = connection.request(right);
        }
        served += heard.status == served_status;
        ++asked;
        times.push_back(Clock::now() - asked_at);
        std::this_thread::sleep_for(50ms);
    }

    Connection connection;
    std::string right;
    int served_status;
    int asked = 0, served = 0, retried = 0;
};

TEST(GuessingEndToEnd, InAPrivateNetwork) {
    e2e::InsideRun run =
        e2e::run_inside_private_network("GuessingEndToEndInside.GuessersAreSlowed*", kInsideMarker, 240s);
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

TEST(GuessingEndToEnd, ManyAddressesInAPrivateNetwork) {
    e2e::InsideRun run =
        e2e::run_inside_private_network("GuessingEndToEndInside.ManyAddresses*", kInsideMarker, 120s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// 600 addresses with 6 wrong guesses each (the benchmark's 6,000 in small), 32 of them guessing at
// a time, each guess sent once the one before it is answered. Answered at once, as before, every
// address would have its 5 free guesses (and the sixth): thousands in a second.
TEST(GuessingEndToEndInside, ManyAddressesAreSlowedTogetherAndTheHonestClientIsNot) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of GuessingEndToEnd";
    e2e::run_ok({"ip", "link", "set", "lo", "up"});
    GuardedStudio studio("right-token", "right-password");
    ASSERT_NE(studio.rest_port, 0);
    ASSERT_NE(studio.mcp_port, 0);

    constexpr int kAddresses = 600, kGuessesEach = 6, kAtATime = 32;
    constexpr auto kFlood = 12s;
    for (const GuardedServer& c : guarded_servers(studio)) {
        SCOPED_TRACE(c.server);
        const std::string wrong = bearer_request(c, "wrong-secret"), right = bearer_request(c, c.secret);
        HonestClient honest(c, right);
        std::vector<Clock::duration> alone, beside;
        for (const auto start = Clock::now(); Clock::now() - start < 2s;) honest.ask(alone);

        std::atomic<bool> stop{false};
        std::atomic<int> next_address{0}, workers_left{kAtATime};
        std::mutex mutex;
        struct Refusal {
            Clock::time_point at;
            Clock::duration waited;
        };
        std::vector<Refusal> refusals;
        const auto started = Clock::now();
        std::vector<std::thread> workers;
        for (int w = 0; w < kAtATime; ++w) {
            workers.emplace_back([&] {
                for (int i; !stop.load() && (i = next_address.fetch_add(1)) < kAddresses;) {
                    const std::string source = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
                    Connection guesser(source.c_str(), c.port, &stop);
                    for (int guess = 0; guess < kGuessesEach && !stop.load(); ++guess) {
                        const auto asked = Clock::now();
                        Heard answer = guesser.request(wrong);
                        if (answer.status != 401) continue;
                        std::lock_guard lock(mutex);
                        refusals.push_back({Clock::now(), Clock::now() - asked});
                    }
                }
                workers_left.fetch_sub(1);
            });
        }
        while (workers_left.load() > 0 && Clock::now() - started < kFlood) honest.ask(beside);
        const auto ended = Clock::now();
        stop = true;
        for (auto& thread : workers) thread.join();

        const long at_once = std::count_if(refusals.begin(), refusals.end(),
                                           [](const Refusal& r) { return r.waited < 100ms; });
        const auto settled = started + 4s;
        const long late = std::count_if(refusals.begin(), refusals.end(),
                                        [&](const Refusal& r) { return r.at >= settled && r.at < ended; });
        const double late_seconds = std::max(0.001, std::chrono::duration<double>(ended - settled).count());
        std::cout << "[ measure ] " << c.server << ": " << refusals.size() << " of " << kAddresses * kGuessesEach
                  << " wrong guesses answered in " << ms(ended - started) << " ms, " << at_once
                  << " at once, " << late / late_seconds << " a second after the first 4 s; honest median alone "
                  << median_ms(alone) << " ms, beside " << median_ms(beside) << " ms, slowest beside "
                  << ms(*std::max_element(beside.begin(), beside.end())) << " ms\n";
        EXPECT_LE(at_once, 300) << "wrong guesses answered at once";
        EXPECT_GT(late, 0) << "the guessers were no longer answered";
        EXPECT_LT(late / late_seconds, 30.0) << "wrong guesses answered a second after the first seconds";
        EXPECT_EQ(honest.served, honest.asked) << "the right secret was refused";
        EXPECT_LT(median_ms(beside), 100) << "the honest client's median answer beside the guessers";
    }
}


TEST(GuessingEndToEnd, DroppedGuessesInAPrivateNetwork) {
    e2e::InsideRun run =
        e2e::run_inside_private_network("GuessingEndToEndInside.DroppedGuesses*", kInsideMarker, 180s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// The descriptors process `pid` has open.
std::size_t open_descriptors(pid_t pid) {
    std::error_code ec;
    std::size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++count;
    return count;
}

// One wrong guess on a new connection from `source`, the connection closed right after it.
void guess_and_drop(const std::string& source, std::uint16_t port, const std::string& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    int one = 1;
    // The port is chosen at connect, so that the ports of closed connections come back at once.
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0)
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::close(fd);
}

// 2,000 wrong guesses a second, each on a connection dropped right after it, half from one address
// and half over 6,000: before, every held refusal kept its socket for up to 10 s after the guesser
// had gone (thousands of descriptors), the honest client waited beside them, and its one typo
// was held 10 s with the right request behind it unanswered.
TEST(GuessingEndToEndInside, DroppedGuessesHoldNoSocketAndTheHonestClientIsServed) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of GuessingEndToEnd";
    e2e::run_ok({"ip", "link", "set", "lo", "up"});
    GuardedStudio studio("right-token", "right-password");
    ASSERT_NE(studio.rest_port, 0);
    ASSERT_NE(studio.mcp_port, 0);

    constexpr int kGuessers = 8, kEachPerSecond = 250;
    constexpr auto kFlood = 5s;
    for (const GuardedServer& c : guarded_servers(studio)) {
        SCOPED_TRACE(c.server);
        const std::string wrong = bearer_request(c, "wrong-secret"), right = bearer_request(c, c.secret);
        HonestClient honest(c, right);
        std::vector<Clock::duration> alone, beside;
        for (const auto start = Clock::now(); Clock::now() - start < 1s;) honest.ask(alone);
        // The honest client's second connection, opened before the crowd, for its typo.
        Connection typist("127.0.0.1", c.port);
        ASSERT_EQ(typist.request(right).status, c.served_status);

        std::atomic<bool> stop{false};
        std::atomic<long> sent{0};
        std::vector<std::thread> guessers;
        const auto started = Clock::now();
        for (int g = 0; g < kGuessers; ++g) {
            guessers.emplace_back([&, g] {
                for (long n = 0; !stop.load() && Clock::now() - started < kFlood; ++n) {
                    const auto due = started + n * 1s / kEachPerSecond;
                    if (Clock::now() > due + 50ms) continue;  // a turn missed is not made up in a burst
                    std::this_thread::sleep_until(due);
                    const long i = n * kGuessers + g;
                    guess_and_drop(g % 2 == 0 ? std::string("127.0.0.2")
                                              : "127.2." + std::to_string(i / 2 % 6000 / 250) + "." +
                                                    std::to_string(i / 2 % 6000 % 250 + 1),
                                   c.port, wrong);
                    sent.fetch_add(1);
                }
            });
        }
        std::size_t peak = open_descriptors(studio.pid());
        std::thread watcher([&] {
            while (!stop.load()) {
                peak = std::max(peak, open_descriptors(studio.pid()));
                std::this_thread::sleep_for(50ms);
            }
        });
        std::this_thread::sleep_for(2s);  // the holds pile up, if they do
        for (const auto start = Clock::now(); Clock::now() - start < 2s;) honest.ask(beside);

        // One typo, with the right request pipelined behind it on the same connection.
        const auto typed = Clock::now();
        Heard typo = typist.request(bearer_request(c, "right-tokem") + right);
        Heard behind = typist.request("");
        const auto typo_took = Clock::now() - typed;

        for (auto& thread : guessers) thread.join();
        stop = true;
        watcher.join();
        std::cout << "[ measure ] " << c.server << ": " << sent.load() << " dropped guesses in "
                  << ms(Clock::now() - started) << " ms; studio descriptors peak " << peak << "; honest median alone "
                  << median_ms(alone) << " ms, beside " << median_ms(beside) << " ms, slowest beside "
                  << ms(*std::max_element(beside.begin(), beside.end())) << " ms (" << honest.retried
                  << " sent again on a new connection); typo and the request behind it "
                  << typo.status << ", " << behind.status << " in " << ms(typo_took) << " ms\n";
        EXPECT_GT(sent.load(), 2000) << "the crowd did not guess at its pace";
        EXPECT_LT(peak, 1000u) << "descriptors open in the studio";
        EXPECT_EQ(honest.served, honest.asked) << "the right secret was not served";
        EXPECT_EQ(typo.status, 401);
        EXPECT_EQ(behind.status, c.served_status) << "the request behind the typo";
        // Held by the shared count, the typo would wait out the whole hold (10 s).
        EXPECT_LT(typo_took, 5s) << "the typo's address had guessed nothing wrong before";
    }
}

}  // namespace
}  // namespace lumavant

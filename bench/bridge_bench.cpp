// Round trips over the IPC bridge of the real program, on loopback: `greet` (a reply alone) and
// `stop_effect` (a reply right after the event it emits), against the floor of a bare WebSocket
// echo of the same server layer in this process, measured in the same run: a text frame in and the
// same frame out over the same WebSocket code, with no command, JSON or invoker between, which is
// the least any round trip over the bridge must cost. Then how a new client
// fares while 300 connections hold the bridge with request bodies that come a byte a second and
// reconnect when closed: the time of a page fetch, and how many fetches are not answered 200
// (target: every one answered 200, within 1 s). Last, `greet` on a new connection, every 20 ms,
// while another connection's export of a 30-minute show (500 LEDs at 40 frames per second)
// renders: how many greets were answered before the export, their times, and the first greet's
// (target: every greet within 100 ms while the export runs). And the same greets while a
// soundtrack of 1 GiB streams to another connection (target: every greet within 100 ms).
//
//   build/bench/bridge_bench [rounds]       (runs inside a private network namespace when it can)
//
// BRIDGE_BENCH_ROWS picks rows: "trips" (echo floor, greet, stop_effect), "crowd" (the slow
// senders), "export", "soundtrack"; a list such as "trips,export" (default: all). BRIDGE_BENCH_FETCHES sets the
// page fetches among the slow senders (default 100).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../tests/support/e2e_studio.h"
#include "http/client.h"
#include "http/io_pool.h"
#include "http/server.h"
#include "json/value.h"
#include "json/writer.h"
#include "model/sequence.h"

namespace {

using namespace lumavant;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kInsideMarker = "LUMAVANT_BRIDGE_BENCH_INSIDE";

struct Figures {
    double median_us = 0;
    double p99_us = 0;
};

Figures figures(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    Figures f;
    f.median_us = samples[samples.size() / 2];
    f.p99_us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    return f;
}

// Sends `frame` and reads until a text holding `until` arrives; the time in microseconds.
double round_trip(http::WebSocketClient& client, const std::string& frame, const std::string& until) {
    const auto started = Clock::now();
    if (!client.send_text(frame)) {
        std::fprintf(stderr, "send failed\n");
        std::exit(1);
    }
    for (;;) {
        auto message = client.read(10s);
        if (!message || message->kind == http::WebSocketMessage::Closed) {
            std::fprintf(stderr, "read failed\n");
            std::exit(1);
        }
        if (message->kind == http::WebSocketMessage::Text && message->data.find(until) != std::string::npos) break;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - started).count();
}

class Echo : public http::WebSocketHandler {
public:
    void on_open(const std::shared_ptr<http::WebSocketConnection>& connection) override { connection_ = connection; }
    void on_text(std::string text) override {
        if (auto connection = connection_.lock()) connection->send_text(std::move(text));
    }

private:
    std::weak_ptr<http::WebSocketConnection> connection_;
};

Figures echo_floor(int rounds) {
    http::IoPool pool(2, "bench-echo");
    auto server = http::Server::start(pool.context(), {}, {}, [](http::Request&) {
        http::UpgradeDecision decision;
        decision.handler = std::make_shared<Echo>();
        return decision;
    });
    if (!server) {
        std::fprintf(stderr, "echo server: %s\n", server.error().c_str());
        std::exit(1);
    }
    auto outcome = http::WebSocketClient::connect("127.0.0.1", (*server)->port(), {});
    if (!outcome.client) std::exit(1);
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        std::string frame = R"({"t":"reply","id":)" + std::to_string(i) + R"(,"ok":true,"value":"Hallo"})";
        samples.push_back(round_trip(*outcome.client, frame, frame));
    }
    (*server)->stop();
    pool.stop();
    return figures(std::move(samples));
}

// Connections that send a header announcing a 60000-byte body, then a byte of it a second; one
// the server closes is opened again at once.
class SlowSenders {
public:
    SlowSenders(std::uint16_t port, std::size_t count) : port_(port), fds_(count, -1) {
        for (int& fd : fds_) fd = open_one();
        worker_ = std::thread([this] { loop(); });
    }
    ~SlowSenders() {
        running_ = false;
        worker_.join();
        for (int fd : fds_) ::close(fd);
    }

private:
    int open_one() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nContent-Length: 60000\r\n\r\n{";
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        return fd;
    }
    void loop() {
        auto next_byte = Clock::now() + 1s;
        while (running_) {
            std::vector<pollfd> entries;
            for (int fd : fds_) entries.push_back({fd, POLLIN, 0});
            ::poll(entries.data(), entries.size(), 50);
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char scrap[4096];
                ssize_t got = ::recv(fds_[i], scrap, sizeof scrap, MSG_DONTWAIT);
                if (got > 0) continue;
                ::close(fds_[i]);
                fds_[i] = open_one();
            }
            if (Clock::now() >= next_byte) {
                for (int fd : fds_) ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                next_byte += 1s;
            }
        }
    }

    const std::uint16_t port_;
    std::vector<int> fds_;
    std::atomic<bool> running_{true};
    std::thread worker_;
};

struct Crowded {
    Figures figures;
    int not_served = 0;
    int fetches = 0;
};

// Page fetches by new clients, one after another, while the slow senders hold on.
Crowded fetch_among_slow_senders(std::uint16_t port, int fetches) {
    SlowSenders senders(port, 300);
    std::this_thread::sleep_for(2s);
    Crowded crowded;
    crowded.fetches = fetches;
    std::vector<double> samples;
    http::Request request;
    request.method = std::string("GET");
    request.target = std::string("/");
    request.headers.set("Host", "127.0.0.1:" + std::to_string(port));
    for (int i = 0; i < fetches; ++i) {
        const auto started = Clock::now();
        auto answer = http::fetch("127.0.0.1", port, request, 5s);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        if (!answer || answer->status != 200) ++crowded.not_served;
        std::this_thread::sleep_for(50ms);
    }
    crowded.figures = figures(std::move(samples));
    return crowded;
}

struct DuringExport {
    Figures figures;          // of the greets answered before the export
    int answered_during = 0;
    double first_us = 0;      // the first greet, sent once the export had started
    double export_ms = 0;     // from the export's send to its reply
    bool export_ok = false;
};

// Reads until a text holding `until` arrives; false after `limit`.
bool read_until(http::WebSocketClient& client, const std::string& until, std::chrono::seconds limit, std::string* text = nullptr) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        auto message = client.read(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!message || message->kind == http::WebSocketMessage::Closed) return false;
        if (message->kind == http::WebSocketMessage::Text && message->data.find(until) != std::string::npos) {
            if (text) *text = message->data;
            return true;
        }
    }
    return false;
}

std::string invoke_frame(int id, const std::string& cmd, const json::Value& args) {
    return R"({"t":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + json::to_compact(args) + "}";
}

std::string reply_marker(int id) { return R"("t":"reply","id":)" + std::to_string(id) + ","; }

// The device id out of add_device's reply.
std::string device_id_of(const std::string& reply) {
    const std::string key = R"("id":")";
    const std::size_t at = reply.find(key);
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size();
    return reply.substr(from, reply.find('"', from) - from);
}

// Greets on a new connection every 20 ms until `done`; the greets answered before it go to `out`.
void greet_until(const std::function<std::unique_ptr<http::WebSocketClient>()>& connect, const std::atomic<bool>& done,
                 DuringExport& out) {
    auto fresh = connect();
    std::vector<double> samples;
    for (int id = 1; !done && id < 100000; ++id) {
        const auto started = Clock::now();
        if (!fresh->send_text(invoke_frame(id, "greet", json::Value::object({{"name", "bench"}}))) ||
            !read_until(*fresh, reply_marker(id), 300s))
            break;
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
        if (id == 1) out.first_us = us;
        if (done) break;
        samples.push_back(us);
        std::this_thread::sleep_for(20ms);
    }
    out.answered_during = static_cast<int>(samples.size());
    if (!samples.empty()) out.figures = figures(std::move(samples));
}

DuringExport greet_during_export(const std::function<std::unique_ptr<http::WebSocketClient>()>& connect,
                                 const fs::path& root) {
    DuringExport out;
    auto setup = connect();
    std::string reply;
    if (!setup->send_text(invoke_frame(1, "add_device", json::Value::object({{"name", "Bench"}, {"ip", "127.0.0.1"}, {"port", 6454}}))))
        return out;
    if (!read_until(*setup, reply_marker(1), 30s, &reply)) return out;
    const std::string device = device_id_of(reply);
    const bool fixture_sent = static_cast<bool>(setup->send_text(invoke_frame(2, "add_fixture", json::Value::object({{"deviceId", device},
                                                                        {"universe", 0},
                                                                        {"name", "F"},
                                                                        {"ledType", "RGB"},
                                                                        {"startAddress", 1},
                                                                        {"ledCount", 500},
                                                                        {"pixelOffset", 0}}))));
    if (!fixture_sent || !read_until(*setup, reply_marker(2), 30s)) return out;

    model::Sequence show;
    show.id = "show";
    show.label = "Show";
    show.duration_ms = 30 * 60 * 1000;
    model::SequenceSegment segment;
    segment.id = "rainbow";
    segment.label = "Rainbow";
    segment.end_ms = show.duration_ms;
    segment.effect_definition.computation = model::ComputationModel::built_in("regenbogen");
    show.segments.push_back(std::move(segment));

    std::atomic<bool> exported{false};
    const auto sent = Clock::now();
    if (!setup->send_text(invoke_frame(3, "export_wled", json::Value::object({{"sequenceJson", model::write_sequence_pretty(show)},
                                                                        {"path", (root / "show.wled").string()},
                                                                        {"framerate", 40},
                                                                        {"deviceId", device}}))))
        return out;
    std::thread waiter([&] {
        std::string answer;
        out.export_ok = read_until(*setup, reply_marker(3), 300s, &answer) && answer.find(R"("ok":true)") != std::string::npos;
        out.export_ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        exported = true;
    });
    std::this_thread::sleep_for(200ms);  // the export has begun to render
    greet_until(connect, exported, out);
    waiter.join();
    return out;
}

// `greet` on a new connection every 20 ms while a soundtrack of 1 GiB (a 90-minute show in WAV; a
// sparse file) streams to another connection that takes every byte: the same figures as during
// the export, the read's time in `export_ms`.
DuringExport greet_during_soundtrack(const std::function<std::unique_ptr<http::WebSocketClient>()>& connect,
                                     const fs::path& soundtrack) {
    DuringExport out;
    auto reader = connect();
    if (!reader->send_text(invoke_frame(1, "plugin:dialog|open", json::Value::object())) || !read_until(*reader, reply_marker(1), 30s))
        return out;
    std::atomic<bool> read{false};
    const auto sent = Clock::now();
    if (!reader->send_text(invoke_frame(2, "read_audio_file", json::Value::object({{"path", soundtrack.string()},
                                                                             {"channel", "__CHANNEL__:1"}}))))
        return out;
    std::thread waiter([&] {
        std::string answer;
        out.export_ok = read_until(*reader, reply_marker(2), 300s, &answer) && answer.find(R"("ok":true)") != std::string::npos;
        out.export_ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        read = true;
    });
    greet_until(connect, read, out);
    waiter.join();
    return out;
}

bool row_wanted(const char* row) {
    const char* rows = std::getenv("BRIDGE_BENCH_ROWS");
    if (!rows || !*rows) return true;
    std::string list = std::string(",") + rows + ",";
    return list.find(std::string(",") + row + ",") != std::string::npos;
}

int run(int rounds) {
    if (std::getenv(kInsideMarker)) {
        e2e::Child lo = e2e::spawn({"ip", "link", "set", "lo", "up"}, {}, false);
        if (e2e::wait_for(lo.pid, std::chrono::seconds(30)) != 0) return 1;
    }
    fs::path root = fs::temp_directory_path() / ("lv-bridge-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "data");
    fs::create_directories(root / "xdg");
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string studio = (self.parent_path().parent_path() / "lumavant-studio").string();
    // The soundtrack row's file, and the open dialog that chooses it.
    const fs::path soundtrack = root / "show.wav";
    std::ofstream(soundtrack, std::ios::binary) << std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
    fs::resize_file(soundtrack, 1024ull * 1024 * 1024);
    std::ofstream(root / "dialogs.jsonl") << json::to_compact(json::Value(soundtrack.string())) << "\n";
    e2e::Child app = e2e::spawn({studio, "--headless", "--ipc-port", "0"},
                                {"LUMAVANT_DATA_DIR=" + (root / "data").string(), "XDG_RUNTIME_DIR=" + (root / "xdg").string(),
                                 "LUMAVANT_TEST_DIALOGS=" + (root / "dialogs.jsonl").string()});
    auto line = app.pid > 0 ? e2e::read_line(app.out, std::chrono::seconds(60)) : std::nullopt;
    if (!line) {
        std::fprintf(stderr, "%s did not start\n", studio.c_str());
        return 1;
    }
    std::istringstream words(*line);
    std::string tag, url, token;
    words >> tag >> url >> token;
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(17)));
    http::WebSocketClient::Options options;
    options.target = "/ipc";
    options.host = "127.0.0.1:" + std::to_string(port);
    options.subprotocols = {"lumavant-ipc.v1", "auth." + token};
    auto outcome = http::WebSocketClient::connect("127.0.0.1", port, options);
    if (!outcome.client) {
        std::fprintf(stderr, "connect: %s\n", outcome.error.c_str());
        return 1;
    }
    http::WebSocketClient& client = *outcome.client;

    auto measure = [&](const std::string& cmd, const std::string& args) {
        std::vector<double> samples;
        for (int i = 0; i < rounds + 20; ++i) {
            const std::string id = std::to_string(i + 1);
            double us = round_trip(client, R"({"t":"invoke","id":)" + id + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}",
                                   R"("t":"reply","id":)" + id + ",");
            if (i >= 20) samples.push_back(us);  // the first ones warm up
        }
        return figures(std::move(samples));
    };
    auto connect = [&]() {
        auto more = http::WebSocketClient::connect("127.0.0.1", port, options);
        if (!more.client) {
            std::fprintf(stderr, "connect: %s\n", more.error.c_str());
            std::exit(1);
        }
        return std::move(more.client);
    };
    const char* fetches_env = std::getenv("BRIDGE_BENCH_FETCHES");
    const int fetches = fetches_env ? std::max(1, std::atoi(fetches_env)) : 100;
    Figures floor, greet, stop;
    if (row_wanted("trips")) {
        floor = echo_floor(rounds);
        greet = measure("greet", R"({"name":"bench"})");
        stop = measure("stop_effect", "{}");
    }
    Crowded crowded;
    if (row_wanted("crowd")) crowded = fetch_among_slow_senders(port, fetches);
    DuringExport during;
    if (row_wanted("export")) during = greet_during_export(connect, root);
    DuringExport reading;
    if (row_wanted("soundtrack")) reading = greet_during_soundtrack(connect, soundtrack);

    std::printf("bridge round trips over loopback, %d rounds each, %u processors%s\n", rounds,
                std::thread::hardware_concurrency(), std::getenv(kInsideMarker) ? ", private network" : "");
    auto row = [&](const char* name, const Figures& f) {
        std::printf("  %-28s median %8.1f us  p99 %8.1f us   (x%.1f / x%.1f of the echo floor)\n", name, f.median_us,
                    f.p99_us, f.median_us / floor.median_us, f.p99_us / floor.p99_us);
    };
    if (row_wanted("trips")) {
        row("echo floor (same server)", floor);
        row("greet", greet);
        row("stop_effect (event, reply)", stop);
    }
    if (row_wanted("crowd")) {
        std::printf("  %-28s median %8.1f us  p99 %8.1f us   (%d of %d not answered 200)\n", "page, 300 slow senders",
                    crowded.figures.median_us, crowded.figures.p99_us, crowded.not_served, crowded.fetches);
    }
    if (row_wanted("export")) {
        std::printf("  %-28s median %8.1f us  p99 %8.1f us   (%d answered during the export; first greet %.1f us; "
                    "export %.0f ms%s)\n",
                    "greet during a 30-min export", during.figures.median_us, during.figures.p99_us,
                    during.answered_during, during.first_us, during.export_ms, during.export_ok ? "" : ", FAILED");
    }
    if (row_wanted("soundtrack")) {
        std::printf("  %-28s median %8.1f us  p99 %8.1f us   (%d answered during the read; first greet %.1f us; "
                    "read %.0f ms%s)\n",
                    "greet during a 1-GiB read", reading.figures.median_us, reading.figures.p99_us,
                    reading.answered_during, reading.first_us, reading.export_ms, reading.export_ok ? "" : ", FAILED");
    }

    ::kill(app.pid, SIGTERM);
    e2e::wait_for(app.pid, std::chrono::seconds(30));
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    if (!std::getenv(kInsideMarker)) {
        // The program answers Art-Net polls on its port: keep it off the machine's network.
        e2e::Child probe = e2e::spawn({"unshare", "-rn", "true"}, {}, false);
        if (probe.pid > 0 && e2e::wait_for(probe.pid, std::chrono::seconds(30)) == 0) {
            const std::string self = fs::read_symlink("/proc/self/exe").string();
            e2e::Child inner = e2e::spawn({"unshare", "-rn", self, std::to_string(rounds)},
                                          {std::string(kInsideMarker) + "=1"}, false);
            return inner.pid > 0 ? e2e::wait_for(inner.pid, std::chrono::seconds(600)) : 1;
        }
    }
    return run(rounds);
}

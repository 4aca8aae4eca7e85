// The studio's output while script segments are set up: a show of script segments whose top level
// keeps a core busy for a while, played by a studio held to a few cores, then shows of such segments
// swapped in one after another, with the ArtDmx packets it sends counted at a receiver on
// 127.0.0.1. The end-to-end test asserts on the figures, the bench prints them; neither needs
// gtest here. Run it inside a private network namespace: the studio's ArtPoll responder takes
// UDP port 6454.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "http/client.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "model/sequence.h"
#include "e2e_studio.h"

namespace lumavant::e2e {

using SteadyClock = std::chrono::steady_clock;

inline constexpr int kSetUpLoadLeds = 20;

// A busy loop of this many additions keeps a core roughly 300 ms (a Release build on a recent x86
// core; bench/segment_setup_load prints what it takes).
inline constexpr long kSlowTopLevelIterations = 48'000'000;

// `count` script segments over the whole of a `duration_ms` show, all active from 0, each with a
// top level of `iterations` additions; `tag` makes the definitions of one show differ from any other's.
inline std::string slow_segments_show(const std::string& tag, int count, std::uint64_t duration_ms,
                                      long iterations = kSlowTopLevelIterations) {
    model::Sequence sequence;
    sequence.id = "show-" + tag;
    sequence.label = "Langsam " + tag;
    sequence.duration_ms = duration_ms;
    for (int k = 0; k < count; ++k) {
        model::SequenceSegment segment;
        segment.id = fmt::format("{}-seg-{}", tag, k);
        segment.label = fmt::format("Skript {}", k);
        segment.effect_definition.id = segment.id;
        segment.effect_definition.computation = model::ComputationModel::lua(
            fmt::format("-- {}\nlocal x = 0 for i = 1, {} do x = x + i end\n"
                        "function render() set_led_rgb({}, 0, 0, 0.5 + 0.5 * math.sin(time)) end",
                        segment.id, iterations, k % kSetUpLoadLeds));
        segment.start_ms = 0;
        segment.end_ms = duration_ms;
        segment.blend_mode = model::BlendMode::Additive;
        segment.color = "#0000ff";
        sequence.segments.push_back(std::move(segment));
    }
    return model::write_sequence_pretty(sequence);
}

// Arrival times of the ArtDmx packets sent to a UDP socket on 127.0.0.1.
class ArtDmxReceiver {
public:
    ArtDmxReceiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        timeval tick{0, 100'000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof(tick));
        port_ = ntohs(address.sin_port);
        reader_ = std::thread([this] { receive(); });
    }
    ~ArtDmxReceiver() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    ArtDmxReceiver(const ArtDmxReceiver&) = delete;
    ArtDmxReceiver& operator=(const ArtDmxReceiver&) = delete;

    std::uint16_t port() const { return port_; }  // 0 when no socket could be bound

    std::vector<SteadyClock::time_point> arrivals() const {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    void receive() {
        char packet[1024];
        while (!stop_) {
            const ssize_t got = ::recv(fd_, packet, sizeof(packet), 0);
            if (got < 10 || std::string_view(packet, 8) != std::string_view("Art-Net\0", 8)) continue;
            if (static_cast<unsigned char>(packet[8]) != 0x00 || static_cast<unsigned char>(packet[9]) != 0x50)
                continue;  // OpDmx is 0x5000, low byte first
            std::lock_guard lock(mutex_);
            arrivals_.push_back(SteadyClock::now());
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<SteadyClock::time_point> arrivals_;
    std::thread reader_;
};

// What the receiver saw between two moments.
struct OutputFigures {
    double seconds = 0;
    std::size_t packets = 0;
    double fps = 0;
    double longest_gap_ms = 0;  // between two packets, or from the window's edge to the nearest one
};

inline OutputFigures output_between(const std::vector<SteadyClock::time_point>& arrivals, SteadyClock::time_point from,
                                    SteadyClock::time_point to) {
    auto ms = [](SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    OutputFigures figures;
    figures.seconds = ms(to - from) / 1000.0;
    SteadyClock::time_point last = from;
    for (SteadyClock::time_point at : arrivals) {
        if (at < from || at > to) continue;
        ++figures.packets;
        figures.longest_gap_ms = std::max(figures.longest_gap_ms, ms(at - last));
        last = at;
    }
    figures.longest_gap_ms = std::max(figures.longest_gap_ms, ms(to - last));
    figures.fps = figures.seconds > 0 ? static_cast<double>(figures.packets) / figures.seconds : 0;
    return figures;
}

// Starts `argv` on the first `cores` processors this thread may run on, as `taskset` would: the
// child inherits the calling thread's mask, which is put back afterwards.
inline Child spawn_on_cores(const std::vector<std::string>& argv, const std::vector<std::string>& env, int cores) {
    cpu_set_t before;
    CPU_ZERO(&before);
    if (::sched_getaffinity(0, sizeof(before), &before) != 0) return spawn(argv, env, true);
    cpu_set_t few;
    CPU_ZERO(&few);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
        if (!CPU_ISSET(cpu, &before)) continue;
        CPU_SET(cpu, &few);
        ++taken;
    }
    ::sched_setaffinity(0, sizeof(few), &few);
    Child child = spawn(argv, env, true);
    ::sched_setaffinity(0, sizeof(before), &before);
    return child;
}

// The bridge of a studio, spoken to without gtest; keeps the fps of every "render-stats" that
// arrives on the way to a reply.
class SetUpLoadIpc {
public:
    bool connect(std::uint16_t port, const std::string& token) {
        http::WebSocketClient::Options options;
        options.target = "/ipc";
        options.host = "127.0.0.1:" + std::to_string(port);
        options.subprotocols = {"lumavant-ipc.v1", "auth." + token};
        auto outcome = http::WebSocketClient::connect("127.0.0.1", port, options);
        client_ = std::move(outcome.client);
        return client_ != nullptr;
    }

    // The reply's value; an error text when the command failed or no reply came.
    util::Result<json::Value> call(const std::string& cmd, json::Value args = json::Value::object()) {
        if (!client_) return util::err("not connected");
        const std::uint64_t id = next_id_++;
        json::Value frame = json::Value::object({{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
        if (auto sent = client_->send_text(json::to_compact(frame)); !sent) return util::err(sent.error());
        for (;;) {
            auto message = client_->read(std::chrono::seconds(60));
            if (!message) return util::err(cmd + ": " + message.error());
            if (message->kind == http::WebSocketMessage::Closed) return util::err(cmd + ": closed");
            if (message->kind != http::WebSocketMessage::Text) continue;
            json::Value value;
            json::Reader reader(message->data);
            if (!reader.read_value(value)) continue;
            if (value["t"] == json::Value("event")) {
                if (value["event"] == json::Value("render-stats"))
                    render_fps.push_back(value["payload"]["fps"].get_f64().value_or(0));
                continue;
            }
            if (value["t"] != json::Value("reply") || value["id"] != json::Value(id)) continue;
            if (value["ok"] == json::Value(true)) return value["value"];
            return util::err(cmd + ": " + json::to_compact(value).substr(0, 300));
        }
    }

    std::vector<double> render_fps;

private:
    std::unique_ptr<http::WebSocketClient> client_;
    std::uint64_t next_id_ = 1;
};

struct SetUpLoadPlan {
    int cores = 2;
    int first_segments = 40;
    std::chrono::milliseconds first_for{6000};  // how long the first show's set-ups are watched
    int swaps = 30;
    int swap_segments = 20;
    std::chrono::milliseconds swap_every{300};
    long iterations = kSlowTopLevelIterations;
};

struct SetUpLoadFigures {
    std::string error;  // what stopped the run, if anything
    OutputFigures setting_up;
    OutputFigures swapping;
    double render_fps_low_setting_up = 0;  // the lowest "render-stats" fps of the phase
    double render_fps_low_swapping = 0;
    std::string render_priority;  // what the studio logged about the render thread's priority
};

// The lowest of values[from, to); 0 when there is none.
inline double lowest(const std::vector<double>& values, std::size_t from, std::size_t to) {
    to = std::min(to, values.size());
    if (from >= to) return 0;
    return *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(from),
                             values.begin() + static_cast<std::ptrdiff_t>(to));
}

// Starts the studio `binary` on `plan.cores` processors with its data under `root`, plays the first
// show and then swaps in the others, and measures both phases at the receiver.
inline SetUpLoadFigures run_setup_load(const std::string& binary, const std::filesystem::path& root,
                                       const SetUpLoadPlan& plan) {
    namespace fs = std::filesystem;
    SetUpLoadFigures figures;
    fs::remove_all(root);
    fs::create_directories(root / "data");
    fs::create_directories(root / "xdg");
    ArtDmxReceiver receiver;
    if (receiver.port() == 0) {
        figures.error = "no receiver socket";
        return figures;
    }
    const std::vector<std::string> env = {"LUMAVANT_DATA_DIR=" + (root / "data").string(),
                                          "XDG_RUNTIME_DIR=" + (root / "xdg").string()};
    Child app = spawn_on_cores({binary, "--headless", "--ipc-port", "0"}, env, plan.cores);
    if (app.pid <= 0) {
        figures.error = "the studio did not start";
        return figures;
    }
    auto finish = [&] {
        ::kill(app.pid, SIGTERM);
        if (wait_for(app.pid, std::chrono::seconds(30)) != 0 && figures.error.empty())
            figures.error = "the studio did not end cleanly";
        ::close(app.out);
        std::ifstream log(root / "data" / "app.log");
        for (std::string line; std::getline(log, line);) {
            if (line.find("Thread render-loop") != std::string::npos) figures.render_priority = line;
        }
    };
    SetUpLoadIpc ipc;
    // "LUMAVANT_IPC <url> <token>"
    std::istringstream announced(read_line(app.out, std::chrono::seconds(60)).value_or(""));
    std::string tag, url, token;
    announced >> tag >> url >> token;
    const std::string prefix = "http://127.0.0.1:";
    if (tag != "LUMAVANT_IPC" || url.rfind(prefix, 0) != 0 || url.size() == prefix.size() ||
        !ipc.connect(static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size()))), token)) {
        figures.error = "no IPC bridge";
        finish();
        return figures;
    }
    auto step = [&](const std::string& cmd, json::Value args = json::Value::object()) {
        auto done = ipc.call(cmd, std::move(args));
        if (!done && figures.error.empty()) figures.error = done.error();
        return done ? *done : json::Value();
    };
    const auto receiver_port = static_cast<std::uint64_t>(receiver.port());
    json::Value device =
        step("add_device", json::Value::object({{"name", "Bar"}, {"ip", "127.0.0.1"}, {"port", receiver_port}}));
    step("add_fixture", json::Value::object({{"deviceId", device["id"]},
                                            {"universe", 0},
                                            {"name", "Strip"},
                                            {"ledType", "RGB"},
                                            {"startAddress", 1},
                                            {"ledCount", kSetUpLoadLeds},
                                            {"pixelOffset", 0}}));
    step("apply_device_config");
    const std::string first_show = slow_segments_show("first", plan.first_segments, 600000, plan.iterations);
    step("set_sequence", json::Value::object({{"sequenceJson", first_show}}));
    step("play_sequence");
    if (!figures.error.empty()) {
        finish();
        return figures;
    }
    // From the first packet of the show on.
    const auto started = SteadyClock::now();
    while (receiver.arrivals().empty() && SteadyClock::now() - started < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (receiver.arrivals().empty()) {
        figures.error = "no ArtDmx packet within 30 s of play_sequence";
        finish();
        return figures;
    }
    const SteadyClock::time_point first_from = receiver.arrivals().front();
    const SteadyClock::time_point first_to = first_from + plan.first_for;
    // Round trips meanwhile collect the "render-stats" events.
    const std::size_t first_stats = ipc.render_fps.size();
    while (SteadyClock::now() < first_to) {
        step("greet", json::Value::object({{"name", "e2e"}}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::size_t swap_stats = ipc.render_fps.size();
    const SteadyClock::time_point swap_from = SteadyClock::now();
    for (int n = 0; n < plan.swaps; ++n) {
        const auto due = swap_from + plan.swap_every * n;
        std::this_thread::sleep_until(due);
        const std::string show = slow_segments_show(fmt::format("swap{}", n), plan.swap_segments, 600000, plan.iterations);
        step("set_sequence", json::Value::object({{"sequenceJson", show}}));
    }
    std::this_thread::sleep_until(swap_from + plan.swap_every * plan.swaps);
    const SteadyClock::time_point swap_to = SteadyClock::now();
    step("greet", json::Value::object({{"name", "e2e"}}));

    const std::vector<SteadyClock::time_point> arrivals = receiver.arrivals();
    figures.setting_up = output_between(arrivals, first_from, first_to);
    figures.swapping = output_between(arrivals, swap_from, swap_to);
    // The first window of each phase began before it.
    figures.render_fps_low_setting_up = lowest(ipc.render_fps, first_stats + 1, swap_stats);
    figures.render_fps_low_swapping = lowest(ipc.render_fps, swap_stats + 1, ipc.render_fps.size());
    finish();
    return figures;
}

// The main of a whole-program bench: the studio binaries named on its command line (none: the
// build's own, beside the bench's folder) handed to `run`, inside a private network namespace when
// one can be made, since the program answers Art-Net polls on its port. The bench starts itself
// again there with `inside_marker` set.
inline int bench_main(int argc, char** argv, const char* inside_marker,
                      int (*run)(const std::vector<std::string>& studios)) {
    namespace fs = std::filesystem;
    std::vector<std::string> studios;
    for (int i = 1; i < argc; ++i) studios.push_back(fs::absolute(argv[i]).string());
    if (studios.empty()) {
        const fs::path self = fs::read_symlink("/proc/self/exe");
        studios.push_back((self.parent_path().parent_path() / "lumavant-studio").string());
    }
    if (!std::getenv(inside_marker)) {
        Child probe = spawn({"unshare", "-rn", "true"}, {}, false);
        if (probe.pid > 0 && wait_for(probe.pid, std::chrono::seconds(30)) == 0) {
            std::vector<std::string> argv_inner = {"unshare", "-rn", fs::read_symlink("/proc/self/exe").string()};
            argv_inner.insert(argv_inner.end(), studios.begin(), studios.end());
            Child inner = spawn(argv_inner, {std::string(inside_marker) + "=1"}, false);
            return inner.pid > 0 ? wait_for(inner.pid, std::chrono::seconds(1800)) : 1;
        }
    }
    return run(studios);
}

}  // namespace lumavant::e2e

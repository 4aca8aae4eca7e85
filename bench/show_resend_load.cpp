// The output of the real program while a window re-sends its show: the studio held to 2 cores (as
// `taskset` does; SHOW_RESEND_CORES picks others) plays a show of 1,000 script segments and is
// left alone, then gets the show again with set_sequence 50 times a second with only its label
// changed, then 50 times a second with new scripts for 20 of its segments each time. For each
// phase: the p50 and the lowest fps of "render-stats", and the ArtDmx packets a receiver on
// 127.0.0.1 got per second; the quiet phase of the same run is the floor the others are given as a
// ratio to. /proc/loadavg is printed with the figures: they mean little on a machine busy otherwise.
//
//   taskset -c 12-15 build/bench/show_resend_load [STUDIO...]
//
// The studio gets the first cores of the bench's own set, the bench (the window) the others. It
// runs inside a private network namespace when it can.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/e2e_setup_load.h"
#include "model/sequence.h"

namespace {

using namespace lumavant;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kInsideMarker = "LUMAVANT_SHOW_RESEND_BENCH_INSIDE";
constexpr int kSegments = 1000;
constexpr int kNewScriptsPerSend = 20;
constexpr auto kPhase = std::chrono::seconds(8);
constexpr auto kSendEvery = std::chrono::milliseconds(20);

std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string text;
    std::getline(in, text);
    return text;
}

// The show with `label`; the first `fresh` segments (counted from `first_fresh`) get a script of
// their own for `round`, the others keep theirs.
std::string show(const std::string& label, int round, int first_fresh, int fresh) {
    model::Sequence sequence;
    sequence.id = "resend";
    sequence.label = label;
    sequence.duration_ms = 600000;
    for (int k = 0; k < kSegments; ++k) {
        model::SequenceSegment segment;
        segment.id = fmt::format("seg-{}", k);
        segment.label = fmt::format("Skript {}", k);
        segment.effect_definition.id = segment.id;
        const bool renewed = fresh > 0 && ((k - first_fresh + kSegments) % kSegments) < fresh;
        segment.effect_definition.computation = model::ComputationModel::lua(
            fmt::format("-- {} {}\nfunction render() set_led_rgb({}, 0, 0, 0.5 + 0.5 * math.sin(time)) end",
                        segment.id, renewed ? round : -1, k % e2e::kSetUpLoadLeds));
        segment.start_ms = static_cast<std::uint64_t>(k) * 500;
        segment.end_ms = segment.start_ms + 2000;
        segment.blend_mode = model::BlendMode::Additive;
        segment.color = "#0000ff";
        sequence.segments.push_back(std::move(segment));
    }
    return model::write_sequence_pretty(sequence);
}

struct Phase {
    int sends = 0;
    double p50 = 0;
    double low = 0;
    double packets_per_s = 0;
};

Phase figures_of(std::vector<double> fps, const std::vector<Clock::time_point>& arrivals, Clock::time_point from,
                 Clock::time_point to) {
    Phase phase;
    if (fps.size() > 1) fps.erase(fps.begin());  // its window began before the phase
    if (!fps.empty()) {
        std::sort(fps.begin(), fps.end());
        phase.p50 = fps[fps.size() / 2];
        phase.low = fps.front();
    }
    phase.packets_per_s = e2e::output_between(arrivals, from, to).fps;
    return phase;
}

int run_one(const std::string& studio, int cores) {
    const fs::path root = fs::temp_directory_path() / ("lv-resend-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data");
    fs::create_directories(root / "xdg");
    e2e::ArtDmxReceiver receiver;
    if (receiver.port() == 0) return 1;
    e2e::Child app = e2e::spawn_on_cores({studio, "--headless", "--ipc-port", "0"},
                                         {"LUMAVANT_DATA_DIR=" + (root / "data").string(),
                                          "XDG_RUNTIME_DIR=" + (root / "xdg").string()},
                                         cores);
    if (app.pid <= 0) return 1;
    // The bench itself keeps off the studio's cores when it was given more, as a window in its own
    // process would.
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof(mine), &mine) == 0) {
        cpu_set_t rest = mine;
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
            if (!CPU_ISSET(cpu, &mine)) continue;
            CPU_CLR(cpu, &rest);
            ++taken;
        }
        if (CPU_COUNT(&rest) > 0) ::sched_setaffinity(0, sizeof(rest), &rest);
    }
    std::istringstream announced(e2e::read_line(app.out, std::chrono::seconds(60)).value_or(""));
    std::string tag, url, token;
    announced >> tag >> url >> token;
    const std::string prefix = "http://127.0.0.1:";
    e2e::SetUpLoadIpc ipc;
    std::string error;
    if (tag != "LUMAVANT_IPC" || url.rfind(prefix, 0) != 0 ||
        !ipc.connect(static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size()))), token))
        error = "no IPC bridge";
    auto step = [&](const std::string& cmd, json::Value args = json::Value::object()) {
        if (!error.empty()) return json::Value();
        auto done = ipc.call(cmd, std::move(args));
        if (!done) error = done.error();
        return done ? *done : json::Value();
    };
    json::Value device = step("add_device", json::Value::object({{"name", "Bar"},
                                                                 {"ip", "127.0.0.1"},
                                                                 {"port", static_cast<std::uint64_t>(receiver.port())}}));
    step("add_fixture", json::Value::object({{"deviceId", device["id"]}, {"universe", 0}, {"name", "Strip"},
                                            {"ledType", "RGB"}, {"startAddress", 1},
                                            {"ledCount", e2e::kSetUpLoadLeds}, {"pixelOffset", 0}}));
    step("apply_device_config");
    step("set_sequence", json::Value::object({{"sequenceJson", show("Show", 0, 0, 0)}}));
    step("play_sequence");
    std::uint64_t revision = 1;  // the show's load; each taken send adds one

    // Each phase: sends (or round trips that only collect the events) every kSendEvery.
    auto phase = [&](auto&& make) {
        const std::size_t first = ipc.render_fps.size();
        const auto from = Clock::now();
        int sends = 0;
        for (int n = 0; Clock::now() < from + kPhase; ++n) {
            std::this_thread::sleep_until(from + kSendEvery * n);
            std::optional<std::string> text = make(n);
            if (!text) {
                step("greet", json::Value::object({{"name", "bench"}}));
                continue;
            }
            // As a page sends: on the revision it stands at, under its origin; the answer comes
            // once the render loop took it, and the next send waits for it.
            step("set_sequence", json::Value::object({{"sequenceJson", *text}, {"baseRevision", revision},
                                                      {"origin", "bench-page"}}));
            ++sends;
            ++revision;
        }
        const auto to = Clock::now();
        step("greet", json::Value::object({{"name", "bench"}}));
        std::vector<double> fps(ipc.render_fps.begin() + static_cast<std::ptrdiff_t>(first), ipc.render_fps.end());
        Phase figures = figures_of(std::move(fps), receiver.arrivals(), from, to);
        figures.sends = sends;
        return figures;
    };
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the set-ups of the first show
    const std::string load = loadavg();
    Phase quiet = phase([](int) -> std::optional<std::string> { return std::nullopt; });
    // The texts are made before each phase, so that the bench's own work stays out of it.
    std::vector<std::string> labelled, scripted;
    for (int n = 0; n < 100; ++n) labelled.push_back(show(fmt::format("Show {}", n), 0, 0, 0));
    Phase labels = phase([&](int n) -> std::optional<std::string> { return labelled[static_cast<std::size_t>(n) % 100]; });
    for (int n = 0; n < 100; ++n) scripted.push_back(show("Show", n + 1, n * kNewScriptsPerSend, kNewScriptsPerSend));
    Phase scripts = phase([&](int n) -> std::optional<std::string> { return scripted[static_cast<std::size_t>(n) % 100]; });

    ::kill(app.pid, SIGTERM);
    (void)e2e::wait_for(app.pid, std::chrono::seconds(30));
    ::close(app.out);
    fs::remove_all(root);
    if (!error.empty()) {
        std::printf("%-40s %5d | %s\n", studio.c_str(), cores, error.c_str());
        return 1;
    }
    auto ratio = [&](double v) { return quiet.p50 > 0 ? v / quiet.p50 : 0; };
    std::printf("%-40s %5d | quiet %5.1f (low %5.1f, %5.1f pkt/s) | labels %5.1f = %.3f (low %5.1f, %5.1f pkt/s, %d sends) | "
                "scripts %5.1f = %.3f (low %5.1f, %5.1f pkt/s, %d sends) | %s\n",
                studio.c_str(), cores, quiet.p50, quiet.low, quiet.packets_per_s, labels.p50, ratio(labels.p50),
                labels.low, labels.packets_per_s, labels.sends, scripts.p50, ratio(scripts.p50), scripts.low,
                scripts.packets_per_s, scripts.sends, load.c_str());
    std::fflush(stdout);
    return 0;
}

int run(const std::vector<std::string>& studios) {
    if (std::getenv(kInsideMarker)) {
        e2e::Child lo = e2e::spawn({"ip", "link", "set", "lo", "up"}, {}, false);
        if (e2e::wait_for(lo.pid, std::chrono::seconds(30)) != 0) return 1;
    }
    const char* wanted = std::getenv("SHOW_RESEND_CORES");
    const int cores = wanted && *wanted ? std::atoi(wanted) : 2;
    std::printf("a show of %d script segments re-sent every %lld ms for %lld s per phase, render-stats fps p50 "
                "(ratio to quiet)%s\n",
                kSegments, static_cast<long long>(kSendEvery.count()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kPhase).count()),
                std::getenv(kInsideMarker) ? "; private network" : "");
    int failed = 0;
    for (const std::string& studio : studios) failed += run_one(studio, cores);
    std::printf("loadavg after: %s\n", loadavg().c_str());
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> studios;
    for (int i = 1; i < argc; ++i) studios.push_back(fs::absolute(argv[i]).string());
    if (studios.empty()) {
        const fs::path self = fs::read_symlink("/proc/self/exe");
        studios.push_back((self.parent_path().parent_path() / "lumavant-studio").string());
    }
    if (!std::getenv(kInsideMarker)) {
        // The program answers Art-Net polls on its port: keep it off the machine's network.
        e2e::Child probe = e2e::spawn({"unshare", "-rn", "true"}, {}, false);
        if (probe.pid > 0 && e2e::wait_for(probe.pid, std::chrono::seconds(30)) == 0) {
            std::vector<std::string> argv_inner = {"unshare", "-rn", fs::read_symlink("/proc/self/exe").string()};
            argv_inner.insert(argv_inner.end(), studios.begin(), studios.end());
            e2e::Child inner = e2e::spawn(argv_inner, {std::string(kInsideMarker) + "=1"}, false);
            return inner.pid > 0 ? e2e::wait_for(inner.pid, std::chrono::seconds(1800)) : 1;
        }
    }
    return run(studios);
}

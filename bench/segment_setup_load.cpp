// The output of the real program while script segments are set up: the studio held to 2, 3 and 4
// cores (as `taskset` does) plays a 600-s show of 40 script segments whose top level keeps a core
// busy about 300 ms, all active from 0, for 6 s; then 30 shows of 20 such segments are swapped in
// with set_sequence, 300 ms apart. For each phase: the ArtDmx packets a receiver on 127.0.0.1 got
// per second, the longest time without one, and the lowest fps of "render-stats" (target: at
// least 55 fps and no gap over 50 ms on 2 to 4 cores). /proc/loadavg is printed before each run:
// the figures mean little on a machine that is busy otherwise.
//
//   build/bench/segment_setup_load [STUDIO...]      (runs inside a private network namespace when it can)
//
// Each STUDIO is a lumavant-studio binary (default: the one of this build), so that one built from
// an older commit can be measured beside it in the same run. SEGMENT_SETUP_CORES picks the core
// counts (default "2,3,4"), SEGMENT_SETUP_ITERATIONS the additions of each top level.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/e2e_setup_load.h"
#include "effects/registry.h"
#include "engine/segment_setup.h"
#include "model/sequence.h"

namespace {

using namespace lumavant;
namespace fs = std::filesystem;

constexpr const char* kInsideMarker = "LUMAVANT_SEGMENT_SETUP_BENCH_INSIDE";

std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string text;
    std::getline(in, text);
    return text;
}

// What one of the show's top levels takes here, on this program's thread (no core count held).
double top_level_ms(long iterations) {
    auto show = model::parse_sequence_json(e2e::slow_segments_show("probe", 1, 1000, iterations));
    if (!show || show->segments.empty()) return 0;
    const effects::EffectRegistry registry;
    const auto began = std::chrono::steady_clock::now();
    auto made = engine::make_segment_effect(registry, show->segments.front().effect_definition);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    return made ? ms : 0;
}

std::vector<int> core_counts() {
    const char* wanted = std::getenv("SEGMENT_SETUP_CORES");
    std::stringstream list(wanted && *wanted ? wanted : "2,3,4");
    std::vector<int> counts;
    for (std::string item; std::getline(list, item, ',');) {
        if (!item.empty()) counts.push_back(std::atoi(item.c_str()));
    }
    return counts;
}

int run(const std::vector<std::string>& studios) {
    if (std::getenv(kInsideMarker)) {
        e2e::Child lo = e2e::spawn({"ip", "link", "set", "lo", "up"}, {}, false);
        if (e2e::wait_for(lo.pid, std::chrono::seconds(30)) != 0) return 1;
    }
    e2e::SetUpLoadPlan plan;
    if (const char* iterations = std::getenv("SEGMENT_SETUP_ITERATIONS")) plan.iterations = std::atol(iterations);
    std::printf("segment set-ups: %d segments for %.0f s, then %d shows of %d, %lld ms apart; %ld additions each "
                "(one set-up took %.0f ms here)%s\n",
                plan.first_segments, static_cast<double>(plan.first_for.count()) / 1000.0, plan.swaps,
                plan.swap_segments, static_cast<long long>(plan.swap_every.count()), plan.iterations,
                top_level_ms(plan.iterations), std::getenv(kInsideMarker) ? "; private network" : "");
    std::printf("%-40s %5s | %-28s | %-28s | %s\n", "studio", "cores", "setting up: fps gap(ms) stats",
                "swapping: fps gap(ms) stats", "loadavg before");
    int failed = 0;
    for (const std::string& studio : studios) {
        for (int cores : core_counts()) {
            plan.cores = cores;
            const std::string load = loadavg();
            const fs::path root = fs::temp_directory_path() / ("lv-setup-bench-" + std::to_string(::getpid()));
            e2e::SetUpLoadFigures figures = e2e::run_setup_load(studio, root, plan);
            fs::remove_all(root);
            if (!figures.error.empty()) {
                std::printf("%-40s %5d | %s\n", studio.c_str(), cores, figures.error.c_str());
                ++failed;
                continue;
            }
            std::printf("%-40s %5d | %6.1f %8.0f %8.1f     | %6.1f %8.0f %8.1f     | %s\n", studio.c_str(), cores,
                        figures.setting_up.fps, figures.setting_up.longest_gap_ms, figures.render_fps_low_setting_up,
                        figures.swapping.fps, figures.swapping.longest_gap_ms, figures.render_fps_low_swapping,
                        load.c_str());
            if (!figures.render_priority.empty()) std::printf("    %s\n", figures.render_priority.c_str());
            std::fflush(stdout);
        }
    }
    std::printf("loadavg after: %s\n", loadavg().c_str());
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return e2e::bench_main(argc, argv, kInsideMarker, run); }

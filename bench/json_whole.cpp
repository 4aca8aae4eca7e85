// One open-and-save of a device list as a whole process, the way a user meets it: reads the file as
// typed records (model::Device) with json::parse_file, which hands the file's pages back as it
// passes them, saves the list compact and then indented, and exits.
// bench/json_peer.sh runs it beside serde_json's program of the same work (bench/json_peer/) and
// compares their wall time, CPU time and peak memory.
//
//   json_whole DOC.json OUT_DIR
//       writes OUT_DIR/compact.json and OUT_DIR/indented.json, each saved atomically as the studio
//       saves a project (json::write_file: temporary file, chunks, fsync, rename)
//   json_whole --writes N [--string] DOC.json OUT_DIR
//       the same, N rounds of both saves, printing the MB/s of every write, so that the first write of
//       the process stands beside the later ones; with --string each text is made as a string
//       (json::to_compact / to_pretty, what replies and the saved lists use) and then saved with
//       util::write_file_atomic.
//   json_whole --stages DOC.json OUT_DIR
//       the whole process, printing the CPU time so far and the resident and the peak memory (VmRSS,
//       VmHWM) after each stage
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/file.h"
#include "json/json.h"
#include "model/device.h"
#include "util/fs.h"

using namespace lumavant;

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "json_whole: %s\n", what.c_str());
    std::exit(1);
}

// Saves `devices` in `style` at `path`; gives the bytes written.
std::size_t save(const std::filesystem::path& path, json::Style style, const std::vector<model::Device>& devices,
                 bool through_string) {
    if (through_string) {
        std::string text = style == json::Style::Compact ? model::write_device_list_compact(devices)
                                                         : model::write_device_list_pretty(devices);
        if (auto s = util::write_file_atomic(path, text); !s) fail(s.error());
        return text.size();
    }
    if (auto s = json::write_file(path, style, [&](json::Writer& w) { json::write(w, devices); }); !s) fail(s.error());
    return static_cast<std::size_t>(std::filesystem::file_size(path));
}

// "VmRSS=... VmHWM=..." of this process, in KiB.
std::string memory() {
    std::ifstream status("/proc/self/status");
    std::string line, out;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0 || line.rfind("VmHWM:", 0) == 0) {
            out += line.substr(0, 5) + "=" + std::to_string(std::atol(line.c_str() + 6)) + " ";
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 0;
    bool through_string = false;
    bool stages = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--writes") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--stages") == 0) {
            stages = true;
        } else if (std::strcmp(argv[i], "--string") == 0) {
            through_string = true;
        } else {
            paths.emplace_back(argv[i]);
        }
    }
    if (paths.size() != 2) {
        std::fprintf(stderr, "usage: json_whole [--writes N [--string]] DOC.json OUT_DIR\n");
        return 2;
    }
    auto stage = [&](const char* name) {
        if (!stages) return;
        timespec cpu{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        std::printf("%-10s cpu_ms=%.1f %s\n", name, static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6,
                    memory().c_str());
    };
    stage("start");
    auto devices = json::parse_file<std::vector<model::Device>>(paths[0]);
    if (!devices) fail(devices.error());
    stage("parsed");
    const std::filesystem::path out = paths[1];
    if (rounds == 0) {
        save(out / "compact.json", json::Style::Compact, *devices, through_string);
        stage("compact");
        save(out / "indented.json", json::Style::Indented, *devices, through_string);
        stage("indented");
        return 0;
    }
    for (int round = 1; round <= rounds; ++round) {
        for (json::Style style : {json::Style::Compact, json::Style::Indented}) {
            const bool compact = style == json::Style::Compact;
            auto t0 = std::chrono::steady_clock::now();
            std::size_t bytes = save(out / (compact ? "compact.json" : "indented.json"), style, *devices, through_string);
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("ours write_%s %d bytes=%zu ms=%.3f mbps=%.1f\n", compact ? "compact" : "pretty", round, bytes,
                        s * 1e3, static_cast<double>(bytes) / 1e6 / s);
        }
    }
    return 0;
}

// The show-file exports on a long show: a 60 s sequence of the built-in "regenbogen" at 40 frames
// per second on one device of 10,000 RGB LEDs (2,400 frames of 30,000 bytes, 72 MB; 59 DMX
// universes from universe 0), exported to WLED, TPM2 serial, TPM2.net, the Art-Net stream recording
// and scn through the export commands' own code, each in a child process of
// its own so its peak memory can be read. Reported per export: seconds, real-time factor, MB/s of
// file written, peak memory above the child's start against the frames it must hold, and the
// seconds of a floor measured in the same run: writing the same bytes to a file of the same folder
// with plain write(2) calls of 1 MiB and one fsync (an export must at least put its bytes on the
// disk, and large plain writes of bytes already in memory are the cheapest way to do that).
//
//   export_bench                 # three runs of each, 60 s at 40 fps, 10,000 LEDs
//   export_bench --runs 1 --seconds 10 --leds 2000
//
// Not a test: the figures depend on the machine. The aim is at most 3 s per export (20× real time)
// and peak memory at most the frames + 10 %.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "commands/export_commands.h"
#include "effects/registry.h"
#include "model/sequence.h"

namespace {

using namespace lumavant;
namespace fs = std::filesystem;

struct Options {
    int runs = 3;
    std::uint64_t seconds = 60;
    std::uint64_t leds = 10'000;
    std::uint32_t fps = 40;
};

// What a child reports through its pipe.
struct Outcome {
    double seconds = 0;
    std::uint64_t file_size = 0;
    std::uint64_t frame_count = 0;
    long peak_kib = 0;   // the child's peak resident set
    long start_kib = 0;  // its resident set just before the export
    char error[256] = {};
};

long resident_peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string sequence_json(std::uint64_t seconds) {
    model::Sequence sequence;
    sequence.id = "bench";
    sequence.label = "Bench";
    sequence.duration_ms = seconds * 1000;
    model::SequenceSegment segment;
    segment.id = "rainbow";
    segment.label = "Rainbow";
    segment.end_ms = sequence.duration_ms;
    segment.effect_definition.computation = model::ComputationModel::built_in("regenbogen");
    sequence.segments.push_back(std::move(segment));
    return model::write_sequence_pretty(sequence);
}

std::shared_ptr<state::SharedAppState> studio_state(std::uint64_t leds) {
    state::AppState state;
    effects::register_builtin_effects(state.effect_registry);
    model::Device device;
    device.id = "dev";
    device.name = "Bench";
    device.protocol = model::DeviceProtocol::Tpm2;
    model::LedFixture fixture;
    fixture.id = "strip";
    fixture.name = "Strip";
    fixture.led_count = leds;
    device.fixtures.push_back(fixture);
    state.devices.push_back(std::move(device));
    return state::new_app_state(std::move(state));
}

// Runs `body` in a child and returns what it reported.
template <class Body>
Outcome in_child(Body body) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(2);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Outcome outcome = body();
        ssize_t ignored = ::write(fds[1], &outcome, sizeof outcome);
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    Outcome outcome{};
    if (::read(fds[0], &outcome, sizeof outcome) != static_cast<ssize_t>(sizeof outcome)) {
        std::snprintf(outcome.error, sizeof outcome.error, "child reported nothing");
    }
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return outcome;
}

Outcome run_export(const Options& options, const std::string& kind, const fs::path& path) {
    return in_child([&] {
        Outcome outcome;
        auto state = studio_state(options.leds);
        const std::string sequence = sequence_json(options.seconds);
        outcome.start_kib = resident_peak_kib();
        auto start = std::chrono::steady_clock::now();
        auto report = [&](const auto& result) {
            if (result) {
                outcome.file_size = result->file_size;
                outcome.frame_count = result->frame_count;
            } else {
                std::snprintf(outcome.error, sizeof outcome.error, "%s", result.error().c_str());
            }
        };
        if (kind == "wled") {
            report(commands::export_wled(*state, sequence, path, options.fps, "dev"));
        } else if (kind == "artnet") {
            report(commands::export_artnet_stream(*state, sequence, path, options.fps));
        } else if (kind == "scn") {
            report(commands::export_scn(*state, sequence, path, options.fps, "dev"));
        } else {
            report(commands::export_tpm2(*state, sequence, path, options.fps, "dev", kind == "tpm2-net" ? "net" : "serial"));
        }
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        outcome.peak_kib = resident_peak_kib();
        return outcome;
    });
}

// The floor: the same number of bytes written with plain 1 MiB writes and one fsync.
double write_floor(const fs::path& path, std::uint64_t bytes) {
    std::vector<char> chunk(1 << 20, 'x');
    auto start = std::chrono::steady_clock::now();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    std::uint64_t done = 0;
    while (done < bytes) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), bytes - done));
        ssize_t wrote = ::write(fd, chunk.data(), n);
        if (wrote <= 0) break;
        done += static_cast<std::uint64_t>(wrote);
    }
    ::fsync(fd);
    ::close(fd);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove(path);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        std::uint64_t value = std::strtoull(argv[i + 1], nullptr, 10);
        if (flag == "--runs") options.runs = static_cast<int>(value);
        else if (flag == "--seconds") options.seconds = value;
        else if (flag == "--leds") options.leds = value;
        else if (flag == "--fps") options.fps = static_cast<std::uint32_t>(value);
    }
    char pattern[] = "/tmp/lumavant-export-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    const double frames_mb = static_cast<double>(options.seconds * options.fps * options.leds * 3) / 1e6;
    std::printf("export_bench: %llu s at %u fps on %llu RGB LEDs; the frames hold %.1f MB\n",
                static_cast<unsigned long long>(options.seconds), options.fps,
                static_cast<unsigned long long>(options.leds), frames_mb);
    std::printf("%-9s %4s %8s %8s %9s %9s %10s %8s %10s\n", "export", "run", "seconds", "x real", "MB/s", "floor s",
                "x floor", "peak MB", "x frames");
    int failures = 0;
    for (int run = 1; run <= options.runs; ++run) {
        for (const std::string kind : {"wled", "tpm2", "tpm2-net", "artnet", "scn"}) {
            const fs::path path = dir / ("show." + kind);
            Outcome outcome = run_export(options, kind, path);
            if (outcome.error[0] != '\0') {
                std::printf("%-9s %4d failed: %s\n", kind.c_str(), run, outcome.error);
                ++failures;
                continue;
            }
            const double floor = write_floor(dir / "floor.bin", outcome.file_size);
            const double peak_mb = static_cast<double>(outcome.peak_kib - outcome.start_kib) * 1024.0 / 1e6;
            std::printf("%-9s %4d %8.3f %8.1f %9.1f %9.3f %10.1f %8.1f %10.3f\n", kind.c_str(), run, outcome.seconds,
                        static_cast<double>(options.seconds) / outcome.seconds,
                        static_cast<double>(outcome.file_size) / 1e6 / outcome.seconds, floor,
                        floor > 0 ? outcome.seconds / floor : 0.0, peak_mb, peak_mb / frames_mb);
            fs::remove(path);
        }
    }
    fs::remove_all(dir);
    return failures == 0 ? 0 : 1;
}

// The save path of the save_project command on a large project: 10,000 fixtures (1,250 devices of 8)
// with a position and a canvas placement for each. The user interface sends the project as compact
// JSON text; model::save_project_file reads it as a project, writes it indented and replaces the
// file atomically (temporary file in chunks, fsync, rename) - what the command does after taking
// its arguments.
//
//   BM_SaveProject        the whole save path, MB/s of the saved (indented) text
//   BM_SaveProjectWrite   the same save from the ProjectFile already read (the writing half)
//   BM_SaveProjectThroughString  the save path made of whole strings: read, to_pretty into one string,
//                         util::write_file_atomic of it (how projects were saved before the writers
//                         wrote through to the file)
//   BM_SaveFloor          util::write_file_atomic of the finished text: the file system's part alone
//                         (write, fsync, rename), the floor under both; nothing plainer saves a file
//
// The folder is $LUMAVANT_SAVE_DIR when set (a disk folder: the fsync then costs what it costs a
// user), else the system's temporary folder. "first_ms" is the first save of the process, made
// before the benchmark warms anything up: a save comes once, and the first one must not cost more
// than the rest.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "json/json.h"
#include "model/project.h"
#include "util/fs.h"

using namespace lumavant;

namespace {

constexpr std::size_t kDevices = 1250;
constexpr std::size_t kFixturesPerDevice = 8;

model::ProjectFile make_project() {
    model::ProjectFile p;
    p.metadata = {"Grosse Buehne", "2026-01-01T10:00:00Z", "2026-01-02T10:00:00Z", "0.1.0"};
    const model::LedType types[] = {model::LedType::RGB, model::LedType::RGBW, model::LedType::RGBCCT};
    model::CanvasConfig canvas;
    canvas.breite = 400;
    canvas.hoehe = 300;
    std::uint64_t offset = 0;
    for (std::size_t d = 0; d < kDevices; ++d) {
        model::Device device;
        device.id = fmt::format("00000000-0000-4000-8000-{:012x}", d);
        device.name = fmt::format("Controller {}", d);
        device.protocol = d % 2 ? model::DeviceProtocol::Sacn : model::DeviceProtocol::ArtNet;
        device.connection = {fmt::format("10.0.{}.{}", d / 256, d % 256), 6454};
        device.status = model::DeviceStatus::disconnected();
        for (std::size_t f = 0; f < kFixturesPerDevice; ++f) {
            model::LedFixture fx;
            fx.id = fmt::format("10000000-0000-4000-8000-{:012x}", d * kFixturesPerDevice + f);
            fx.name = fmt::format("Strip {}.{}", d, f);
            fx.led_type = types[f % 3];
            fx.start_address = static_cast<std::uint16_t>(1 + (f * 90) % 510);
            fx.universe = static_cast<std::uint16_t>((d * kFixturesPerDevice + f) / 3);
            fx.led_count = 150 + f * 5;
            fx.pixel_offset = offset;
            offset += fx.led_count;
            if (f % 2) fx.color_order = {1, 0, 2};
            p.led_layout.fixture_positionen[fx.id] = {static_cast<double>(f) * 12.5, static_cast<double>(d) * 0.75};
            canvas.platzierungen[fx.id] = {static_cast<std::int32_t>(f * 40), static_cast<std::int32_t>(d % 300),
                                           static_cast<std::uint16_t>(f % 4 * 90)};
            device.fixtures.push_back(std::move(fx));
        }
        p.devices.push_back(std::move(device));
    }
    p.led_layout.canvas = std::move(canvas);
    return p;
}

double thread_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Fixture {
    model::ProjectFile project = make_project();
    std::string sent = json::to_compact(project);                   // what the user interface sends
    std::string saved;  // what lands in the file
    std::filesystem::path path;
    double first_ms = 0;
    double first_read_cpu_ms = 0;
    double first_write_cpu_ms = 0;

    Fixture() {
        const char* dir = std::getenv("LUMAVANT_SAVE_DIR");
        path = std::filesystem::path(dir ? dir : std::filesystem::temp_directory_path().c_str()) /
               fmt::format("save-bench-{}.lumavant", ::getpid());
        // The first save, in its two halves (what save_project_file(path, text) does), timed in
        // wall time and in CPU time of this thread (a loaded machine stretches the wall time).
        auto t0 = std::chrono::steady_clock::now();
        double c0 = thread_cpu_ms();
        auto first = model::parse_project_file(sent);
        double c1 = thread_cpu_ms();
        if (!first || !model::save_project_file(path, *first)) std::abort();
        double c2 = thread_cpu_ms();
        first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        first_read_cpu_ms = c1 - c0;
        first_write_cpu_ms = c2 - c1;
        saved = model::write_project_file_pretty(*first);
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void report(benchmark::State& state) {
    const Fixture& f = fixture();
    const double bytes = static_cast<double>(f.saved.size()) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["file_MB"] = static_cast<double>(f.saved.size()) / 1e6;
    state.counters["first_ms"] = f.first_ms;
    state.counters["first_read_cpu_ms"] = f.first_read_cpu_ms;
    state.counters["first_write_cpu_ms"] = f.first_write_cpu_ms;
}

void BM_SaveProject(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        if (auto s = model::save_project_file(f.path, f.sent); !s) state.SkipWithError(s.error().c_str());
    }
    report(state);
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveProjectWrite(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        if (auto s = model::save_project_file(f.path, f.project); !s) state.SkipWithError(s.error().c_str());
    }
    report(state);
}
BENCHMARK(BM_SaveProjectWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveProjectThroughString(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto project = model::parse_project_file(f.sent);
        if (!project) state.SkipWithError(project.error().c_str());
        const std::string text = model::write_project_file_pretty(*project);
        if (auto s = util::write_file_atomic(f.path, text); !s) state.SkipWithError(s.error().c_str());
    }
    report(state);
}
BENCHMARK(BM_SaveProjectThroughString)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveFloor(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        if (auto s = util::write_file_atomic(f.path, f.saved); !s) state.SkipWithError(s.error().c_str());
    }
    report(state);
}
BENCHMARK(BM_SaveFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

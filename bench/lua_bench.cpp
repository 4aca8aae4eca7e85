// Frame cost of script effects: a 1D rainbow (one set_led_hsv per LED) and a 2D plasma (plane
// positions, nine trigonometric calls and one set_led_hsv per LED), each serial and parallel.
//
//   build/lua_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effects/lua/lua_effect.h"
#include "effects/render_context.h"
#include "model/color.h"
#include "model/effect_definition.h"

namespace {

using namespace lumavant;

// The loop covers led_start up to led_end - 1, because a Lua for includes its upper bound, and not
// 0 to led_count, so the same text serves serial and parallel runs. The hue is in degrees: with
// 170 LEDs at time 1, LED 85 gets 85 / 170 * 360 + 60 = 240.
const char* kRainbow = R"(
function render()
  local n, t = led_count, time
  for i = led_start, led_end - 1 do
    set_led_hsv(i, i / n * 360 + t * 60, 1, 1)
  end
end)";

// Nine terms, each between -1 and 1, keep v within -9 to 9, so v * 40 spans -360 to 360 degrees
// before the time shift.
const char* kPlasma = R"(
function render()
  local t = time
  for i = led_start, led_end - 1 do
    local x, y = pos_x(i), pos_y(i)
    local v = sin(x * 10 + t) + sin(y * 10 + t) + sin((x + y) * 10 + t)
      + sin(sqrt(x * x + y * y) * 10 - t) + cos(x * 7 - t) + cos(y * 7 + t)
      + sin(x * 3 + y * 5 + t) + cos(x * 5 - y * 3 - t) + sin((x - y) * 4 + t)
    set_led_hsv(i, v * 40 + t * 30, 1, 1)
  end
end)";

// The fixed cost of a frame: globals, the call of render, and for parallel frames the pieces.
const char* kEmpty = "function render() end";

// n LEDs on a near-square plane, row by row.
effects::RenderContext plane_context(std::size_t n) {
    // Both sides round up so that every LED has a cell: 170 LEDs give width 14 and height (170 +
    // 13) / 14 = 13, with two LEDs in the last row. n must be at least 1, since width is a
    // divisor.
    const auto width = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    const std::size_t height = (n + width - 1) / width;
    auto run = std::make_shared<std::vector<float>>(n);
    // Column and row are scaled to 0..1: at width 14 and height 13, LED 15 sits at (1/13, 1/12).
    // The divisor is held at 1 or more, so a single row or column gives 0 and not 0/0.
    auto plane = std::make_shared<std::vector<effects::PlanePoint>>(n);
    for (std::size_t i = 0; i < n; ++i) {
        (*run)[i] = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
        (*plane)[i] = {static_cast<float>(i % width) / static_cast<float>(std::max<std::size_t>(width - 1, 1)),
                       static_cast<float>(i / width) / static_cast<float>(std::max<std::size_t>(height - 1, 1))};
    }
    effects::RenderContext context;
    context.positions = run;
    context.positions_2d = plane;
    context.led_count = n;
    context.matrix_breite = width;
    context.matrix_hoehe = height;
    return context;
}

// Effect, context and output are built once before the loop, so the timing covers the render calls
// and not the script's setup.
void run_script(benchmark::State& bench, const char* body, bool parallel) {
    const auto n = static_cast<std::size_t>(bench.range(0));
    model::EffectDefinition definition;
    definition.id = "bench";
    // The switch goes in front of the body as a line of its own, leaving the script otherwise
    // identical in both modes.
    definition.computation = model::ComputationModel::lua(std::string(parallel ? "parallel = true\n" : "") + body);
    auto made = effects::lua::make_lua_effect(std::move(definition));
    if (!made) {
        bench.SkipWithError(made.error().c_str());
        return;
    }
    effects::EffectInstance& effect = **made;
    effects::RenderContext context = plane_context(n);
    std::vector<model::LinRgba> output(n);
    const model::ParameterMap parameters;
    std::uint64_t frame = 0;
    for (auto _ : bench) {
        context.frame = frame;
        // Time follows the frame number, not the clock: frame 60 is always second 1.0, however
        // fast the machine renders.
        context.time = static_cast<double>(frame) / 60.0;
        ++frame;
        effect.render(context, parameters, output);
        benchmark::DoNotOptimize(output.data());
    }
    // Render's result is not looked at in the loop, so a script error is collected here and marks
    // the run as failed.
    if (auto error = effect.take_error()) bench.SkipWithError(error->c_str());
    // One item is one LED, so the reported rate is LEDs per second.
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * n));
}

void BM_RainbowSerial(benchmark::State& bench) { run_script(bench, kRainbow, false); }
void BM_RainbowParallel(benchmark::State& bench) { run_script(bench, kRainbow, true); }
void BM_PlasmaSerial(benchmark::State& bench) { run_script(bench, kPlasma, false); }
void BM_PlasmaParallel(benchmark::State& bench) { run_script(bench, kPlasma, true); }

void BM_EmptySerial(benchmark::State& bench) { run_script(bench, kEmpty, false); }
void BM_EmptyParallel(benchmark::State& bench) { run_script(bench, kEmpty, true); }

void led_counts(benchmark::internal::Benchmark* b) {
    for (int n : {170, 1024, 4096, 16384, 65536}) b->Arg(n);
    // Wall time is used because the main thread's CPU time would leave out work done on other
    // threads.
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_RainbowSerial)->Apply(led_counts);
BENCHMARK(BM_RainbowParallel)->Apply(led_counts);
BENCHMARK(BM_PlasmaSerial)->Apply(led_counts);
BENCHMARK(BM_PlasmaParallel)->Apply(led_counts);
// One size is enough here, as the empty script loops over no LEDs.
BENCHMARK(BM_EmptySerial)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EmptyParallel)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

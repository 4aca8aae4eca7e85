// Render time of each built-in effect per LED, on outputs of 1,024, 16,384 and 131,072 LEDs.
// Every context carries run positions and the plane positions of a matrix, so strip and matrix
// effects both read real positions; the audio levels are live so that the audio effect draws all bands.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effects/catalogue.h"
#include "effects/effect.h"
#include "effects/registry.h"
#include "effects/render_context.h"
#include "model/color.h"

namespace {

using namespace lumavant;

struct Shape {
    std::size_t width, height;
};

effects::RenderContext matrix_context(Shape shape) {
    const std::size_t n = shape.width * shape.height;
    auto run = std::make_shared<std::vector<float>>(n);
    auto plane = std::make_shared<std::vector<effects::PlanePoint>>(n);
    for (std::size_t i = 0; i < n; ++i) {
        (*run)[i] = static_cast<float>(i) / static_cast<float>(n - 1);
        const std::size_t x = i % shape.width, y = i / shape.width;
        (*plane)[i] = {static_cast<float>(x) / static_cast<float>(shape.width - 1),
                       static_cast<float>(y) / static_cast<float>(shape.height - 1)};
    }
    effects::RenderContext context;
    context.positions = std::move(run);
    context.positions_2d = std::move(plane);
    context.led_count = n;
    context.matrix_breite = shape.width;
    context.matrix_hoehe = shape.height;
    context.delta = 1.0 / 60.0;
    context.audio = effects::AudioLevels{0.15f, 0.12f, 0.09f, 0.3f, {}, false};
    return context;
}

void render_effect(benchmark::State& state, effects::EffectFactory factory, Shape shape) {
    const std::unique_ptr<effects::Effect> effect = factory();
    effects::RenderContext context = matrix_context(shape);
    std::vector<model::LinRgba> output(context.led_count);
    const model::ParameterMap parameters;
    std::uint64_t frame = 0;
    for (auto _ : state) {
        // Frames a sixtieth apart within the first second, where the drops effect has drops to draw.
        context.time = 0.4 + static_cast<double>(frame % 30) / 60.0;
        context.frame = frame++;
        effect->render(context, parameters, output);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_led"] = benchmark::Counter(static_cast<double>(context.led_count),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

const bool registered = [] {
    effects::EffectRegistry registry;
    effects::register_builtin_effects(registry);
    const Shape shapes[] = {{32, 32}, {128, 128}, {512, 256}};
    for (const effects::EffectInfo& info : effects::builtin_effect_catalogue()) {
        const effects::EffectFactory factory = registry.find(info.id);
        for (const Shape shape : shapes) {
            const std::string name = info.id + "/" + std::to_string(shape.width * shape.height);
            benchmark::RegisterBenchmark(name.c_str(), render_effect, factory, shape)->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();

// Time to build one LED preview frame per LED, on 348,160 LEDs (2,048 universes of 170 RGB LEDs).
// Each input is measured four ways in the same run: the preview stage's way, a buffer from its pool
// (the one the sink let go of) filled by encode_preview_frame_into; encode_preview_frame, which
// allocates a fresh zeroed frame each time; the plain form, one LED at a time with a comparison per
// clamp; and the bare floor, a loop that only reads every pixel and writes r, g, b scaled to bytes:
// the memory traffic every form must have, without the alpha, clamps and white tint, so no form of
// the work can go below it. The plain form and the floor write into one frame allocated before the
// loop, as the stage's pool gives it. Inputs: a rainbow with
// no white (what effects draw), and the same rainbow with a white channel of every tint on every
// fourth LED. Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true to
// compare the forms on a shared machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/preview.h"
#include "model/color.h"

namespace {

using namespace lumavant;

constexpr std::size_t kLeds = 2048 * 170;

std::vector<model::LinRgba> rainbow(bool with_white) {
    std::vector<model::LinRgba> pixels(kLeds);
    for (std::size_t i = 0; i < kLeds; ++i) {
        const float h = static_cast<float>(i % 1000) / 1000.0f * 6.0f;
        const float x = 1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f);
        const int sector = static_cast<int>(h);
        float r = sector == 0 || sector == 5 ? 1.0f : sector == 1 || sector == 4 ? x : 0.0f;
        float g = sector == 0 || sector == 3 ? x : sector == 1 || sector == 2 ? 1.0f : 0.0f;
        float b = sector == 2 || sector == 5 ? x : sector >= 3 ? 1.0f : 0.0f;
        pixels[i] = model::LinRgba::opaque(r, g, b);
        if (with_white && i % 4 == 0) {
            pixels[i].w = 0.5f;
            pixels[i].ct = static_cast<float>(i % 97) / 96.0f;
        }
    }
    return pixels;
}

// The colour of one LED in its plain form: one LED at a time, a comparison per clamp.
std::uint8_t plain_byte(float value) {
    float clamped = std::clamp(value, 0.0f, 1.0f);
    if (!(clamped >= 0.0f)) clamped = 0.0f;
    return static_cast<std::uint8_t>(clamped * 255.0f);
}

[[gnu::noinline]] std::array<std::uint8_t, 3> plain_led_bytes(const model::LinRgba& pixel) {
    float r = pixel.r * pixel.a;
    float g = pixel.g * pixel.a;
    float b = pixel.b * pixel.a;
    if (pixel.w > 0.0f) {
        float f = std::clamp(pixel.ct, 0.0f, 1.0f);
        float k = pixel.a * pixel.w;
        r = std::min(r + k * (0.9f * f + (1.0f - f)), 1.0f);
        g = std::min(g + k * (0.95f * f + 0.6f * (1.0f - f)), 1.0f);
        b = std::min(b + k * (f + 0.2f * (1.0f - f)), 1.0f);
    }
    return {plain_byte(r), plain_byte(g), plain_byte(b)};
}

void per_led(benchmark::State& state, std::span<const model::LinRgba> pixels) {
    std::vector<std::uint8_t> frame(engine::kPreviewHeaderBytes + 3 * pixels.size());
    for (auto _ : state) {
        std::uint8_t* out = frame.data() + engine::kPreviewHeaderBytes;
        for (const model::LinRgba& pixel : pixels) {
            auto rgb = plain_led_bytes(pixel);
            std::memcpy(out, rgb.data(), 3);
            out += 3;
        }
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}

// What no frame can go below: every pixel read and three bytes written per LED, r, g and b only
// scaled and truncated (right for components in [0, 1] without white).
void bare(benchmark::State& state, std::span<const model::LinRgba> pixels) {
    std::vector<std::uint8_t> frame(engine::kPreviewHeaderBytes + 3 * pixels.size());
    for (auto _ : state) {
        std::uint8_t* out = frame.data() + engine::kPreviewHeaderBytes;
        for (const model::LinRgba& pixel : pixels) {
            out[0] = static_cast<std::uint8_t>(pixel.r * 255.0f);
            out[1] = static_cast<std::uint8_t>(pixel.g * 255.0f);
            out[2] = static_cast<std::uint8_t>(pixel.b * 255.0f);
            out += 3;
        }
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}

void encode(benchmark::State& state, std::span<const model::LinRgba> pixels) {
    for (auto _ : state) {
        std::vector<std::uint8_t> frame = engine::encode_preview_frame(pixels, 1234);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}

void pooled(benchmark::State& state, std::span<const model::LinRgba> pixels) {
    auto pool = util::BufferPool::create(3);
    for (auto _ : state) {
        util::PooledBuffer frame = pool->take(engine::preview_frame_size(pixels.size()));
        engine::encode_preview_frame_into(pixels, 1234, frame.bytes());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}

void per_led_counter(benchmark::State& state) {
    state.counters["per_led"] = benchmark::Counter(
        static_cast<double>(kLeds), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const bool registered = [] {
    static const std::vector<model::LinRgba> plain = rainbow(false);
    static const std::vector<model::LinRgba> white = rainbow(true);
    struct Input {
        const char* name;
        const std::vector<model::LinRgba>* pixels;
    };
    for (Input input : {Input{"rainbow", &plain}, Input{"rainbow_white", &white}}) {
        const std::span<const model::LinRgba> pixels(*input.pixels);
        struct Form {
            const char* name;
            void (*run)(benchmark::State&, std::span<const model::LinRgba>);
        };
        const Form forms[] = {{"plain_per_led", per_led}, {"bare_floor", bare}, {"encode_preview_frame", encode},
                              {"stage_pooled", pooled}};
        for (Form form : forms) {
            benchmark::RegisterBenchmark((std::string(form.name) + "/" + input.name).c_str(),
                                         [pixels, run = form.run](benchmark::State& state) {
                                             run(state, pixels);
                                             per_led_counter(state);
                                         })
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();

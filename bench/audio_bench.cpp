// The audio hot paths, each beside a floor measured in the same run:
//   - one analysis cycle (window, 2048-point FFT, 35 bands, smoothing, beat) beside the bare
//     2048-point KissFFT it contains;
//   - the capture's data callback on 1,024 stereo F32 frames into a full sample buffer (locks tried,
//     oldest samples dropped, first channel kept) beside a plain loop that copies the first channel
//     of the same frames into a preallocated array.
// A floor is the plainest code that still does the measured path's work: the cycle cannot skip its
// FFT, and KissFFT bare is that FFT with nothing around it; the callback must at least move the first
// channel of every frame, and a plain indexed loop into memory already held is that move alone.
// Quote the ratios: the machines are shared and absolute figures move.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/analysis.h"
#include "audio/capture_thread.h"

namespace {

using namespace lumavant;

std::vector<float> tone(std::size_t n, std::size_t channels) {
    std::vector<float> out(n * channels);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = 0.3f * std::sin(0.013f * static_cast<float>(i)) + 0.1f * std::sin(0.31f * static_cast<float>(i));
    }
    return out;
}

void AnalysisCycle(benchmark::State& state) {
    audio::AnalysisCore core(48000.0f);
    std::vector<float> samples = tone(audio::kFftLength, 1);
    for (auto _ : state) {
        audio::AnalysisCycle cycle = core.analyse(samples, 1.0f, true);
        benchmark::DoNotOptimize(cycle);
    }
}
BENCHMARK(AnalysisCycle);

void FloorBareFft(benchmark::State& state) {
    kiss_fft_cfg plan = kiss_fft_alloc(static_cast<int>(audio::kFftLength), 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> in(audio::kFftLength), out(audio::kFftLength);
    std::vector<float> samples = tone(audio::kFftLength, 1);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = {samples[i], 0.0f};
    for (auto _ : state) {
        kiss_fft(plan, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kiss_fft_free(plan);
}
BENCHMARK(FloorBareFft);

constexpr std::size_t kFrames = 1024;

void DataCallbackStereoF32(benchmark::State& state) {
    audio::CaptureTarget target{std::make_shared<audio::Guarded<bool>>(false), audio::new_sample_buffer(), 2};
    target.buffer->samples.assign(audio::kMaxBufferedSamples, 0.0f);  // steady state: full
    std::vector<float> batch = tone(kFrames, 2);
    for (auto _ : state) {
        audio::audio_data_callback<float>(target, batch);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(DataCallbackStereoF32);

void FloorCopyFirstChannel(benchmark::State& state) {
    std::vector<float> batch = tone(kFrames, 2);
    std::vector<float> out(kFrames);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kFrames; ++i) out[i] = batch[2 * i];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(FloorCopyFirstChannel);

}  // namespace

BENCHMARK_MAIN();

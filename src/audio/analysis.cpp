/*
 * Turns captured samples into smoothed levels, a spectrum and a beat flag. The thread function
 * copies the newest window out of the shared buffer, reads gain and automatic-gain flag, lets
 * AnalysisCore::analyse compute without holding the buffer's or the levels' lock, and publishes
 * the result. Inside analyse one FFT feeds every band through band_level, while the volume comes
 * from the RMS of the samples. The smoothed values and the beat history carry over from cycle to
 * cycle, so one core must see the windows of one stream in order.
 */
#include "audio/analysis.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <thread>

#include "logging/log.h"

namespace lumavant::audio {

namespace {

constexpr std::size_t kHalf = kFftLength / 2;

// Rounds half away from zero and converts with saturation: negative values and NaN give 0.
std::uint64_t to_bin(float position) {
    float rounded = std::round(position);
    // Written as a negation so that NaN, for which every comparison is false, also ends up here.
    if (!(rounded > 0.0f)) return 0;
    // The constant is 2^64, the first value that no longer fits; converting it or anything larger
    // would be undefined behaviour.
    if (rounded >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

// The smaller of the value and 1; NaN gives 1, so a runaway gain saturates instead of poisoning the
// smoothed values.
float cap(float value) { return std::fmin(value, 1.0f); }

float finite_or_zero(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

float band_level(std::span<const kiss_fft_cpx> bins, float lo, float hi, float bin_width) {
    std::uint64_t a = to_bin(lo / bin_width);
    if (a == 0) a = 1;
    if (a >= kHalf) return 0.0f;
    // The end is exclusive. At 48000 Hz a bin is 23.4375 Hz wide, so 60..250 Hz gives 2.56 -> 3
    // and 10.67 -> 11: bins 3 to 10. The lowest spectrum band, 20..24.8 Hz, rounds to 1 at both
    // ends, and a + 1 makes it read bin 1 rather than divide by zero.
    std::uint64_t end = std::min<std::uint64_t>(std::max(to_bin(hi / bin_width), a + 1), kHalf);
    float sum = 0.0f;
    for (std::uint64_t k = a; k < end; ++k) sum += std::hypot(bins[k].r, bins[k].i);
    return sum / static_cast<float>(end - a) / static_cast<float>(kFftLength);
}

const std::array<float, kSpectrumBands + 1>& band_edges() {
    static const std::array<float, kSpectrumBands + 1> edges = [] {
        std::array<float, kSpectrumBands + 1> e{};
        for (std::size_t j = 0; j <= kSpectrumBands; ++j) {
            // The constants are ln 20, ln 1000 and 1/32, so the edges are evenly spaced in pitch:
            // j = 0 gives 20 Hz, j = 16 about 632 Hz.
            e[j] = std::exp(2.9957323f + 6.907755f * (static_cast<float>(j) * 0.03125f));
        }
        return e;
    }();
    return edges;
}

AnalysisCore::AnalysisCore(float sample_rate)
    : sample_rate_(sample_rate),
      plan_(kiss_fft_alloc(static_cast<int>(kFftLength), 0, nullptr, nullptr)),
      input_(kFftLength),
      output_(kFftLength) {
    // A Hann window: 0 at both ends and close to 1 in the middle, which reduces the leakage caused
    // by cutting the signal off at the edges.
    for (std::size_t i = 0; i < kFftLength; ++i) {
        float a = (static_cast<float>(i) * 6.2831855f) / 2047.0f;
        window_[i] = 0.5f * (1.0f - std::cos(a));
    }
    // One more than the history keeps, because analyse appends before it removes the oldest value.
    beat_history_.reserve(kBeatHistory + 1);
}

AnalysisCore::~AnalysisCore() { kiss_fft_free(plan_); }

AnalysisCycle AnalysisCore::analyse(std::span<const float> samples, float gain, bool agc,
                                    const std::function<void(float)>& store_gain) {
    AnalysisCycle cycle;
    float squares = 0.0f;
    for (std::size_t i = 0; i < kFftLength; ++i) {
        float x = finite_or_zero(samples[i]);
        squares += x * x;
    }
    const float rms = std::sqrt(squares / static_cast<float>(kFftLength));

    // Near silence the gain stays put; otherwise it would climb to 50 during a pause. Above that
    // it moves 5 % per cycle towards a level of 0.15: an RMS of 0.1 at gain 1 gives 0.1 < 0.15 and
    // a new gain of 1.05. A NaN gain comes out as 0.5, since fmax returns its other argument.
    if (agc && rms > 0.001f) {
        float factor = rms * gain < 0.15f ? 1.05f : 0.95f;
        cycle.adjusted_gain = std::fmin(std::fmax(gain * factor, 0.5f), 50.0f);
        if (store_gain) store_gain(*cycle.adjusted_gain);
    }

    for (std::size_t i = 0; i < kFftLength; ++i) {
        // Checked again after the multiplication, because a large gain can overflow, and a single
        // non-finite input would spread to the whole FFT output.
        input_[i].r = finite_or_zero((finite_or_zero(samples[i]) * window_[i]) * gain);
        input_[i].i = 0.0f;
    }
    kiss_fft(plan_, input_.data(), output_.data());

    const float bin_width = sample_rate_ / static_cast<float>(kFftLength);
    const float bass_raw = cap(band_level(output_, 60.0f, 250.0f, bin_width) * 40.0f);
    const float mids_raw = cap(band_level(output_, 250.0f, 2000.0f, bin_width) * 60.0f);
    const float highs_raw = cap(band_level(output_, 2000.0f, 16000.0f, bin_width) * 100.0f);
    const float volume_raw = cap(rms * gain * 20.0f);
    // Each cycle covers 30 % of the distance to the raw value: a jump from 0 to 1 reads 0.3, then
    // 0.51, then 0.657.
    bass_ = 0.7f * bass_ + 0.3f * bass_raw;
    mids_ = 0.7f * mids_ + 0.3f * mids_raw;
    highs_ = 0.7f * highs_ + 0.3f * highs_raw;
    volume_ = 0.7f * volume_ + 0.3f * volume_raw;

    const auto& edges = band_edges();
    for (std::size_t m = 0; m < kSpectrumBands; ++m) {
        // Higher bands are boosted more: the factor is 40 for band 0, 80 for band 16 and 117.5 for
        // band 31.
        float scale = 40.0f + (static_cast<float>(m) * 0.03125f) * 80.0f;
        float raw = cap(band_level(output_, edges[m], edges[m + 1], bin_width) * scale);
        spectrum_[m] = 0.7f * spectrum_[m] + 0.3f * raw;
    }

    beat_history_.push_back(bass_raw);
    if (beat_history_.size() > kBeatHistory) beat_history_.erase(beat_history_.begin());
    bool beat = false;
    // The mean includes the current value. Seven cycles at 0.2 followed by 0.5 give a mean of
    // 0.2375 and a threshold of 0.356, so 0.5 is a beat; a steady bass never exceeds 1.5 times its
    // own mean.
    if (beat_history_.size() >= 8) {
        float mean = std::accumulate(beat_history_.begin(), beat_history_.end(), 0.0f) /
                     static_cast<float>(beat_history_.size());
        beat = bass_raw > 1.5f * mean && bass_raw > 0.15f;
    }

    cycle.levels.bass = bass_;
    cycle.levels.mids = mids_;
    cycle.levels.highs = highs_;
    cycle.levels.volume = volume_;
    cycle.levels.spectrum = spectrum_;
    cycle.levels.beat = beat;
    return cycle;
}

void audio_analysis_thread(AnalysisInputs inputs) {
    AnalysisCore core(inputs.sample_rate);
    std::array<float, kFftLength> window{};
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (read_flag(*inputs.stop_flag)) break;
        {
            std::lock_guard lock(inputs.buffer->mutex);
            std::vector<float>& samples = inputs.buffer->samples;
            // With too few samples the cycle is skipped and the published levels stay as they are.
            if (samples.size() < kFftLength) continue;
            std::copy(samples.end() - kFftLength, samples.end(), window.begin());
            // Keeping the newest 1024 makes successive windows overlap by at most half, and the
            // next analysis needs at least 1024 new samples, about 21 ms at 48000 Hz.
            samples.erase(samples.begin(), samples.end() - kSamplesKept);
        }
        float gain = 1.0f;
        {
            std::lock_guard lock(inputs.gain->mutex);
            gain = inputs.gain->value;
        }
        bool agc = read_flag(*inputs.agc);
        // The callback locks the gain again, which works only because the block above has already
        // released that lock.
        AnalysisCycle cycle = core.analyse(window, gain, agc, [&](float adjusted) {
            std::lock_guard lock(inputs.gain->mutex);
            inputs.gain->value = adjusted;
        });
        std::lock_guard lock(inputs.levels->mutex);
        inputs.levels->levels = cycle.levels;
    }
    LV_LOG_INFO(kAudioLogTarget, "Audio analysis thread ended");
}

}  // namespace lumavant::audio

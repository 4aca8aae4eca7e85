#pragma once
// Analysis: every 20 ms the analysis thread takes the newest 2048 captured samples and turns them
// into the shared AudioLevels record: three smoothed bands, the volume, a 32-band spectrum and a
// beat flag, every value in 0..1.
//
// AnalysisCore is one cycle's arithmetic with the state it keeps between cycles (the FFT plan, the
// window, the smoothed values and the beat history); the thread only feeds it and stores its result.
//
//   audio::AnalysisCore core(48000.0f);
//   audio::AnalysisCycle cycle = core.analyse(samples, gain, agc, store);   // 2048 samples
//   // store(gain) ran before the transform when the automatic gain control acted; the new gain
//   // takes effect next cycle (also in cycle.adjusted_gain)
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <kiss_fft.h>

#include "audio/capture_thread.h"
#include "effects/audio_levels.h"
#include "engine/audio_source.h"

namespace lumavant::audio {

inline constexpr std::size_t kFftLength = 2048;
inline constexpr std::size_t kSamplesKept = 1024;  // left in the buffer after an analysis
inline constexpr std::size_t kSpectrumBands = 32;
inline constexpr std::size_t kBeatHistory = 43;

// The mean magnitude of the bins lo..hi Hz, divided by the FFT length. The lower bin is
// lo / bin_width rounded half away from zero (saturating, at least 1: the DC bin is never used);
// at least one bin is read, and only bins below 1024.
float band_level(std::span<const kiss_fft_cpx> bins, float lo, float hi, float bin_width);

// The 33 edges of the spectrum bands, 20 Hz to just below 20000 Hz: 20 x 1000^(j/32).
const std::array<float, kSpectrumBands + 1>& band_edges();

struct AnalysisCycle {
    effects::AudioLevels levels;         // what to store
    std::optional<float> adjusted_gain;  // the automatic gain control's new gain, when it acted
};

class AnalysisCore {
public:
    explicit AnalysisCore(float sample_rate);
    ~AnalysisCore();
    AnalysisCore(const AnalysisCore&) = delete;
    AnalysisCore& operator=(const AnalysisCore&) = delete;

    // One cycle over exactly kFftLength samples, oldest first, at `gain`, with the automatic gain
    // control on or off. Non-finite samples count as 0.
    // When the automatic gain control acts, `store_gain` gets the new gain before the transform
    // runs (the cycle itself still uses `gain`).
    AnalysisCycle analyse(std::span<const float> samples, float gain, bool agc,
                          const std::function<void(float)>& store_gain = {});

    // The last cycle's FFT output.
    std::span<const kiss_fft_cpx> bins() const { return output_; }

private:
    float sample_rate_;
    kiss_fft_cfg plan_;
    std::array<float, kFftLength> window_;
    std::vector<kiss_fft_cpx> input_;
    std::vector<kiss_fft_cpx> output_;
    float bass_ = 0, mids_ = 0, highs_ = 0, volume_ = 0;
    std::array<float, kSpectrumBands> spectrum_{};
    std::vector<float> beat_history_;  // unsmoothed bass values, oldest first
};

struct AnalysisInputs {
    SampleBufferHandle buffer;
    engine::AudioLevelsHandle levels;
    FlagHandle stop_flag;
    GainHandle gain;
    FlagHandle agc;
    float sample_rate = 48000.0f;
};

// The body of the analysis thread: a cycle every 20 ms until the stop flag reads true. Holds one lock
// at a time and computes nothing under a lock.
void audio_analysis_thread(AnalysisInputs inputs);

}  // namespace lumavant::audio

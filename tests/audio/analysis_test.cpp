// The analysis cycle: which FFT bins each band reads, the levels of pure sines, the automatic gain
// control, smoothing and beats, values that stay in 0..1 whatever the input, and the thread's use of
// the sample buffer.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/analysis.h"

namespace lumavant::audio {
namespace {

using namespace std::chrono_literals;

// The bins band_level reads for lo..hi: the band's level is 1 / count for a unit bin inside it.
std::vector<int> bins_read(float lo, float hi, float bin_width) {
    // Probes the function from outside: one bin at a time gets a magnitude that scales to 1, and a
    // level above zero shows that the bin was read.
    std::vector<kiss_fft_cpx> bins(kFftLength, kiss_fft_cpx{0.0f, 0.0f});
    std::vector<int> read;
    for (std::size_t k = 0; k < kFftLength; ++k) {
        bins[k] = {static_cast<float>(kFftLength), 0.0f};
        if (band_level(bins, lo, hi, bin_width) > 0.0f) read.push_back(static_cast<int>(k));
        // Clears the bin again, so that the next probe answers for its own bin alone.
        bins[k] = {0.0f, 0.0f};
    }
    return read;
}

// Both ends are included, so span_of(3, 10) has eight entries.
std::vector<int> span_of(int first, int last) {
    std::vector<int> out;
    for (int k = first; k <= last; ++k) out.push_back(k);
    return out;
}

TEST(BandLevel, ReadsTheBinsOfItsBand) {
    const auto& e = band_edges();
    const float at48k = 48000.0f / 2048.0f;
    const float at8k = 8000.0f / 2048.0f;
    struct Case {
        const char* name;
        float lo, hi, width;
        std::vector<int> bins;
    };
    // The expected bins fit edges divided by the bin width and rounded, with the upper one left
    // out. At 48 kHz a bin is 23.4375 Hz wide: 60 gives 2.56, so 3, and 250 gives 10.67, so 11,
    // which leaves 3 to 10. A band too narrow for a bin still reads one, as band 0 does. Bin 0 is
    // left out even for negative edges, and reading stops at 1023, so at 8 kHz the bands above
    // 4000 Hz are empty.
    const std::vector<Case> cases = {
        {"bass at 48 kHz", 60, 250, at48k, span_of(3, 10)},
        {"mids at 48 kHz", 250, 2000, at48k, span_of(11, 84)},
        {"highs at 48 kHz", 2000, 16000, at48k, span_of(85, 682)},
        {"band 0", e[0], e[1], at48k, {1}},
        {"band 1", e[1], e[2], at48k, {1}},
        {"band 2", e[2], e[3], at48k, {1}},
        {"band 3", e[3], e[4], at48k, {2}},
        {"highs at 8 kHz", 2000, 16000, at8k, span_of(512, 1023)},
        {"band 25 at 8 kHz", e[25], e[26], at8k, {}},
        {"band 31 at 8 kHz", e[31], e[32], at8k, {}},
        {"below zero", -500, 30, at48k, {1}},
        {"not a number", NAN, NAN, at48k, {1}},
        {"beyond every bin", 1e30f, 1e38f, at48k, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bins_read(c.lo, c.hi, c.width), c.bins) << c.name;
    }

    // Each bin has parts 3 and 4 after scaling, hence magnitude 5, and the average over the eight
    // bins of the band is again 5.
    std::vector<kiss_fft_cpx> bins(kFftLength, kiss_fft_cpx{3.0f * 2048.0f, 4.0f * 2048.0f});
    EXPECT_EQ(band_level(bins, 60, 250, at48k), 5.0f);  // magnitudes, averaged, over 2048
    // Squaring 2e38 exceeds the float range although the magnitude, about 2.8e38, still fits. The
    // band from 110 to 120 Hz covers just bin 5, so nothing else dilutes the value.
    bins[5] = {2e38f, 2e38f};                            // no overflow on the way to the magnitude
    EXPECT_TRUE(std::isfinite(band_level(bins, 110, 120, at48k)));
}

TEST(BandEdges, RunLogarithmicallyFrom20HzToJustBelow20kHz) {
    const auto& e = band_edges();
    // Neighbouring edges differ by a constant factor, the 32nd root of 1000, about 1.24. Halfway,
    // at edge 16, this gives 20 times the root of 1000, or 632.5 Hz.
    const std::vector<std::pair<std::size_t, float>> rounded = {
        {0, 20.0f},    {1, 24.8f},    {2, 30.8f},    {4, 47.4f},    {8, 112.5f},    {12, 266.7f},
        {16, 632.5f},  {20, 1499.8f}, {24, 3556.6f}, {28, 8433.9f}, {31, 16116.8f},
    };
    for (auto [j, value] : rounded) {
        EXPECT_NEAR(e[j], value, 0.05f) << j;
    }
    // Compared exactly: float arithmetic ends slightly below 20000, and the last band uses that
    // very value.
    EXPECT_EQ(e[32], 19999.992f);
}

std::vector<float> sine(float hz, float amplitude, float rate = 48000.0f) {
    std::vector<float> out(kFftLength);
    for (std::size_t i = 0; i < kFftLength; ++i) {
        // The phase is computed in double, so that the later samples do not lose precision before
        // the result is cut to float.
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    }
    return out;
}

std::size_t loudest_band(const effects::AudioLevels& levels) {
    // On a tie the lower band wins, because max_element returns the first maximum.
    return static_cast<std::size_t>(std::max_element(levels.spectrum.begin(), levels.spectrum.end()) -
                                    levels.spectrum.begin());
}

float rms_of(const std::vector<float>& x) {
    float sum = 0.0f;
    for (float v : x) sum += v * v;
    return std::sqrt(sum / static_cast<float>(x.size()));
}

TEST(AnalysisCore, QuietSinesLightTheirBands) {
    struct Case {
        float hz;
        std::size_t band;
        const char* loudest;  // of bass, mids, highs
    };
    // The band numbers follow from the edges: 100 Hz lies between 90.6 and 112.5 (band 7), 1000 Hz
    // between 974 and 1209 (band 18), and 5000 Hz between 4413 and 5477 (band 25).
    for (Case c : {Case{100, 7, "bass"}, Case{1000, 18, "mids"}, Case{5000, 25, "highs"}}) {
        SCOPED_TRACE(c.hz);
        // A fresh core per case starts its smoothing at zero, so the first result is 0.3 times the
        // raw value.
        AnalysisCore core(48000.0f);
        auto samples = sine(c.hz, 0.02f);
        effects::AudioLevels l = core.analyse(samples, 1.0f, false).levels;
        EXPECT_EQ(loudest_band(l), c.band);
        std::map<std::string, float> bands = {{"bass", l.bass}, {"mids", l.mids}, {"highs", l.highs}};
        for (auto& [name, value] : bands) {
            if (name != c.loudest) {
                EXPECT_GT(bands[c.loudest], value) << name;
            }
        }
        // With amplitude 0.02 the rms is about 0.014; times 20 that is 0.28, and the first
        // smoothing step leaves about 0.085.
        EXPECT_FLOAT_EQ(l.volume, 0.3f * rms_of(samples) * 20.0f);
        EXPECT_FALSE(l.beat);
        if (c.hz == 100) {
            // Dividing by 0.3 undoes the first smoothing step and gives the raw level of the band.
            EXPECT_NEAR(l.spectrum[7] / 0.3f, 0.274f, 0.0005f);
        }
    }
}

TEST(AnalysisCore, AutomaticGainControlStepsWithinItsBounds) {
    struct Case {
        const char* name;
        float amplitude;
        float gain;
        bool agc;
        std::optional<float> adjusted;
    };
    const float quiet = 0.01f;  // rms about 0.007
    const float loud = 0.5f;    // rms about 0.35
    // The direction depends on the level after the gain: 0.01 at gain 40 counts as loud, so 40
    // falls to 38. Results are held between 0.5 and 50: 49 x 1.05 = 51.45 becomes 50, and 0.51 x
    // 0.95 = 0.48 becomes 0.5. Silence is judged before the gain, since gain 0 still yields a
    // step. An amplitude of 0.0014 has an rms just under 0.001 and counts as silence, which keeps
    // the gain from climbing during pauses.
    const std::vector<Case> cases = {
        {"quiet rises 5 %", quiet, 1.0f, true, 1.05f},
        {"loud falls 5 %", loud, 1.0f, true, 0.95f},
        {"loud through the gain", quiet, 40.0f, true, 38.0f},
        {"upper bound", 0.003f, 49.0f, true, 50.0f},
        {"lower bound", loud, 0.51f, true, 0.5f},
        {"gain 0", quiet, 0.0f, true, 0.5f},
        {"silence", 0.0f, 3.0f, true, std::nullopt},
        {"rms at the threshold", 0.0014f, 3.0f, true, std::nullopt},
        {"off", quiet, 1.0f, false, std::nullopt},
    };
    for (const Case& c : cases) {
        AnalysisCore core(48000.0f);
        auto cycle = core.analyse(sine(440, c.amplitude), c.gain, c.agc);
        // Whether a value exists is asserted first, because the comparison below reads through the
        // optional.
        ASSERT_EQ(cycle.adjusted_gain.has_value(), c.adjusted.has_value()) << c.name;
        if (c.adjusted) {
            EXPECT_FLOAT_EQ(*cycle.adjusted_gain, *c.adjusted) << c.name;
        }
    }
}

TEST(AnalysisCore, SmoothsAndDecaysInSilence) {
    AnalysisCore core(48000.0f);
    effects::AudioLevels first = core.analyse(sine(100, 0.02f), 1.0f, false).levels;
    effects::AudioLevels second = core.analyse(sine(100, 0.02f), 1.0f, false).levels;
    // The first value is 0.3 raw; the second is 0.7 x 0.3 + 0.3 = 0.51 raw, which is 1.7 times the
    // first.
    EXPECT_FLOAT_EQ(second.bass, first.bass * 1.7f);  // 0.7 x s + 0.3 x raw, raw unchanged
    std::vector<float> silence(kFftLength, 0.0f);
    effects::AudioLevels quiet = core.analyse(silence, 1.0f, false).levels;
    // Silence adds a raw value of 0, so what remains is 0.7 of the previous result, for the bands
    // as well as the volume.
    EXPECT_FLOAT_EQ(quiet.bass, 0.7f * second.bass);
    EXPECT_FLOAT_EQ(quiet.volume, 0.7f * second.volume);
    for (std::size_t m = 0; m < kSpectrumBands; ++m) {
        EXPECT_FLOAT_EQ(quiet.spectrum[m], 0.7f * second.spectrum[m]);
    }
    EXPECT_FALSE(quiet.beat);
}

TEST(AnalysisCore, BeatsOnABassBurstAfterQuietCycles) {
    std::vector<float> silence(kFftLength, 0.0f);
    auto burst = sine(100, 0.2f);  // raw bass about 0.5
    {
        AnalysisCore core(48000.0f);
        // Six quiet cycles make the burst the 7th, which is one too early for a beat however
        // strong it is.
        for (int cycle = 1; cycle <= 6; ++cycle) {
            EXPECT_FALSE(core.analyse(silence, 1.0f, false).levels.beat);
        }
        EXPECT_FALSE(core.analyse(burst, 1.0f, false).levels.beat) << "the 7th cycle never beats";
    }
    {
        AnalysisCore core(48000.0f);
        // One more quiet cycle than above: now the same burst is the 8th and stands out against
        // the quiet before it.
        for (int cycle = 1; cycle <= 7; ++cycle) core.analyse(silence, 1.0f, false);
        EXPECT_TRUE(core.analyse(burst, 1.0f, false).levels.beat) << "the 8th can";
    }
    {
        AnalysisCore core(48000.0f);
        for (int cycle = 1; cycle <= 7; ++cycle) core.analyse(silence, 1.0f, false);
        // A fifth of the burst's amplitude gives a raw bass of about 0.1. It also rises out of
        // silence, but stays below the fixed minimum.
        EXPECT_FALSE(core.analyse(sine(100, 0.04f), 1.0f, false).levels.beat) << "a burst needs more than 0.15";
    }
    {
        AnalysisCore core(48000.0f);
        // A loud tone that simply continues is no beat: after the early cycles its level matches
        // the recent ones, so nothing stands out.
        for (int cycle = 1; cycle <= 60; ++cycle) {
            EXPECT_FALSE(core.analyse(burst, 1.0f, false).levels.beat) << cycle;
        }
    }
}

void expect_within_unit(const effects::AudioLevels& l) {
    for (float v : {l.bass, l.mids, l.highs, l.volume}) {
        // Written as two comparisons joined by a logical and, so that NaN fails as well: both
        // comparisons are false for it.
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    }
    for (float v : l.spectrum) {
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    }
}

TEST(AnalysisCore, EveryValueStaysWithinZeroAndOne) {
    // One core goes through all the inputs, so a bad value kept by the smoothing would show up in
    // the later cycles too.
    AnalysisCore core(48000.0f);
    // Such a gain takes the samples far outside the usual range; the next line adds an infinite
    // gain with gain control on.
    expect_within_unit(core.analyse(sine(100, 0.02f), 1e38f, false).levels);
    expect_within_unit(core.analyse(sine(100, 1.0f), INFINITY, true).levels);
    auto poisoned = sine(1000, 0.5f);
    // A transform spreads one NaN sample over all its bins, so this single value could reach each
    // level.
    poisoned[100] = NAN;
    poisoned[200] = INFINITY;
    expect_within_unit(core.analyse(poisoned, 1.0f, false).levels);
    auto loud = sine(100, 1.0f);
    for (int i = 0; i < 20; ++i) expect_within_unit(core.analyse(loud, 50.0f, true).levels);
    // The next quiet cycle is not poisoned by what came before.
    effects::AudioLevels after = core.analyse(sine(100, 0.02f), 1.0f, false).levels;
    expect_within_unit(after);
    // Being in range would also hold if the core had been stuck at zero; a positive bass shows
    // that it still measures. A NaN left in the smoothing would stay, as 0.7 times NaN is NaN.
    EXPECT_GT(after.bass, 0.0f);
}
// The adjusted gain is handed over before the cycle's transform runs.
TEST(AnalysisCore, TheAdjustedGainIsStoredBeforeTheTransform) {
    AnalysisCore core(48000.0f);
    // The bins are zero until the first transform, so a value other than zero shows that it has
    // run.
    auto all_zero = [&] {
        return std::all_of(core.bins().begin(), core.bins().end(), [](const kiss_fft_cpx& b) { return b.r == 0 && b.i == 0; });
    };
    ASSERT_TRUE(all_zero());
    std::optional<float> stored;
    // Starts as true so that the expectation below holds only if the callback has actually set it.
    bool transformed_before = true;
    // The callback runs inside analyse and looks at the bins at that moment, which reveals the
    // order of the two steps.
    auto cycle = core.analyse(sine(440, 0.01f), 1.0f, true, [&](float gain) {
        stored = gain;
        transformed_before = !all_zero();
    });
    ASSERT_TRUE(stored);
    EXPECT_FLOAT_EQ(*stored, 1.05f);
    EXPECT_EQ(cycle.adjusted_gain, stored);
    EXPECT_FALSE(transformed_before);
    // After the return the bins are filled, which proves that the check inside the callback could
    // have noticed a transform.
    EXPECT_FALSE(all_zero());
}

// ---- the thread ----

struct Thread {
    // The analysis thread gets a copy of this struct, but its pointers lead to the same objects,
    // so the test can change inputs and read results while the thread runs. Both flags start as
    // false and the gain as 1.
    AnalysisInputs inputs{new_sample_buffer(),
                          std::make_shared<engine::SharedAudioLevels>(),
                          std::make_shared<Guarded<bool>>(false),
                          std::make_shared<Guarded<float>>(1.0f),
                          std::make_shared<Guarded<bool>>(false),
                          48000.0f};
    // Must stay below inputs: members are initialised in order of declaration, and the thread
    // starts at once with them.
    std::thread thread{audio_analysis_thread, inputs};
    ~Thread() {
        {
            // The inner block releases the mutex before join; a thread waiting for it to read the
            // flag could otherwise never end.
            std::lock_guard lock(inputs.stop_flag->mutex);
            inputs.stop_flag->value = true;
        }
        thread.join();
    }
    std::size_t buffered() {
        std::lock_guard lock(inputs.buffer->mutex);
        return inputs.buffer->samples.size();
    }
    void fill(const std::vector<float>& samples) {
        std::lock_guard lock(inputs.buffer->mutex);
        inputs.buffer->samples = samples;
    }
    effects::AudioLevels levels() {
        std::lock_guard lock(inputs.levels->mutex);
        return inputs.levels->levels;
    }
};

TEST(AnalysisThread, AnalysesTheNewest2048AndKeeps1024) {
    Thread t;
    // One sample short of a full window: the thread has to leave the buffer alone and the levels
    // at their defaults.
    t.fill(std::vector<float>(2047, 0.5f));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(t.buffered(), 2047u);
    EXPECT_EQ(t.levels(), effects::AudioLevels{});

    // 952 zeros come before the tone, so analysing the oldest 2048 samples instead of the newest
    // would give different levels.
    std::vector<float> samples(3000, 0.0f);
    auto tone = sine(100, 0.02f);
    std::copy(tone.begin(), tone.end(), samples.end() - 2048);
    t.fill(samples);
    // Polls for up to a second and ends early once the buffer has been cut to the part that is
    // kept.
    for (int i = 0; i < 200 && t.buffered() != kSamplesKept; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(t.buffered(), kSamplesKept);
    // The buffer is cut before the levels are stored, so these need a wait of their own.
    for (int i = 0; i < 200 && t.levels().bass == 0.0f; ++i) std::this_thread::sleep_for(5ms);
    // A fresh core given the tone alone must give exactly the same levels. This works because the
    // 1024 samples kept are too few for a second cycle, so the thread has smoothed just once.
    AnalysisCore core(48000.0f);
    EXPECT_EQ(t.levels(), core.analyse(tone, 1.0f, false).levels);
}

TEST(AnalysisThread, StoresTheAdjustedGainAndEndsOnTheStopFlag) {
    // Held by pointer so that the destructor can be run, and timed, in the middle of the test.
    auto t = std::make_unique<Thread>();
    {
        // Gain control is turned on before samples arrive, so the first cycle already sees it.
        std::lock_guard lock(t->inputs.agc->mutex);
        t->inputs.agc->value = true;
    }
    t->fill(sine(100, 0.01f));
    for (int i = 0; i < 200 && t->buffered() != kSamplesKept; ++i) std::this_thread::sleep_for(5ms);
    // The shortened buffer shows that a cycle has begun, not that its gain is stored, hence the
    // short extra pause.
    std::this_thread::sleep_for(10ms);
    {
        std::lock_guard lock(t->inputs.gain->mutex);
        // The tone is quiet, so one cycle raises the gain from 1 by 5 %.
        EXPECT_FLOAT_EQ(t->inputs.gain->value, 1.05f);
    }
    auto start = std::chrono::steady_clock::now();
    // With too few samples left the thread is idle here, so this also checks that it notices the
    // flag without new input.
    t.reset();  // sets the stop flag and joins
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace lumavant::audio

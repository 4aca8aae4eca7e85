#pragma once
// AudioCapture: the handle of a running capture, held in AppState.audio_capture. Its four parts are
// shared with the capture and analysis threads (and the levels with the render loop). Releasing the
// handle, for whatever reason, stops the capture: its capture thread closes the stream within about
// 100 ms and its analysis thread ends within about 20 ms.
#include "audio/capture_thread.h"
#include "engine/audio_source.h"

namespace lumavant::audio {

// Sets the stop flag and logs "Audio capture stopped" when it was not set yet (a stop followed by
// the release of the capture logs once).
void stop_capture(Guarded<bool>& stop_flag);

class AudioCapture {
public:
    AudioCapture(engine::AudioLevelsHandle levels, FlagHandle stop_flag, GainHandle gain, FlagHandle agc);
    AudioCapture(AudioCapture&& other) noexcept = default;
    AudioCapture& operator=(AudioCapture&& other) noexcept;
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;
    ~AudioCapture() { release(); }

    const engine::AudioLevelsHandle& levels() const { return levels_; }
    const FlagHandle& stop_flag() const { return stop_flag_; }
    const GainHandle& gain() const { return gain_; }
    const FlagHandle& agc() const { return agc_; }

private:
    void release();

    engine::AudioLevelsHandle levels_;
    FlagHandle stop_flag_;  // null once moved from
    GainHandle gain_;
    FlagHandle agc_;
};

}  // namespace lumavant::audio

/*
 * Ends a capture by setting the stop flag it shares with its threads, then lets go of the shared
 * parts; the threads are not joined here.
 */
#include "audio/audio_capture.h"

#include "logging/log.h"

namespace lumavant::audio {

void stop_capture(Guarded<bool>& stop_flag) {
    bool was_stopped = false;
    {
        std::lock_guard lock(stop_flag.mutex);
        was_stopped = stop_flag.value;
        stop_flag.value = true;
    }
    // Logged after the lock is released, so the threads polling the flag do not wait for the
    // logger.
    if (!was_stopped) LV_LOG_INFO(kAudioLogTarget, "Audio capture stopped");
}

AudioCapture::AudioCapture(engine::AudioLevelsHandle levels, FlagHandle stop_flag, GainHandle gain, FlagHandle agc)
    : levels_(std::move(levels)), stop_flag_(std::move(stop_flag)), gain_(std::move(gain)), agc_(std::move(agc)) {}

AudioCapture& AudioCapture::operator=(AudioCapture&& other) noexcept {
    if (this != &other) {
        // The old capture must be stopped before its flag is replaced; afterwards this handle
        // could no longer reach it.
        release();
        levels_ = std::move(other.levels_);
        stop_flag_ = std::move(other.stop_flag_);
        gain_ = std::move(other.gain_);
        agc_ = std::move(other.agc_);
    }
    return *this;
}

void AudioCapture::release() {
    // The flag is null in a moved-from handle, so destroying one does not stop the capture that
    // now belongs to another.
    if (stop_flag_) stop_capture(*stop_flag_);
    levels_.reset();
    stop_flag_.reset();
    gain_.reset();
    agc_.reset();
}

}  // namespace lumavant::audio

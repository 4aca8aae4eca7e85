#pragma once
// The shared audio record: written by the analysis thread, read by the render loop with a try-lock
// only (a busy lock keeps the frame's previous levels), and by the audio commands.
#include <memory>
#include <mutex>
#include <optional>

#include "effects/audio_levels.h"

namespace lumavant::engine {

struct SharedAudioLevels {
    std::mutex mutex;
    effects::AudioLevels levels;
};

using AudioLevelsHandle = std::shared_ptr<SharedAudioLevels>;

// The frame's audio snapshot: absent without a source; a copy when the lock is free at once; the
// previous snapshot when it is busy. Never waits.
inline void refresh_audio_snapshot(const AudioLevelsHandle& source, std::optional<effects::AudioLevels>& snapshot) {
    if (!source) {
        snapshot.reset();
        return;
    }
    std::unique_lock lock(source->mutex, std::try_to_lock);
    if (lock.owns_lock()) snapshot = source->levels;
}

}  // namespace lumavant::engine

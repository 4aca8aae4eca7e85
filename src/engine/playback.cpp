/*
 * Brings a snapshot's shared sequence level with its separately held loop fields, copying only
 * when they differ.
 */
#include "engine/playback.h"

namespace lumavant::engine {

std::shared_ptr<const model::Sequence> whole_loaded_sequence(const PlaybackSnapshot& snapshot) {
    if (!snapshot.whole || !snapshot.sequence) return snapshot.whole;
    const model::Sequence& loaded = *snapshot.sequence;
    if (snapshot.whole->loop_active == loaded.loop_active && snapshot.whole->loop_crossfade_ms == loaded.loop_crossfade_ms)
        return snapshot.whole;
    // Other holders may share the published sequence, so the new values go into a copy.
    auto level = std::make_shared<model::Sequence>(*snapshot.whole);
    level->loop_active = loaded.loop_active;
    level->loop_crossfade_ms = loaded.loop_crossfade_ms;
    return level;
}

}  // namespace lumavant::engine

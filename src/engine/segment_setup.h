#pragma once
// How a segment's effect is made, for the live sequence and the export alike, and the thread on which
// the live sequence makes the ones that run script code.
//
// Making a script's effect runs its top level in each of its states, bounded only by the script's
// set-up time limit (a second by default). The export waits for that on its own thread, since each of
// its frames must hold every segment; a live frame must not: the render loop hands those set-ups to
// SegmentSetups and draws the segment from the first frame after its effect is ready.
//
//     // render thread, while drawing a frame
//     auto taken = state.segment_setups.take(segment.id, segment.effect_definition, registry, wait_until);
//     if (!taken) return;          // still being made: the segment draws nothing this frame
//     if (!*taken) log_failure();  // made and failed, with make_segment_effect's text
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "effects/effect_instance.h"
#include "effects/registry.h"
#include "model/effect_definition.h"
#include "util/result.h"

namespace lumavant::engine {

// The effect of a segment with `definition` (a copy of it is instantiated). Errors: the texts of
// instantiate_effect; a fault while making it counts as a failed instantiation, with its payload.
util::Result<effects::EffectInstancePtr> make_segment_effect(const effects::EffectRegistry& registry,
                                                             const model::EffectDefinition& definition);

// Whether making the effect runs script code (a Lua definition), and so may last up to the script's
// set-up limit. A built-in effect is made in a moment and is made on the frame.
bool set_up_runs_script(const model::EffectDefinition& definition);

// How long a frame waits for the set-ups it hands over, all together: a script that sets up in a few
// milliseconds (most do) still draws from the frame it is first active in, as if made on the frame;
// a slower one costs half a frame at 60 fps once, not its time limit.
inline constexpr std::chrono::milliseconds kSegmentSetUpWait{8};

// Segment effects made on the thread "segment-setup" (started with the first set-up, at ordinary
// priority), one after the other in the order they were asked for. Used by the render thread only.
class SegmentSetups {
public:
    SegmentSetups();
    // Drops the set-ups not yet begun and waits for the one in progress (bounded by its time limit).
    ~SegmentSetups();
    SegmentSetups(SegmentSetups&&) noexcept;
    SegmentSetups& operator=(SegmentSetups&&) noexcept;

    // The effect of segment `segment_id` with `definition` once its set-up has ended, handed out once;
    // none while it is under way. The first ask hands the set-up over and waits for it until
    // `wait_until`; later asks only look. An ask with another definition for the segment drops the
    // earlier set-up and begins anew. Should the thread not start, the effect is made here and now.
    std::optional<util::Result<effects::EffectInstancePtr>> take(const std::string& segment_id,
                                                                 const model::EffectDefinition& definition,
                                                                 const effects::EffectRegistry& registry,
                                                                 std::chrono::steady_clock::time_point wait_until);

    // Drops every set-up: one in progress runs to its end and its effect is released unseen.
    void clear();
    std::size_t size() const { return jobs_.size(); }

private:
    struct Job;
    struct Worker;

    std::unordered_map<std::string, std::shared_ptr<Job>> jobs_;
    std::unique_ptr<Worker> worker_;
    bool worker_failed_ = false;  // the thread could not be started: set-ups are made on the frame
};

}  // namespace lumavant::engine

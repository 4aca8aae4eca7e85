#pragma once
// The render thread's segment effects: which instance a segment draws with, how long it keeps it,
// and when it is made anew.
//
// - A segment keeps its instance across edits and new copies of the sequence as long as its effect
//   definition, and the registry's factory that a built-in is made with, stay the same.
// - A segment whose definition changed keeps drawing its old instance until the new one is ready; a
//   segment without one draws from the first frame its instance is ready.
// - While the sequence plays, the script segments active now, then those starting within
//   kSegmentLookAheadMs (past the loop's wrap too), are set up ahead, side by side (segment_setup.h).
// - Once a segment is over and the playhead past it (and it does not start again within the look-ahead
//   after the loop's wrap), its instance is given back, and with it its share of the script memory
//   budget; so a show of any length plays whose scripts fit the budget a few at a time.
// - Stop, a live start and a new sequence made from nothing drop every instance.
//
//     tend_segment_effects(state, p, running);            // each sequence frame, before drawing at p
//     EffectInstance* effect = segment_effect_for(state, segment, p, wait);   // while drawing at p
//     carry_segment_effects(state);                       // after the sequence was edited or replaced
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "effects/registry.h"
#include "engine/segment_setup.h"
#include "model/effect_definition.h"
#include "model/sequence.h"

namespace lumavant::engine {

struct RenderLoopState;

// How far ahead of the playhead a playing sequence's script segments are set up.
inline constexpr std::uint64_t kSegmentLookAheadMs = 1000;

// A segment's instance with what it was made from.
struct SegmentEffect {
    effects::EffectInstancePtr instance;
    model::EffectDefinition made_from;         // the segment's definition then
    effects::EffectFactory factory = nullptr;  // a built-in's factory in the registry then
    // Its segment's place as last seen; until then it is never given back.
    SegmentSpan span{0, UINT64_MAX};
    bool outdated = false;  // its segment's definition has changed: drawn until the new one is ready
};

// A segment whose effect could not be made, with the definition that failed and the frames drawn
// without it; not tried again until its definition changes or forget_segment_failures, or, when
// the script memory budget refused it, until an instance has been given back since.
struct SegmentFailure {
    model::EffectDefinition definition;
    effects::EffectFactory factory = nullptr;
    std::uint64_t frames = 0;
    std::optional<std::uint64_t> budget_releases;  // SegmentSetups::releases() at a refusal for the budget
};

// The factory a built-in definition is made with in `registry` (null for a script, an unknown id or
// no registry).
effects::EffectFactory segment_effect_factory(const model::EffectDefinition& definition,
                                              const effects::EffectRegistry* registry);

// How long the set-ups handed over in one drawing of the sequence may hold it, all together.
class SetUpWait {
public:
    std::chrono::steady_clock::time_point until() {
        if (!until_) until_ = std::chrono::steady_clock::now() + kSegmentSetUpWait;
        return *until_;
    }

private:
    std::optional<std::chrono::steady_clock::time_point> until_;  // from the first set-up handed over
};

// The instance the segment, active at p, draws with this frame: its cached one, made on first use (a
// script's beside the frames: null while it is under way, waiting for it once within `wait`), or,
// for a changed segment, its old one until the new one is ready. Null when it cannot be made: the
// failure is logged once and remembered (a script stuck in its set-up would otherwise cost its time
// limit in every frame). A script the budget refused is first made again after the instances and
// set-ups of segments starting after p are given back, when there are any.
effects::EffectInstance* segment_effect_for(RenderLoopState& state, const model::SequenceSegment& segment,
                                            std::uint64_t p, SetUpWait& wait);

// Once per sequence frame, before drawing at `p`: gives back the instances (and drops the set-ups)
// of the segments that are over and past; while `running`, asks for the set-ups of the script
// segments active at p or about to start.
void tend_segment_effects(RenderLoopState& state, std::uint64_t p, bool running);

// After the loaded sequence (or its registry) changed: each instance, failure and set-up follows its
// segment by id; those of segments gone are given back, and an instance whose segment now has
// another definition or factory is marked outdated.
void carry_segment_effects(RenderLoopState& state);

// Gives back every instance and forgets the failures (forget_segment_failures).
void release_segment_effects(RenderLoopState& state);

// Logs, for each segment whose effect could not be made, the frames it was skipped in, and lets the
// next frame try again: a new sequence or the end of the playback. Set-ups still under way are dropped.
void forget_segment_failures(RenderLoopState& state);

}  // namespace lumavant::engine

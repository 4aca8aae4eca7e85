#pragma once
// How a segment's effect is made, for the live sequence and the export alike, and the threads on
// which the live sequence makes the ones that run script code and gives back the ones it let go.
//
// Making a script's effect runs its top level in each of its states, bounded only by the script's
// set-up time limit (a second by default). The export waits for that on its own thread, since each of
// its frames must hold every segment; a live frame must not: the render loop hands those set-ups to
// SegmentSetups and draws the segment from the first frame after its effect is ready.
//
//     // render thread: ahead of the frames that draw them
//     state.segment_setups.request(segment.id, segment.effect_definition, registry, span);
//     // render thread, while drawing a frame
//     auto taken = state.segment_setups.take(segment.id, segment.effect_definition, registry, span, wait_until);
//     if (!taken) return;          // still being made: the segment draws nothing this frame
//     if (!*taken) log_failure();  // made and failed, with make_segment_effect's text
//     // render thread, once the segment is over: destroyed beside the frames
//     state.segment_setups.release(std::move(instance));
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

// How long a frame waits for the set-ups of segments that have nothing else to draw, all together:
// a script that sets up in a few milliseconds (most do) still draws from the frame it is first
// active in, as if made on the frame; a slower one costs half a frame at 60 fps once, not its time
// limit.
inline constexpr std::chrono::milliseconds kSegmentSetUpWait{8};

// How many set-ups run at once on `processors` processors: one fewer, so that set-ups busy with
// scripts never take every core from the render and output threads; at least one, at most the Lua
// worker pool's size.
std::size_t segment_setup_threads_for(std::size_t processors);
// The same for the processors this process may run on.
std::size_t default_segment_setup_threads();

// How much nicer than the process the set-up threads run.
inline constexpr int kSegmentSetUpNice = 10;

// Where a segment lies on the timeline, kept with its set-up so that one nobody will ask for any
// more can be dropped.
struct SegmentSpan {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
};

// Segment effects made on the threads "segment-setup" (started as set-ups wait for them, at most
// `threads`, kSegmentSetUpNice below the process's priority), in the order they were asked for, side
// by side; and the effects the render loop let go, destroyed there, each before any set-up asked for
// after it begins, so that its share of the script memory budget is back for them. Used by the
// render thread only, which hands work over with try_lock alone (what meets the lock taken waits for
// the next call) and waits for a set-up asleep, never past the deadline it gives.
class SegmentSetups {
public:
    SegmentSetups();
    explicit SegmentSetups(std::size_t threads);
    // Drops the set-ups not yet begun, waits for those in progress (bounded by their time limits)
    // and destroys every effect given back.
    ~SegmentSetups();
    SegmentSetups(SegmentSetups&&) noexcept;
    SegmentSetups& operator=(SegmentSetups&&) noexcept;

    // Hands the set-up of segment `segment_id` with `definition` over, unless one for that
    // definition is under way or ready; an earlier one for another definition is dropped. Never waits.
    void request(const std::string& segment_id, const model::EffectDefinition& definition,
                 const effects::EffectRegistry& registry, SegmentSpan span);

    // The effect of segment `segment_id` with `definition` once its set-up has ended, handed out once;
    // none while it is under way. Asks for the set-up as request does; the first ask of a set-up waits
    // for it until `wait_until` (asleep: the caller's core is free meanwhile), later ones only look.
    // A set-up that the script memory budget refused while an effect given back since was still
    // holding its share is begun anew (none is answered). Should no thread start, the effect is made
    // here and now.
    std::optional<util::Result<effects::EffectInstancePtr>> take(const std::string& segment_id,
                                                                 const model::EffectDefinition& definition,
                                                                 const effects::EffectRegistry& registry,
                                                                 SegmentSpan span,
                                                                 std::chrono::steady_clock::time_point wait_until);

    // Whether a set-up for the segment is under way or ready to be taken.
    bool asked(const std::string& segment_id) const { return jobs_.contains(segment_id); }

    // Destroys the effect on a set-up thread (here, when none runs).
    void release(effects::EffectInstancePtr instance);
    // Effects given back so far.
    std::uint64_t releases() const { return releases_; }

    // Drops the set-ups of the segments `unwanted` names (by id and span): one in progress runs to its
    // end and its effect is destroyed unseen, beside the frames.
    void drop_if(const std::function<bool(const std::string& segment_id, SegmentSpan span)>& unwanted);
    // Drops every set-up.
    void clear();
    std::size_t size() const { return jobs_.size(); }
    // Threads started so far.
    std::size_t thread_count() const;

    // Hands what the threads' lock kept back to them, when it is free now; starts threads while
    // set-ups outnumber the idle ones. Called once a frame, and by the calls above.
    void hand_over();

private:
    struct Job;
    struct Pool;

    std::shared_ptr<Job> ask(const std::string& segment_id, const model::EffectDefinition& definition,
                             const effects::EffectRegistry& registry, SegmentSpan span);
    void drop(Job& job);

    std::size_t max_threads_;
    std::unordered_map<std::string, std::shared_ptr<Job>> jobs_;
    // Not yet handed over, in the order asked for: releases go before the set-ups.
    std::vector<std::shared_ptr<Job>> outbox_jobs_;
    std::vector<effects::EffectInstancePtr> outbox_releases_;
    std::uint64_t releases_ = 0;         // every release
    std::uint64_t pooled_releases_ = 0;  // those handed to the threads
    std::unique_ptr<Pool> pool_;
    bool pool_failed_ = false;  // no thread could be started: set-ups are made on the frame
};

}  // namespace lumavant::engine

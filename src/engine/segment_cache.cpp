/*
 * Decides in each frame which effect instance a sequence segment draws with, and keeps three
 * records per segment id in RenderLoopState: finished instances, failures, and set-ups under way.
 * tend_segment_effects runs before drawing, gives back what is over and requests scripts early;
 * segment_effect_for then serves the cached instance, collects a finished set-up or records a
 * failure. carry_segment_effects matches the records to an edited sequence by id. Instances leave
 * the cache through segment_setups.release, whose count of releases tells a script refused for the
 * budget when trying again makes sense.
 */
#include "engine/segment_cache.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "effects/lua/lua_state.h"
#include "engine/live_effects.h"
#include "engine/render_loop_state.h"
#include "engine/sequencer_render.h"
#include "logging/log.h"

namespace lumavant::engine {

namespace {

void log_segment_failure(const std::string& segment_id, const SegmentFailure& failure) {
    LV_LOG_WARN(kRenderLoopTarget, "Segment effect '{}' could not be made: skipped in {} frames", segment_id,
                failure.frames);
}

SegmentSpan span_of(const model::SequenceSegment& segment) { return {segment.start_ms, segment.end_ms}; }

// The loop's length while the loop is on (the playhead wraps there), else none.
std::optional<std::uint64_t> loop_length(const model::Sequence& sequence) {
    const std::uint64_t duration = sequence.duration_ms;
    // A duration of 0 has no point to wrap at, so it counts as not looping.
    if (!sequence.loop_active || duration == 0) return std::nullopt;
    const std::uint64_t crossfade = sequence.loop_crossfade_ms;
    // The playhead wraps where the crossfade begins: 10000 ms with a crossfade of 2000 wraps at
    // 8000. A crossfade as long as the sequence or longer is ignored, which also keeps the
    // subtraction from wrapping below zero.
    return crossfade < duration ? duration - crossfade : duration;
}

// Whether the segment is active at p or starts within the look-ahead, straight on or after the wrap.
bool active_or_soon(SegmentSpan span, std::uint64_t p, std::optional<std::uint64_t> wraps_at) {
    // The end is exclusive: a segment from 0 to 500 is no longer active at 500.
    if (span.start_ms <= p && p < span.end_ms) return true;
    if (span.start_ms > p && span.start_ms - p <= kSegmentLookAheadMs) return true;
    // Once the look-ahead reaches the wrap, the part beyond it is counted from 0. With a wrap at
    // 8000 and p at 7500, 7500 + 1000 - 8000 = 500, so segments starting at 500 or earlier are
    // soon. Returning early when the wrap is out of reach also keeps that unsigned subtraction
    // from going below zero.
    if (!wraps_at || p + kSegmentLookAheadMs < *wraps_at) return false;
    return span.start_ms <= p + kSegmentLookAheadMs - *wraps_at && span.start_ms < span.end_ms;
}

// Gives back the instances and drops the set-ups of the segments that start after p: made ahead of
// time, they must not keep a segment that is due now out of the budget. Whether any went.
bool make_room_before(RenderLoopState& state, std::uint64_t p) {
    bool freed = false;
    for (auto it = state.segment_effects.begin(); it != state.segment_effects.end();) {
        if (it->second.span.start_ms > p) {
            state.segment_setups.release(std::move(it->second.instance));
            it = state.segment_effects.erase(it);
            freed = true;
        } else {
            ++it;
        }
    }
    // The size before and after tells whether any set-up was dropped, so that a true result means
    // something really made room.
    const std::size_t asked = state.segment_setups.size();
    state.segment_setups.drop_if([&](const std::string&, SegmentSpan span) { return span.start_ms > p; });
    return freed || state.segment_setups.size() != asked;
}

}  // namespace

effects::EffectFactory segment_effect_factory(const model::EffectDefinition& definition,
                                              const effects::EffectRegistry* registry) {
    const model::BuiltInComputation* built_in = definition.computation.as_built_in();
    // A null factory is an ordinary result here: comparing two of them in carry_segment_effects
    // finds scripts equal, leaving the decision to their definitions.
    return built_in && registry ? registry->find(built_in->effect_id) : nullptr;
}

effects::EffectInstance* segment_effect_for(RenderLoopState& state, const model::SequenceSegment& segment,
                                            std::uint64_t p, SetUpWait& wait) {
    auto cached = state.segment_effects.find(segment.id);
    const bool has_old = cached != state.segment_effects.end();
    effects::EffectInstance* old = has_old ? cached->second.instance.get() : nullptr;
    if (has_old) {
        // Refreshed on every drawing, so that tending and make_room_before judge the instance by
        // the segment's present place.
        cached->second.span = span_of(segment);
        if (!cached->second.outdated) return old;
    }
    // Nothing new can be made without a registry, so a changed segment goes on with its old
    // instance and one without any gets null.
    if (!state.effect_registry) return old;
    if (!has_old) {
        if (auto failed = state.segment_failures.find(segment.id); failed != state.segment_failures.end()) {
            // Only a refusal for the budget carries a release count. If it was noted at 4 and
            // releases() is now 5, something has been given back since and another try is
            // worthwhile; other failures wait for a new definition.
            const bool room_since = failed->second.budget_releases &&
                                    state.segment_setups.releases() > *failed->second.budget_releases;
            if (failed->second.definition == segment.effect_definition && !room_since) {
                ++failed->second.frames;
                return nullptr;
            }
            // The failure is over, because of a new definition or new room: its skipped frames are
            // logged before the record goes, and a new attempt follows in this same call.
            log_segment_failure(failed->first, failed->second);
            state.segment_failures.erase(failed);
        }
    }
    const effects::EffectRegistry& registry = *state.effect_registry;
    util::Result<effects::EffectInstancePtr> made = util::err("");
    if (set_up_runs_script(segment.effect_definition)) {
        // A segment with an old instance draws that one meanwhile and never waits for the new one.
        auto until = has_old ? std::chrono::steady_clock::time_point::min() : wait.until();
        auto taken =
            state.segment_setups.take(segment.id, segment.effect_definition, registry, span_of(segment), until);
        // Not ready yet, which is no failure: nothing is recorded, and the segment draws its old
        // instance or, without one, nothing in this frame.
        if (!taken) return old;
        made = std::move(*taken);
    } else {
        // Effects that run no script in their set-up are made right here, within the frame.
        made = make_segment_effect(registry, segment.effect_definition);
    }
    // Stored with the instance or the failure, so that carry_segment_effects notices when the
    // registry later offers another factory for the same definition.
    const effects::EffectFactory factory = segment_effect_factory(segment.effect_definition, &registry);
    const bool for_the_budget = !made && effects::lua::ends_in_budget_exhausted(made.error());
    // Its start lies at or before p, so the room made never takes its own old instance.
    if (for_the_budget && set_up_runs_script(segment.effect_definition) && make_room_before(state, p)) {
        // Begun anew once what was made ahead is given back.
        state.segment_setups.request(segment.id, segment.effect_definition, registry, span_of(segment));
        return old;
    }
    // The old instance goes only now that the outcome is known, and it goes after a failure too:
    // the segment then draws nothing rather than an effect it no longer has. Neither old nor
    // cached may be used from here on.
    if (has_old) {
        state.segment_setups.release(std::move(cached->second.instance));
        state.segment_effects.erase(cached);
    }
    if (!made) {
        LV_LOG_ERROR(kRenderLoopTarget, "Failed to instantiate segment effect: {}", made.error());
        // Starts at 1 because the current frame is already skipped.
        SegmentFailure failure{model::clone_effect_definition(segment.effect_definition), factory, 1, std::nullopt};
        // Read after the old instance was given back, so that only later releases count as new
        // room.
        if (for_the_budget) failure.budget_releases = state.segment_setups.releases();
        state.segment_failures.insert_or_assign(segment.id, std::move(failure));
        return nullptr;
    }
    SegmentEffect entry{std::move(*made), model::clone_effect_definition(segment.effect_definition), factory,
                        span_of(segment), false};
    // The map owns the instance; the pointer returned is good only until the entry is given back
    // or replaced.
    return state.segment_effects.insert_or_assign(segment.id, std::move(entry)).first->second.instance.get();
}

void tend_segment_effects(RenderLoopState& state, std::uint64_t p, bool running) {
    // Comes before the early returns, so it also happens with no sequence loaded or while playback
    // is not running.
    state.segment_setups.hand_over();
    if (!state.sequence) return;
    const model::Sequence& sequence = *state.sequence;
    const std::optional<std::uint64_t> wraps_at = loop_length(sequence);
    // Being over is not enough when the loop soon starts the segment again: with a wrap at 8000
    // and p at 7500, a segment from 200 to 900 keeps its instance. Segments still ahead of p are
    // kept however far away they are.
    auto over_and_past = [&](SegmentSpan span) { return span.end_ms <= p && !active_or_soon(span, p, wraps_at); };

    for (auto it = state.segment_effects.begin(); it != state.segment_effects.end();) {
        if (over_and_past(it->second.span)) {
            state.segment_setups.release(std::move(it->second.instance));
            it = state.segment_effects.erase(it);
        } else {
            ++it;
        }
    }
    if (state.segment_setups.size() != 0)
        state.segment_setups.drop_if([&](const std::string&, SegmentSpan span) { return over_and_past(span); });

    // Giving back above happens even when not running; asking for new set-ups does not.
    if (!running || !state.effect_registry) return;
    // The segments due now first; those about to start only once every one due now has its
    // instance, nearest first, so that what is made ahead never keeps one due now out of a thread
    // or the budget.
    const bool any_solo = any_track_soloed(sequence.tracks);
    bool due_waiting = false;
    std::vector<std::pair<std::uint64_t, const model::SequenceSegment*>> ahead;  // by how far ahead
    for (const model::SequenceSegment& segment : sequence.segments) {
        const SegmentSpan span = span_of(segment);
        if (!set_up_runs_script(segment.effect_definition) || !active_or_soon(span, p, wraps_at)) continue;
        auto cached = state.segment_effects.find(segment.id);
        // An outdated instance does not count as ready, so its replacement is requested while the
        // old one still draws.
        if (cached != state.segment_effects.end() && !cached->second.outdated) continue;
        if (state.segment_failures.contains(segment.id)) continue;  // decided when it is drawn
        // A segment that does not play, given the tracks and any solo, gets no script set up for
        // it.
        if (!segment_plays(segment, sequence.tracks, any_solo)) continue;
        const bool due = span.start_ms <= p && p < span.end_ms;
        // Noted before the check for a set-up already asked for, so one still under way also holds
        // back the segments ahead. A due segment with an old instance does not, as it has
        // something to draw meanwhile.
        if (due) due_waiting = due_waiting || cached == state.segment_effects.end();
        if (state.segment_setups.asked(segment.id)) continue;
        if (due) {
            state.segment_setups.request(segment.id, segment.effect_definition, *state.effect_registry, span);
        } else {
            // A start at or before p that is not due can only have passed through the wrap, so
            // wraps_at has a value here. With a wrap at 8000, p at 7500 and a start at 300, the
            // distance is 300 + 500 = 800.
            const std::uint64_t distance = span.start_ms > p ? span.start_ms - p : span.start_ms + (*wraps_at - p);
            ahead.emplace_back(distance, &segment);
        }
    }
    if (due_waiting) return;
    // Stable, so segments equally far ahead are requested in the order of the sequence.
    std::stable_sort(ahead.begin(), ahead.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [distance, segment] : ahead) {
        state.segment_setups.request(segment->id, segment->effect_definition, *state.effect_registry,
                                     span_of(*segment));
    }
}

void carry_segment_effects(RenderLoopState& state) {
    if (state.segment_effects.empty() && state.segment_failures.empty() && state.segment_setups.size() == 0) return;
    const effects::EffectRegistry* registry = state.effect_registry ? &*state.effect_registry : nullptr;
    // Views of map keys and segment ids, not copies: the loops below erase only entries whose id
    // is not in the set, so no view loses its string.
    std::unordered_set<std::string_view> kept;  // segments whose instance, failure or set-up goes on
    if (state.sequence) {
        for (const model::SequenceSegment& segment : state.sequence->segments) {
            const effects::EffectFactory factory = segment_effect_factory(segment.effect_definition, registry);
            if (auto cached = state.segment_effects.find(segment.id); cached != state.segment_effects.end()) {
                SegmentEffect& entry = cached->second;
                entry.span = span_of(segment);
                // Worked out afresh each time, so undoing an edit before the new instance is ready
                // clears the mark and the old instance simply stays.
                entry.outdated = !(entry.made_from == segment.effect_definition && entry.factory == factory);
                kept.insert(cached->first);
            }
            if (auto failed = state.segment_failures.find(segment.id); failed != state.segment_failures.end()) {
                // With a new definition or factory the failure no longer keeps its id, so the next
                // drawing may try again.
                if (failed->second.definition == segment.effect_definition && failed->second.factory == factory)
                    kept.insert(failed->first);
            }
            // Kept by id whatever its definition; segment_effect_for passes the current definition
            // when it takes the set-up.
            if (state.segment_setups.asked(segment.id)) kept.insert(segment.id);
        }
    }
    // With no sequence loaded nothing was kept, so these loops empty all three records.
    for (auto it = state.segment_effects.begin(); it != state.segment_effects.end();) {
        if (kept.contains(it->first)) {
            ++it;
            continue;
        }
        state.segment_setups.release(std::move(it->second.instance));
        it = state.segment_effects.erase(it);
    }
    for (auto it = state.segment_failures.begin(); it != state.segment_failures.end();) {
        if (kept.contains(it->first)) {
            ++it;
            continue;
        }
        log_segment_failure(it->first, it->second);
        it = state.segment_failures.erase(it);
    }
    if (state.segment_setups.size() != 0)
        state.segment_setups.drop_if(
            [&](const std::string& segment_id, SegmentSpan) { return !kept.contains(segment_id); });
}

void release_segment_effects(RenderLoopState& state) {
    // Each instance is handed to release before the map is cleared, since clearing alone would
    // destroy it without going through segment_setups.
    for (auto& [segment_id, entry] : state.segment_effects) state.segment_setups.release(std::move(entry.instance));
    state.segment_effects.clear();
    forget_segment_failures(state);
}

void forget_segment_failures(RenderLoopState& state) {
    for (const auto& [segment_id, failure] : state.segment_failures) log_segment_failure(segment_id, failure);
    state.segment_failures.clear();
    // Set-ups go together with the failures, so a new start inherits neither.
    state.segment_setups.clear();
}

}  // namespace lumavant::engine

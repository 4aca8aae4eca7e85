/*
 * Draws a sequence frame in layers: active segments are put in order, those silenced by mute or
 * solo drop out, and each remaining effect renders into a separate buffer that is then blended
 * into the output. A segment with a fixture list gets a context and buffer covering just those
 * LEDs, while the others share one whole-frame context and the loop state's scratch pixels.
 * Blending waits until a render has finished, so an effect that throws leaves the layers below it
 * as they were.
 */
#include "engine/sequencer_render.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <unordered_set>

#include "effects/effect_instance.h"
#include "engine/blend.h"
#include "engine/live_effects.h"
#include "engine/parameter_eval.h"
#include "engine/render_contexts.h"
#include "engine/render_loop_state.h"
#include "engine/segment_cache.h"
#include "engine/target_ranges.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "model/easing.h"

namespace lumavant::engine {

namespace {

// Segments whose render threw and has not yet run clean again: their fault is logged once, not in
// every frame. Render thread only.
thread_local std::unordered_set<std::string> t_faulted_segments;

// Searches from the back so that a later track wins over an earlier one. Tracks without fixtures
// are passed over: if two tracks match and the later has an empty list, the list of the earlier is
// returned. The pointer leads into `tracks`.
const std::vector<std::string>* last_track_list(std::span<const model::Track> tracks, auto matches) {
    for (auto track = tracks.rbegin(); track != tracks.rend(); ++track) {
        if (!track->target_fixture_ids.empty() && matches(*track)) return &track->target_fixture_ids;
    }
    return nullptr;
}

// Runs the segment's render; false when it threw (the segment then draws nothing this frame).
bool render_segment(effects::EffectInstance& instance, const std::string& segment_id,
                    const effects::RenderContext& context, const model::ParameterMap& parameters,
                    std::span<model::LinRgba> out) {
    try {
        instance.render(context, parameters, out);
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        if (t_faulted_segments.insert(segment_id).second) {
            logging::report_panic(logging::panic_payload(error), logging::panic_location(error));
        }
        return false;
    }
    // A clean run arms the log again: fail, fail, succeed, fail gives two entries. The emptiness
    // test spares the id lookup in a frame without faults.
    if (!t_faulted_segments.empty()) t_faulted_segments.erase(segment_id);
    return true;
}

}  // namespace

std::vector<const model::SequenceSegment*> active_segments_at(std::span<const model::SequenceSegment> segments,
                                                              std::uint64_t t_ms) {
    std::vector<const model::SequenceSegment*> active;
    for (const model::SequenceSegment& segment : segments) {
        // The end is exclusive, so of two adjoining segments 0 to 1000 and 1000 to 2000 only the
        // second is active at 1000.
        if (segment.start_ms <= t_ms && t_ms < segment.end_ms) active.push_back(&segment);
    }
    // Stability matters: segments of one track compare equal here, and a plain sort could reorder
    // them and so change which is blended on top.
    std::stable_sort(active.begin(), active.end(), [](const model::SequenceSegment* a, const model::SequenceSegment* b) {
        return a->track > b->track;
    });
    return active;
}

std::vector<std::string> active_segment_ids_at(std::span<const model::SequenceSegment> segments,
                                               std::uint64_t t_ms) {
    std::vector<std::string> ids;
    for (const model::SequenceSegment* segment : active_segments_at(segments, t_ms)) ids.push_back(segment->id);
    return ids;
}

const std::vector<std::string>* segment_target_list(const model::SequenceSegment& segment,
                                                    std::span<const model::Track> tracks) {
    if (segment.target_fixture_ids && !segment.target_fixture_ids->empty()) return &*segment.target_fixture_ids;
    if (segment.track_id) {
        const std::string& id = *segment.track_id;
        // A named track without fixtures does not end the search; the track number is tried next.
        if (auto* list = last_track_list(tracks, [&](const model::Track& t) { return t.id == id; })) return list;
    }
    return last_track_list(tracks, [&](const model::Track& t) { return t.index == segment.track; });
}

// Unlike last_track_list this accepts a track with no fixtures, so the track that decides mute and
// solo can be another than the one that supplies the fixture list.
const model::Track* segment_track(const model::SequenceSegment& segment, std::span<const model::Track> tracks) {
    auto last = [&](auto matches) -> const model::Track* {
        for (auto track = tracks.rbegin(); track != tracks.rend(); ++track) {
            if (matches(*track)) return &*track;
        }
        return nullptr;
    };
    if (segment.track_id) {
        const std::string& id = *segment.track_id;
        if (const model::Track* named = last([&](const model::Track& t) { return t.id == id; })) return named;
    }
    return last([&](const model::Track& t) { return t.index == segment.track; });
}

bool any_track_soloed(std::span<const model::Track> tracks) {
    return std::any_of(tracks.begin(), tracks.end(), [](const model::Track& t) { return t.solo; });
}

bool segment_plays(const model::SequenceSegment& segment, std::span<const model::Track> tracks, bool any_solo) {
    const model::Track* track = segment_track(segment, tracks);
    if (track != nullptr && track->mute) return false;
    // A segment that lies on no track plays until some track is soloed, then falls silent.
    return !any_solo || (track != nullptr && track->solo);
}

std::uint64_t segment_local_time_ms(const model::SequenceSegment& segment, std::uint64_t p) {
    // Times are unsigned, so a position before the start gives 0 instead of wrapping round. With
    // start 1000, loop_dauer_ms 400 and p 2100, local is 1100 and becomes 300.
    std::uint64_t local = p >= segment.start_ms ? p - segment.start_ms : 0;
    if (segment.loop_dauer_ms && *segment.loop_dauer_ms != 0) local %= *segment.loop_dauer_ms;
    return local;
}

void render_sequence_at(RenderLoopState& state, std::uint64_t p, const std::optional<effects::AudioLevels>& audio,
                        std::span<model::LinRgba> output, std::size_t n) {
    std::fill(output.begin(), output.end(), model::LinRgba{});
    if (!state.sequence) return;
    const model::Sequence& sequence = *state.sequence;
    const OutputState& routing = state.output;

    // The whole-frame context is the same for every untargeted segment but its time.
    std::optional<effects::RenderContext> whole_frame;
    auto whole_frame_context = [&]() -> effects::RenderContext& {
        // Built at the first untargeted segment, so a frame with only targeted ones does not pay
        // for it.
        if (!whole_frame) {
            if (routing.layout) {
                std::vector<PlacementRecord> records = whole_frame_placements(*routing.layout);
                whole_frame = render_context_from_layout(0.0, kSegmentDelta, state.frame_counter,
                                                         routing.layout->canvas_width,
                                                         routing.layout->canvas_height, records);
            } else {
                whole_frame = render_context_linear(0.0, kSegmentDelta, state.frame_counter, n);
            }
            whole_frame->audio = audio;
        }
        return *whole_frame;
    };

    const bool any_solo = any_track_soloed(sequence.tracks);
    SetUpWait set_up_wait;
    for (const model::SequenceSegment* segment : active_segments_at(sequence.segments, p)) {
        if (!segment_plays(*segment, sequence.tracks, any_solo)) continue;
        // The weight is taken at the timeline position, while the parameters and the effect get
        // the local time, which may loop.
        float weight = static_cast<float>(model::segment_weight_at(*segment, p));
        effects::EffectInstance* instance = segment_effect_for(state, *segment, p, set_up_wait);
        if (instance == nullptr) continue;

        std::uint64_t local_ms = segment_local_time_ms(*segment, p);
        auto overrides = state.segment_parameter_overrides.find(segment->id);
        model::ParameterMap parameters = evaluate_segment_parameters(
            *segment, local_ms, overrides != state.segment_parameter_overrides.end() ? &overrides->second : nullptr);
        double time = static_cast<double>(local_ms) / 1000.0;

        const std::vector<std::string>* targets = segment_target_list(*segment, sequence.tracks);
        if (targets == nullptr) {
            effects::RenderContext& context = whole_frame_context();
            // The context is shared, so without this a segment would run at the time of the one
            // drawn before it.
            context.time = time;
            if (state.segment_pixels.size() < n) state.segment_pixels.resize(n);
            std::span<model::LinRgba> scratch(state.segment_pixels.data(), n);
            // The scratch buffer only grows and can still hold earlier pixels; clearing it keeps
            // them from showing through where an effect writes nothing.
            std::fill(scratch.begin(), scratch.end(), model::LinRgba{});
            if (!render_segment(*instance, segment->id, context, parameters, scratch)) continue;
            std::size_t count = std::min(n, output.size());
            for (std::size_t i = 0; i < count; ++i) {
                output[i] = blend_pixel(output[i], scratch[i], segment->blend_mode, weight);
            }
            continue;
        }

        std::vector<TargetRange> ranges =
            collect_target_ranges(*targets, routing.artnet_outputs, routing.udp_outputs, routing.sacn_outputs);
        if (ranges.empty()) continue;
        effects::RenderContext context =
            build_subset_render_context(ranges, time, kSegmentDelta, state.frame_counter, routing.layout);
        context.audio = audio;
        std::vector<model::LinRgba> drawn(context.led_count);
        if (!render_segment(*instance, segment->id, context, parameters, drawn)) continue;
        // k counts through the drawn pixels across all ranges, i is the place in the frame. For
        // ranges of 50 LEDs from 100 and 20 from 300, drawn[50] lands in output[300]. k also
        // advances past LEDs outside the output, which keeps later ranges aligned.
        std::size_t k = 0;
        for (const TargetRange& range : ranges) {
            for (std::uint64_t j = 0; j < range.led_count; ++j, ++k) {
                std::uint64_t i = range.first_led + j;
                if (k < drawn.size() && i < output.size()) {
                    output[i] = blend_pixel(output[i], drawn[k], segment->blend_mode, weight);
                }
            }
        }
    }
}

}  // namespace lumavant::engine

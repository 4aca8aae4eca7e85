#pragma once
// One frame of the loaded sequence at a timeline position: the active segments in drawing order,
// each segment's cached effect run at its local time with its evaluated parameters, on all LEDs or
// on its target fixtures, blended into the frame. Render thread only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/audio_levels.h"
#include "model/color.h"
#include "model/sequence.h"

namespace lumavant::engine {

struct RenderLoopState;

// Segment effects always step by one sixtieth of a second, whatever the frame rate.
inline constexpr double kSegmentDelta = 1.0 / 60.0;

// The segments with start_ms <= t_ms < end_ms, by track number descending; segments of one track
// keep their list order. Drawing order: later ones are blended over earlier ones, so track 0 ends
// up on top.
std::vector<const model::SequenceSegment*> active_segments_at(std::span<const model::SequenceSegment> segments,
                                                              std::uint64_t t_ms);

// The ids of active_segments_at, in the same order.
std::vector<std::string> active_segment_ids_at(std::span<const model::SequenceSegment> segments,
                                               std::uint64_t t_ms);

// The fixtures a segment draws on: its own non-empty list; else the non-empty list of the track
// its track_id names; else that of the track whose index is its track number; else none (all
// LEDs). Of tracks sharing an id or index, the later one counts.
const std::vector<std::string>* segment_target_list(const model::SequenceSegment& segment,
                                                    std::span<const model::Track> tracks);

// The track a segment lies on: the last track its track_id names; else the last track whose index is
// its track number; else none.
const model::Track* segment_track(const model::SequenceSegment& segment, std::span<const model::Track> tracks);

// Whether playback draws the segment: not on a muted track; while any track is soloed, only on a
// soloed track (a muted soloed track stays silent). `any_solo` is any_track_soloed of the same
// tracks. Exports draw every segment whatever the flags, so a show file is the whole show.
bool any_track_soloed(std::span<const model::Track> tracks);
bool segment_plays(const model::SequenceSegment& segment, std::span<const model::Track> tracks, bool any_solo);

// The segment's time at timeline position p (p >= start_ms): from its start, restarting every
// loop_dauer_ms when that is set and not 0.
std::uint64_t segment_local_time_ms(const model::SequenceSegment& segment, std::uint64_t p);

// Clears `output` and draws the sequence at `p` into its first `n` pixels (n = the routing's LED
// count), leaving out the segments that segment_plays silences. Draws each segment with
// segment_effect_for (segment_cache.h); a segment without an instance (its effect cannot be made, or
// a script's set-up is under way) is skipped, as is one whose targets are not routed; the set-ups
// wait at most kSegmentSetUpWait per call. Needs a loaded sequence; `output` is not part of the
// state's buffers that this function uses itself.
void render_sequence_at(RenderLoopState& state, std::uint64_t p, const std::optional<effects::AudioLevels>& audio,
                        std::span<model::LinRgba> output, std::size_t n);

}  // namespace lumavant::engine

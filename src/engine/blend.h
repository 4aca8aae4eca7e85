#pragma once
// How a timeline segment's pixel is laid over the frame: a pure function in 32-bit floats, shared
// by live playback and the offline export. Live effects do not blend.
#include <cstdint>
#include <span>

#include "model/color.h"
#include "model/sequence.h"

namespace lumavant::engine {

// The base pixel moved toward the mode's target by `weight` clamped to 0..1, on all six channels.
// Every mode but Normal drives alpha toward 1 and mixes the colour temperatures weighted by the
// white channels. Nothing is clamped: Additive may leave channels above 1.
model::LinRgba blend_pixel(const model::LinRgba& base, const model::LinRgba& layer, model::BlendMode mode,
                           float weight);

// The loop's crossfade: while a looping sequence plays its first loop_crossfade_ms, each frame is
// mixed from the frame at the same distance into the tail (the last loop_crossfade_ms), so a pass
// flows into the next. It acts only while 0 < loop_crossfade_ms < duration_ms.
bool loop_crossfade_applies(const model::Sequence& sequence);

// min(1, t / crossfade) in 32-bit floats: the share of the head frame at t ms into the pass.
float crossfade_fraction(std::uint64_t t_ms, std::uint64_t crossfade_ms);

// head = tail + (head − tail) × k on all six channels of every pixel both spans hold.
void crossfade_into(std::span<model::LinRgba> head, std::span<const model::LinRgba> tail, float k);

}  // namespace lumavant::engine

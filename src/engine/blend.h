#pragma once
// How a timeline segment's pixel is laid over the frame: a pure function in 32-bit floats, shared
// by live playback and the offline export. Live effects do not blend.
#include "model/color.h"
#include "model/sequence.h"

namespace lumavant::engine {

// The base pixel moved toward the mode's target by `weight` clamped to 0..1, on all six channels.
// Every mode but Normal drives alpha toward 1 and mixes the colour temperatures weighted by the
// white channels. Nothing is clamped: Additive may leave channels above 1.
model::LinRgba blend_pixel(const model::LinRgba& base, const model::LinRgba& layer, model::BlendMode mode,
                           float weight);

}  // namespace lumavant::engine

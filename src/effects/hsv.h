#pragma once
// Hue, saturation and value to a pixel, all in 32-bit floats. Shared by the Lua host function
// set_led_hsv and the hue-based built-in effects.
#include "model/color.h"

namespace lumavant::effects {

// h in degrees, any finite value (wrapped into [0, 360)); s and v are clamped to 0..1 (NaN giving 0).
// The pixel has a 1, w 0, ct 0.5.
model::LinRgba hsv_to_rgb(float h, float s, float v);

}  // namespace lumavant::effects

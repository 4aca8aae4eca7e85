#pragma once
// Hue, saturation and value to a pixel, all in 32-bit floats. Shared by the Lua host function
// set_led_hsv and the hue-based built-in effects; inline so that per-LED loops with a constant
// saturation and value fold them away.
#include <cmath>

#include "effects/numeric.h"
#include "model/color.h"

namespace lumavant::effects {

// h in degrees, any finite value (wrapped into [0, 360)); s and v are clamped to 0..1 (NaN giving 0).
// The pixel has a 1, w 0, ct 0.5.
inline model::LinRgba hsv_to_rgb(float h, float s, float v) {
    const float hw = rem(rem(h, 360.0f) + 360.0f, 360.0f);
    const float hs = hw / 60.0f;  // [0, 6) for finite h
    const float vc = clamp01(v);
    const float sc = clamp01(s);
    const float c = sc * vc;
    const float x = c * (1.0f - std::fabs(rem(hs, 2.0f) - 1.0f));
    const float m = vc - c;
    if (hs < 1.0f) return model::LinRgba::opaque(c + m, x + m, 0.0f + m);
    if (hs < 2.0f) return model::LinRgba::opaque(x + m, c + m, 0.0f + m);
    if (hs < 3.0f) return model::LinRgba::opaque(0.0f + m, c + m, x + m);
    if (hs < 4.0f) return model::LinRgba::opaque(0.0f + m, x + m, c + m);
    if (hs < 5.0f) return model::LinRgba::opaque(x + m, 0.0f + m, c + m);
    return model::LinRgba::opaque(c + m, 0.0f + m, x + m);
}

}  // namespace lumavant::effects

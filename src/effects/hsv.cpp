#include "effects/hsv.h"

#include <cmath>

#include "effects/numeric.h"

namespace lumavant::effects {

model::LinRgba hsv_to_rgb(float h, float s, float v) {
    const float hw = rem(rem(h, 360.0f) + 360.0f, 360.0f);
    const float hs = hw / 60.0f;
    const float vc = clamp01(v);
    const float sc = clamp01(s);
    const float c = sc * vc;
    const float x = c * (1.0f - std::fabs(rem(hs, 2.0f) - 1.0f));
    const float m = vc - c;
    float r, g, b;
    if (hs < 1.0f) {
        r = c, g = x, b = 0.0f;
    } else if (hs < 2.0f) {
        r = x, g = c, b = 0.0f;
    } else if (hs < 3.0f) {
        r = 0.0f, g = c, b = x;
    } else if (hs < 4.0f) {
        r = 0.0f, g = x, b = c;
    } else if (hs < 5.0f) {
        r = x, g = 0.0f, b = c;
    } else {
        r = c, g = 0.0f, b = x;
    }
    return model::LinRgba::opaque(r + m, g + m, b + m);
}

}  // namespace lumavant::effects

#pragma once
// Hue, saturation and value to a pixel, all in 32-bit floats. Shared by the Lua host function
// set_led_hsv and the hue-based built-in effects; inline so that per-LED loops with a constant
// saturation and value fold them away.
#include <cmath>
#include <limits>
#include <span>

#include "effects/numeric.h"
#include "model/color.h"

namespace lumavant::effects {

namespace detail {

struct Channels {
    float r, g, b;
};

// The colour channels for a hue already wrapped once, h1 = rem(h, 360) with h finite (so h1 lies in
// (-360, 360)). BranchFree takes the remainders without branches, for the block conversion below;
// both forms give the same channels.
template <bool BranchFree>
inline Channels hsv_channels(float h1, float s, float v) {
    const auto wrap = [](float a, float b) {
        return BranchFree ? rem_by_whole_branch_free<float>(a, b)
                          : rem_by_whole<float, std::int32_t>(a, b);
    };
    const float hw = wrap(h1 + 360.0f, 360.0f);
    const float hs = hw / 60.0f;  // [0, 6)
    const float vc = clamp01(v);
    const float sc = clamp01(s);
    const float c = sc * vc;
    const float x = c * (1.0f - std::fabs(wrap(hs, 2.0f) - 1.0f));
    const float m = vc - c;
    // hs lies in sector k of the colour circle when k <= hs < k + 1. The channels are picked without
    // branches, since neighbouring LEDs often lie in different sectors.
    const bool s1 = hs >= 1.0f, s2 = hs >= 2.0f, s3 = hs >= 3.0f, s4 = hs >= 4.0f, s5 = hs >= 5.0f;
    const float cm = c + m;
    const float xm = x + m;
    // Each channel is c + m in two sectors, x + m in the two beside them and m in the other two.
    return Channels{((!s1) | s5) ? cm : ((s1 & !s2) | (s4 & !s5)) ? xm : m,
                    (s1 & !s3) ? cm : ((!s1) | (s3 & !s4)) ? xm : m,
                    (s3 & !s5) ? cm : ((s2 & !s3) | s5) ? xm : m};
}

}  // namespace detail

// h in degrees, any finite value (wrapped into [0, 360)); s and v are clamped to 0..1 (NaN giving 0).
// The pixel has a 1, w 0, ct 0.5. A NaN or infinite hue lies in the last sector with a NaN blue.
inline model::LinRgba hsv_to_rgb(float h, float s, float v) {
    const float h1 = rem(h, 360.0f);
    if (!std::isfinite(h1)) {
        const float vc = clamp01(v);
        const float c = clamp01(s) * vc;
        return model::LinRgba::opaque(c + (vc - c), vc - c, std::numeric_limits<float>::quiet_NaN());
    }
    const detail::Channels channels = detail::hsv_channels<false>(h1, s, v);
    return model::LinRgba::opaque(channels.r, channels.g, channels.b);
}

// out[i] = to_f32(rem(degrees[i], 360)) for every i of degrees: hues computed in double, wrapped
// and narrowed for hsv_to_rgb_each a block at a time. out has at least degrees.size() elements.
void wrap_hues_each(std::span<const double> degrees, std::span<float> out);

// out[i] = hsv_to_rgb(h[i], s, v) for every i of h, bit for bit, converting many pixels at once on
// the vector unit. out has at least h.size() elements.
void hsv_to_rgb_each(std::span<const float> h, float s, float v, std::span<model::LinRgba> out);

// out[i] = hsv_to_rgb(h[i], s[i], v[i]); s and v have at least h.size() elements.
void hsv_to_rgb_each(std::span<const float> h, std::span<const float> s, std::span<const float> v,
                     std::span<model::LinRgba> out);

}  // namespace lumavant::effects

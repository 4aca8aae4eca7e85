#pragma once
// The SSE kernel of the channel mapping: four float channels to their gamma-table indices at once.
// fixture_mapper.cpp maps every LED through it; the engine bench times it bare as the floor of the
// output stage's mapping.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "model/color.h"

namespace lumavant::engine::kernel {

// round(clamp(x, 0, 1) × 255) in every lane, halves away from zero; NaN gives 0. This is the one
// place the rounding lives: max and min return their second operand when the first is NaN, which
// makes them `x > 0 ? x : 0` and `x < 1 ? x : 1`, and t - trunc(t) is exact for t in 0..255, so a
// value just below a half is never rounded up (as t + 0.5 would round it).
inline __m128i channel_levels(__m128 x) {
    __m128 t = _mm_mul_ps(_mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(1.0f)), _mm_set1_ps(255.0f));
    __m128i whole = _mm_cvttps_epi32(t);
    __m128 fraction = _mm_sub_ps(t, _mm_cvtepi32_ps(whole));
    // A true comparison is -1 in its lane, so subtracting it rounds that lane up.
    return _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f))));
}

// The table entries of the first kCount lanes' levels, to out[0..kCount).
template <std::size_t kCount>
inline void write_gamma(__m128 x, const std::uint8_t* table, std::uint8_t* out) {
    alignas(16) std::int32_t levels[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(levels), channel_levels(x));
    for (std::size_t k = 0; k < kCount; ++k) out[k] = table[static_cast<std::size_t>(levels[k])];
}

static_assert(offsetof(model::LinRgba, g) == 4 && offsetof(model::LinRgba, b) == 8 &&
              offsetof(model::LinRgba, a) == 12 && offsetof(model::LinRgba, w) == 16 &&
              offsetof(model::LinRgba, ct) == 20);

// (r, g, b, a) of a pixel, each times its alpha (the last lane is unused).
inline __m128 premultiplied_rgb(const model::LinRgba& p) {
    __m128 rgba = _mm_loadu_ps(&p.r);
    return _mm_mul_ps(rgba, _mm_shuffle_ps(rgba, rgba, _MM_SHUFFLE(3, 3, 3, 3)));
}

// (r, g, b, w) of a pixel, each times its alpha.
inline __m128 premultiplied_rgbw(const model::LinRgba& p) {
    __m128 rgba = _mm_loadu_ps(&p.r);
    __m128 bawc = _mm_loadu_ps(&p.b);
    __m128 rgbw = _mm_shuffle_ps(rgba, bawc, _MM_SHUFFLE(2, 0, 1, 0));
    return _mm_mul_ps(rgbw, _mm_shuffle_ps(rgba, rgba, _MM_SHUFFLE(3, 3, 3, 3)));
}

}  // namespace lumavant::engine::kernel

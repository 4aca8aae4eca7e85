#include "engine/preview.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/bytes.h"

namespace lumavant::engine {

namespace {

static_assert(sizeof(model::LinRgba) == 6 * sizeof(float), "pixels are read as six packed floats");

// The colours of four LEDs at a time, one component of each LED per lane. The colour of an LED:
//   c = r × a (and g, b likewise), plus where w > 0 the white k = a × w times its tint of
//   f = ct limited to [0, 1] (NaN stays): r 0.9 f + (1 - f), g 0.95 f + 0.6 (1 - f), b f + 0.2 (1 - f);
//   the byte is c limited to [0, 1] (NaN shows as 0) times 255, truncated.
// Limiting the sum to 1 before the byte is already part of the byte's own clamp, and adding 0 where
// there is no white changes nothing a byte shows (only -0 becomes +0, both byte 0).
#if defined(__SSE2__)

struct Lanes {
    __m128 v;
};
inline Lanes operator*(Lanes x, Lanes y) { return {_mm_mul_ps(x.v, y.v)}; }
inline Lanes operator+(Lanes x, Lanes y) { return {_mm_add_ps(x.v, y.v)}; }
inline Lanes operator-(Lanes x, Lanes y) { return {_mm_sub_ps(x.v, y.v)}; }
inline Lanes splat(float x) { return {_mm_set1_ps(x)}; }

// Where w > 0 (not NaN): a mask of all ones.
inline Lanes positive(Lanes w) { return {_mm_cmpgt_ps(w.v, _mm_setzero_ps())}; }
inline bool any(Lanes mask) { return _mm_movemask_ps(mask.v) != 0; }
inline Lanes where(Lanes mask, Lanes x) { return {_mm_and_ps(mask.v, x.v)}; }

// x limited to [0, 1] as std::clamp does it: NaN stays NaN. maxps and minps give their second
// operand when either is NaN or both are equal.
inline Lanes clamp_unit(Lanes x) { return {_mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), x.v))}; }

// The four pixels at p, one component per lane. The lanes hold the LEDs in the order 0, 2, 1, 3.
struct Block {
    Lanes r, g, b, a, w, ct;
};
inline Block load_block(const model::LinRgba* p) {
    const float* f = reinterpret_cast<const float*>(p);
    const __m128 v0 = _mm_loadu_ps(f);       // r0 g0 b0 a0
    const __m128 v1 = _mm_loadu_ps(f + 4);   // w0 c0 r1 g1
    const __m128 v2 = _mm_loadu_ps(f + 8);   // b1 a1 w1 c1
    const __m128 v3 = _mm_loadu_ps(f + 12);  // r2 g2 b2 a2
    const __m128 v4 = _mm_loadu_ps(f + 16);  // w2 c2 r3 g3
    const __m128 v5 = _mm_loadu_ps(f + 20);  // b3 a3 w3 c3
    const __m128 rg02 = _mm_unpacklo_ps(v0, v3), ba02 = _mm_unpackhi_ps(v0, v3);
    const __m128 wc02 = _mm_unpacklo_ps(v1, v4), rg13 = _mm_unpackhi_ps(v1, v4);
    const __m128 ba13 = _mm_unpacklo_ps(v2, v5), wc13 = _mm_unpackhi_ps(v2, v5);
    return {{_mm_movelh_ps(rg02, rg13)}, {_mm_movehl_ps(rg13, rg02)}, {_mm_movelh_ps(ba02, ba13)},
            {_mm_movehl_ps(ba13, ba02)}, {_mm_movelh_ps(wc02, wc13)}, {_mm_movehl_ps(wc13, wc02)}};
}

// Lanes limited to [0, 1] (NaN to 0), times 255, truncated.
inline __m128i byte_lanes(Lanes x) {
    const __m128 limited = _mm_min_ps(_mm_max_ps(x.v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    return _mm_cvttps_epi32(_mm_mul_ps(limited, _mm_set1_ps(255.0f)));
}

// The 12 bytes r, g, b of the four LEDs of a block, in LED order; with room_after, 4 bytes more of
// no meaning follow them (one store instead of two).
template <bool room_after>
inline void store_block(Lanes r, Lanes g, Lanes b, std::uint8_t* out) {
    __m128i rgb = _mm_or_si128(byte_lanes(r),
                               _mm_or_si128(_mm_slli_epi32(byte_lanes(g), 8), _mm_slli_epi32(byte_lanes(b), 16)));
    rgb = _mm_shuffle_epi32(rgb, _MM_SHUFFLE(3, 1, 2, 0));  // LEDs 0, 1, 2, 3, three bytes in each lane
    // Each 64-bit half: its lower LED, then the upper one moved down a byte to follow it (6 bytes).
    const __m128i low_leds = _mm_set_epi32(0, -1, 0, -1);
    const __m128i pairs =
        _mm_or_si128(_mm_and_si128(rgb, low_leds), _mm_srli_epi64(_mm_andnot_si128(low_leds, rgb), 8));
    // Bytes 0..5 from the lower half, 6..11 from the upper one.
    const __m128i upper = _mm_srli_si128(_mm_unpackhi_epi64(_mm_setzero_si128(), pairs), 2);
    const __m128i bytes = _mm_or_si128(_mm_move_epi64(pairs), upper);
    if constexpr (room_after) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        const int last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
        std::memcpy(out + 8, &last, 4);
    }
}

#else

struct Lanes {
    float v[4];
};
template <class Op>
inline Lanes each(Lanes x, Lanes y, Op op) {
    Lanes out;
    for (int i = 0; i < 4; ++i) out.v[i] = op(x.v[i], y.v[i]);
    return out;
}
inline Lanes operator*(Lanes x, Lanes y) { return each(x, y, [](float p, float q) { return p * q; }); }
inline Lanes operator+(Lanes x, Lanes y) { return each(x, y, [](float p, float q) { return p + q; }); }
inline Lanes operator-(Lanes x, Lanes y) { return each(x, y, [](float p, float q) { return p - q; }); }
inline Lanes splat(float x) { return {{x, x, x, x}}; }
inline Lanes positive(Lanes w) { return each(w, w, [](float p, float) { return p > 0.0f ? 1.0f : 0.0f; }); }
inline bool any(Lanes mask) { return mask.v[0] + mask.v[1] + mask.v[2] + mask.v[3] > 0.0f; }
inline Lanes where(Lanes mask, Lanes x) {
    return each(mask, x, [](float m, float p) { return m > 0.0f ? p : 0.0f; });
}
inline Lanes clamp_unit(Lanes x) {
    return each(x, x, [](float p, float) { return std::clamp(p, 0.0f, 1.0f); });
}

struct Block {
    Lanes r, g, b, a, w, ct;
};
inline Block load_block(const model::LinRgba* p) {
    Block out;
    for (int i = 0; i < 4; ++i) {
        out.r.v[i] = p[i].r;
        out.g.v[i] = p[i].g;
        out.b.v[i] = p[i].b;
        out.a.v[i] = p[i].a;
        out.w.v[i] = p[i].w;
        out.ct.v[i] = p[i].ct;
    }
    return out;
}

inline std::uint8_t to_byte(float value) {
    float clamped = std::clamp(value, 0.0f, 1.0f);
    if (!(clamped >= 0.0f)) clamped = 0.0f;
    return static_cast<std::uint8_t>(clamped * 255.0f);
}
template <bool room_after>
inline void store_block(Lanes r, Lanes g, Lanes b, std::uint8_t* out) {
    for (int i = 0; i < 4; ++i) {
        out[3 * i] = to_byte(r.v[i]);
        out[3 * i + 1] = to_byte(g.v[i]);
        out[3 * i + 2] = to_byte(b.v[i]);
    }
}

#endif

// The 12 bytes of the four LEDs at p (and with room_after, 4 bytes of no meaning after them).
template <bool room_after>
inline void encode_block(const model::LinRgba* p, std::uint8_t* out) {
    const Block in = load_block(p);
    Lanes r = in.r * in.a;
    Lanes g = in.g * in.a;
    Lanes b = in.b * in.a;
    const Lanes lit = positive(in.w);
    if (any(lit)) {
        const Lanes f = clamp_unit(in.ct);
        const Lanes k = in.a * in.w;
        const Lanes warm = splat(1.0f) - f;
        r = r + where(lit, k * (splat(0.9f) * f + warm));
        g = g + where(lit, k * (splat(0.95f) * f + splat(0.6f) * warm));
        b = b + where(lit, k * (f + splat(0.2f) * warm));
    }
    store_block<room_after>(r, g, b, out);
}

// The 3 × n bytes of n LEDs.
void encode_leds(const model::LinRgba* pixels, std::size_t n, std::uint8_t* out) {
    std::size_t i = 0;
    // While two more LEDs follow a block, its 16-byte store overlaps only bytes still to be written.
    for (; i + 6 <= n; i += 4, out += 12) encode_block<true>(pixels + i, out);
    for (; i + 4 <= n; i += 4, out += 12) encode_block<false>(pixels + i, out);
    if (i == n) return;
    model::LinRgba rest[4];
    std::copy(pixels + i, pixels + n, rest);
    std::uint8_t bytes[12];
    encode_block<false>(rest, bytes);
    std::memcpy(out, bytes, 3 * (n - i));
}

}  // namespace

std::array<std::uint8_t, 3> preview_led_bytes(const model::LinRgba& pixel) {
    std::array<std::uint8_t, 3> bytes;
    encode_leds(&pixel, 1, bytes.data());
    return bytes;
}

void encode_preview_frame_into(std::span<const model::LinRgba> pixels, std::uint64_t time_ms,
                               std::span<std::uint8_t> out) {
    // `out` may be a reused buffer holding an older frame: every byte is written.
    std::uint8_t* frame = out.data();
    frame[0] = 1;
    frame[1] = frame[2] = frame[3] = 0;
    auto count = static_cast<std::uint32_t>(pixels.size());
    util::write_little_endian<4>(frame + 4, count);
    util::write_little_endian<8>(frame + 8, time_ms);
    encode_leds(pixels.data(), pixels.size(), frame + kPreviewHeaderBytes);
}

std::vector<std::uint8_t> encode_preview_frame(std::span<const model::LinRgba> pixels, std::uint64_t time_ms,
                                               std::size_t room_before) {
    std::vector<std::uint8_t> message(room_before + preview_frame_size(pixels.size()));
    encode_preview_frame_into(pixels, time_ms, std::span(message).subspan(room_before));
    return message;
}

std::uint8_t automatic_preview_interval(std::size_t led_count) {
    if (led_count < 30'001) return 1;
    if (led_count < 150'001) return 2;
    return 4;
}

std::uint8_t manual_preview_interval(std::uint8_t frames) {
    if (frames == 0) return 1;
    return std::min<std::uint8_t>(frames, 60);
}

}  // namespace lumavant::engine

/*
 * Converts runs of hues, saturations and values to pixels with loops a compiler can vectorise.
 * Input is first tested for magnitude: ordinary values take the branch-free remainder, and a run
 * holding a huge, infinite or NaN value falls back to the scalar functions. Pixels go through in
 * blocks, so temporary channels fit in fixed arrays on the stack and nothing is allocated.
 */
#include "effects/hsv.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "effects/vector_clones.h"

namespace lumavant::effects {
namespace {

// Pixels per block, and the size of the stack arrays; convert_block must not be given a larger n.
constexpr std::size_t kBlock = 256;

// Whether every hue is finite and below 2^14 in magnitude, where rem(h, 360) takes the whole-divisor
// path: for a non-negative float the bit pattern orders like the value, and adding
// 2^31 - bits(2^14) sets the top bit exactly from 2^14 on (infinities and NaN included).
LUMAVANT_VECTOR_CLONES
bool all_moderate(const float* h, std::size_t n) {
    constexpr std::uint32_t kMagnitude = 0x7fffffffu;
    constexpr std::uint32_t kOffset = 0x80000000u - std::bit_cast<std::uint32_t>(0x1p14f);
    std::uint32_t reached = 0;
    // The sums are ORed together without an early exit, which keeps the loop free of branches. For
    // 16384 the sum is 0x46800000 + 0x39800000 = 0x80000000, so the top bit is set; the largest
    // magnitude pattern still does not overflow 32 bits.
    for (std::size_t i = 0; i < n; ++i) reached |= (std::bit_cast<std::uint32_t>(h[i]) & kMagnitude) + kOffset;
    return (reached >> 31) == 0;
}

LUMAVANT_VECTOR_CLONES
void channels_of(const float* __restrict h, const float* __restrict s, const float* __restrict v,
                 float* __restrict r, float* __restrict g, float* __restrict b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const detail::Channels c =
            detail::hsv_channels<true>(detail::rem_by_whole_branch_free<float>(h[i], 360.0f), s[i], v[i]);
        r[i] = c.r;
        g[i] = c.g;
        b[i] = c.b;
    }
}

// Whether every value is finite and below 2^40 in magnitude, the domain of the branch-free
// remainder of doubles; the same integer steps as all_moderate.
LUMAVANT_VECTOR_CLONES
bool all_moderate(const double* a, std::size_t n) {
    constexpr std::uint64_t kMagnitude = ~(std::uint64_t{1} << 63);
    constexpr std::uint64_t kOffset = (std::uint64_t{1} << 63) - std::bit_cast<std::uint64_t>(0x1p40);
    std::uint64_t reached = 0;
    for (std::size_t i = 0; i < n; ++i) reached |= (std::bit_cast<std::uint64_t>(a[i]) & kMagnitude) + kOffset;
    return (reached >> 63) == 0;
}

LUMAVANT_VECTOR_CLONES
void wrap_hues(const double* __restrict a, float* __restrict out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(detail::rem_by_whole_branch_free(a[i], 360.0));
}

// One unsuitable hue sends the whole block through the scalar path, but leaves the other blocks
// fast.
void convert_block(const float* h, const float* s, const float* v, model::LinRgba* out, std::size_t n) {
    if (!all_moderate(h, n)) {
        for (std::size_t i = 0; i < n; ++i) out[i] = hsv_to_rgb(h[i], s[i], v[i]);
        return;
    }
    // Left uninitialised: only the first n elements are written and then read.
    std::array<float, kBlock> r, g, b;
    channels_of(h, s, v, r.data(), g.data(), b.data(), n);
    for (std::size_t i = 0; i < n; ++i) out[i] = model::LinRgba::opaque(r[i], g[i], b[i]);
}

}  // namespace

void wrap_hues_each(std::span<const double> degrees, std::span<float> out) {
    assert(out.size() >= degrees.size());
    // The test covers the whole span, not a block, so a single outlier makes every element take
    // the scalar loop.
    if (all_moderate(degrees.data(), degrees.size())) {
        wrap_hues(degrees.data(), out.data(), degrees.size());
        return;
    }
    for (std::size_t i = 0; i < degrees.size(); ++i) out[i] = to_f32(rem(degrees[i], 360.0));
}

void hsv_to_rgb_each(std::span<const float> h, float s, float v, std::span<model::LinRgba> out) {
    assert(out.size() >= h.size());
    // Filled once and reused from their start for each block. With 600 hues the blocks hold 256,
    // 256 and 88 pixels.
    std::array<float, kBlock> ss, vs;
    ss.fill(s);
    vs.fill(v);
    for (std::size_t start = 0; start < h.size(); start += kBlock) {
        const std::size_t n = std::min(kBlock, h.size() - start);
        convert_block(h.data() + start, ss.data(), vs.data(), out.data() + start, n);
    }
}

void hsv_to_rgb_each(std::span<const float> h, std::span<const float> s, std::span<const float> v,
                     std::span<model::LinRgba> out) {
    assert(out.size() >= h.size() && s.size() >= h.size() && v.size() >= h.size());
    for (std::size_t start = 0; start < h.size(); start += kBlock) {
        const std::size_t n = std::min(kBlock, h.size() - start);
        convert_block(h.data() + start, s.data() + start, v.data() + start, out.data() + start, n);
    }
}

}  // namespace lumavant::effects

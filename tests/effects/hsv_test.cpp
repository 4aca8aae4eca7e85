/*
 * Pins the numeric rules that effect rendering builds on and the HSV conversion on top of them.
 * Sample points with known colours come first, then the edge cases of clamping, remainder,
 * saturating casts and hash noise. The later tests take the plain one-value functions as the
 * reference and demand that the faster block and branch-free forms give the same bits, not just
 * close values. Inputs therefore gather around sector edges, range limits, signed zeros and
 * non-finite numbers, and the random ones use fixed seeds so that a failure repeats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "effects/hsv.h"
#include "effects/numeric.h"
#include "pixel_matchers.h"

namespace lumavant::effects {
namespace {

using model::LinRgba;

struct HsvCase {
    float h, s, v;
    LinRgba expected;
};

TEST(HsvToRgb, SamplePoints) {
    const HsvCase cases[] = {
        {0, 1, 1, LinRgba::opaque(1, 0, 0)},
        {360, 1, 1, LinRgba::opaque(1, 0, 0)},
        {60, 1, 1, LinRgba::opaque(1, 1, 0)},  // second sector starts at 60
        {120, 1, 1, LinRgba::opaque(0, 1, 0)},
        {180, 1, 1, LinRgba::opaque(0, 1, 1)},
        {240, 1, 1, LinRgba::opaque(0, 0, 1)},
        {300, 1, 1, LinRgba::opaque(1, 0, 1)},
        {30, 1, 1, LinRgba::opaque(1, 0.5f, 0)},
        {90, 2, 1, LinRgba::opaque(0.5f, 1, 0)},  // saturation clamped to 1
        {200, 1, -1, LinRgba::opaque(0, 0, 0)},   // value clamped to 0
        {0, 0, 0.5f, LinRgba::opaque(0.5f, 0.5f, 0.5f)},
        {123, 0, 0.5f, LinRgba::opaque(0.5f, 0.5f, 0.5f)},
        {0, std::numeric_limits<float>::quiet_NaN(), 1, LinRgba::opaque(1, 1, 1)},  // NaN saturation is 0
    };
    for (const HsvCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "h " << c.h << " s " << c.s << " v " << c.v);
        EXPECT_PIXEL_NEAR(hsv_to_rgb(c.h, c.s, c.v), c.expected);
    }
}

TEST(HsvToRgb, HueWrapsBothWays) {
    // Each pair names the same angle: 720.5 less two turns is 0.5, and -725 plus three turns is
    // 355.
    const float pairs[][2] = {{-30, 330}, {720.5f, 0.5f}, {-360, 0}, {-725, 355}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair[0]);
        EXPECT_PIXEL_NEAR(hsv_to_rgb(pair[0], 1, 1), hsv_to_rgb(pair[1], 1, 1));
    }
}

TEST(NumericConventions, ClampTurnsNanIntoZero) {
    // NaN compares false with both bounds, so a clamp could easily let it through. Here it has to
    // come out as 0, which keeps it from spreading into pixels.
    EXPECT_EQ(clamp01(std::nan("")), 0.0);
    EXPECT_EQ(clamp01(std::nanf("")), 0.0f);
    EXPECT_EQ(clamp01(-2.0), 0.0);
    EXPECT_EQ(clamp01(2.0), 1.0);
    EXPECT_EQ(clamp01(0.25), 0.25);
}

TEST(NumericConventions, RemainderKeepsTheSignOfTheDividend) {
    // The result follows the dividend as in std::fmod, so -30 stays -30 and does not become 330.
    // Code that needs a positive angle has to add the divisor itself.
    EXPECT_DOUBLE_EQ(rem(-30.0, 360.0), -30.0);
    EXPECT_DOUBLE_EQ(rem(370.0, 360.0), 10.0);
    EXPECT_DOUBLE_EQ(rem(-0.25, 1.0), -0.25);
}

TEST(NumericConventions, SaturatingConversions) {
    const double inf = std::numeric_limits<double>::infinity();
    // Pairs an input with its result in both target types. A plain cast of an out-of-range double
    // is undefined behaviour in C++, so the conversions must clip: 3e9 exceeds the int32 maximum
    // of 2147483647 but fits into 64 bits, and negative inputs become 0 when unsigned.
    struct Case {
        double in;
        std::int32_t i32;
        std::uint64_t u64;
    };
    const Case cases[] = {
        {2.9, 2, 2},
        {-2.9, -2, 0},
        {std::nan(""), 0, 0},
        {inf, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::uint64_t>::max()},
        {-inf, std::numeric_limits<std::int32_t>::min(), 0},
        {3e9, std::numeric_limits<std::int32_t>::max(), 3000000000u},
        {-3e9, std::numeric_limits<std::int32_t>::min(), 0},
        {1e20, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(saturating_i32(c.in), c.i32);
        EXPECT_EQ(saturating_u64(c.in), c.u64);
    }
    // The sign is kept here too: -3 leaves -1, not 1.
    EXPECT_EQ(rem2(-3), -1);
    EXPECT_EQ(rem2(4), 0);
}

TEST(NumericConventions, HashNoiseIsInTheUnitInterval) {
    for (int k = -1000; k < 1000; ++k) {
        const double h = hash_noise(k * 12.9898 + 78.233);
        ASSERT_GE(h, 0.0);
        // The interval is half open. A caller that scales the noise by a count n and truncates
        // could otherwise land on n.
        ASSERT_LT(h, 1.0);
    }
    EXPECT_DOUBLE_EQ(hash_noise(1.0), fract(std::sin(1.0) * 43758.5453));
}

}  // namespace
}  // namespace lumavant::effects

namespace lumavant::effects {
namespace {

template <class F>
bool same_bits(F a, F b) {
    // Comparing bytes tells 0.0 from -0.0, which == does not. NaN needs the second test because
    // two NaNs may differ in sign or payload.
    return std::memcmp(&a, &b, sizeof(F)) == 0 || (std::isnan(a) && std::isnan(b));
}

TEST(NumericConventions, RemainderEqualsFmodBitForBit) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> wide(-5000.0, 5000.0);
    const double divisors[] = {1.0, 2.0, 3.0, 360.0, 1.4, 0.5};
    std::vector<double> dividends = {0.0,  -0.0, 360.0, -360.0, 720.0, -720.0, 359.99999999999994,
                                     1e12, -1e12, 0x1p40, std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN(), 1e-300, -1e-300};
    for (int k = 0; k < 20000; ++k) dividends.push_back(wide(random));
    for (int k = -3000; k < 3000; ++k) {
        // Just below, at and just above whole multiples, where the quotient rounds up.
        const double m = k * 360.0;
        dividends.push_back(std::nextafter(m, -1e300));
        dividends.push_back(std::nextafter(m, 1e300));
        dividends.push_back(k * 3.0);
        // Steps one value towards zero from each whole number, the spot where a
        // divide-and-truncate remainder is most likely to pick the wrong multiple.
        dividends.push_back(std::nextafter(k * 1.0, 0.0));
    }
    for (const double b : divisors) {
        for (const double a : dividends) {
            ASSERT_TRUE(same_bits(rem(a, b), std::fmod(a, b))) << a << " rem " << b;
            // Narrowing changes the case as well as the type: 359.99999999999994 becomes exactly
            // 360, and 1e-300 becomes 0.
            const float af = static_cast<float>(a), bf = static_cast<float>(b);
            ASSERT_TRUE(same_bits(rem(af, bf), std::fmod(af, bf))) << af << " rem " << bf;
            // The branch-free form of the vector loops, within its domain.
            if (b == std::floor(b) && std::fabs(a) < 0x1p40) {
                // Only whole divisors and magnitudes below 2^40 belong to the domain, so 1.4 and
                // 0.5 are left out. 1e12 is just inside, as 2^40 is about 1.0995e12. NaN and
                // infinity fail the comparison and are skipped.
                ASSERT_TRUE(same_bits(detail::rem_by_whole_branch_free<double>(a, b), std::fmod(a, b)))
                    << a << " rem " << b;
            }
            // The float form has a much smaller domain, ending below 2^14 = 16384.
            if (b == std::floor(b) && std::fabs(af) < 0x1p14f) {
                ASSERT_TRUE(same_bits(detail::rem_by_whole_branch_free<float>(af, bf), std::fmod(af, bf)))
                    << af << " rem " << bf;
            }
        }
    }
}

bool same_pixel(const model::LinRgba& a, const model::LinRgba& b) {
    return same_bits(a.r, b.r) && same_bits(a.g, b.g) && same_bits(a.b, b.b) && same_bits(a.a, b.a) &&
           same_bits(a.w, b.w) && same_bits(a.ct, b.ct);
}

// The block conversion must give the pixels of hsv_to_rgb exactly, whatever lies in the same block:
// wrapped, negative, huge and non-finite hues, every sector boundary, out-of-range saturation and value.
TEST(HsvToRgb, BlockConversionMatchesOnePixelAtATime) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> hues = {0.0f, -0.0f, 360.0f, -360.0f, 359.99997f, 1e-30f, 16383.0f, -16383.0f,
                               16384.0f, 1e9f, -1e9f, nan, inf, -inf};
    for (int k = -12; k <= 12; ++k) {
        const float edge = 60.0f * static_cast<float>(k);
        // Adds each sector edge from -720 to 720 degrees with its nearest float on either side,
        // because a rounding difference there would select another sector.
        hues.insert(hues.end(), {edge, std::nextafter(edge, -1e9f), std::nextafter(edge, 1e9f)});
    }
    std::mt19937 random(11);
    std::uniform_real_distribution<float> wide(-20000.0f, 20000.0f);
    // The range passes 16384 on both sides, so ordinary hues and ones too large for the
    // branch-free remainder end up mixed within a block.
    for (int k = 0; k < 3000; ++k) hues.push_back(wide(random));  // crosses several blocks
    const float levels[] = {0.0f, 0.25f, 1.0f, -1.0f, 2.0f, nan};
    std::vector<float> sats(hues.size()), vals(hues.size());
    for (std::size_t i = 0; i < hues.size(); ++i) {
        // The saturation changes at each step and the value after every six, so 36 entries run
        // through all pairs of levels. For i = 8 the saturation is levels[2] = 1 and the value is
        // levels[1] = 0.25.
        sats[i] = levels[i % 6];
        vals[i] = levels[(i / 6) % 6];
    }

    std::vector<model::LinRgba> batch(hues.size());
    hsv_to_rgb_each(hues, sats, vals, batch);
    for (std::size_t i = 0; i < hues.size(); ++i) {
        ASSERT_TRUE(same_pixel(batch[i], hsv_to_rgb(hues[i], sats[i], vals[i])))
            << "h " << hues[i] << " s " << sats[i] << " v " << vals[i];
    }
    for (const float s : levels) {
        // This overload takes one saturation and one value for the whole batch and must agree with
        // the single-pixel function as well.
        hsv_to_rgb_each(hues, s, 0.75f, batch);
        for (std::size_t i = 0; i < hues.size(); ++i) {
            ASSERT_TRUE(same_pixel(batch[i], hsv_to_rgb(hues[i], s, 0.75f))) << "h " << hues[i] << " s " << s;
        }
    }
}

TEST(HsvToRgb, WrappedHuesMatchTheRemainder) {
    std::vector<double> degrees = {0.0, -0.0, 360.0, -360.0, 359.99999999999994, 720.0, -1e-300, 1e12, -1e12};
    for (int k = -4000; k < 4000; ++k) degrees.push_back(k * 7.31 + 0.123);
    std::vector<float> wrapped(degrees.size());
    wrap_hues_each(degrees, wrapped);
    for (std::size_t i = 0; i < degrees.size(); ++i) {
        // The expected value takes the remainder in double precision and narrows afterwards.
        // Narrowing first would lose digits of large angles such as 1e12.
        ASSERT_TRUE(same_bits(wrapped[i], to_f32(rem(degrees[i], 360.0)))) << degrees[i];
    }
    // Beyond the vector path's range, for the whole block.
    degrees.push_back(std::numeric_limits<double>::quiet_NaN());
    degrees.push_back(1e300);
    // The output has to grow along with the input before the second call.
    wrapped.resize(degrees.size());
    wrap_hues_each(degrees, wrapped);
    for (std::size_t i = 0; i < degrees.size(); ++i) {
        ASSERT_TRUE(same_bits(wrapped[i], to_f32(rem(degrees[i], 360.0)))) << degrees[i];
    }
}

}  // namespace
}  // namespace lumavant::effects

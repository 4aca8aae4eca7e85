#pragma once
// Numeric conventions shared by every built-in effect.
//
// Float minimum and maximum follow IEEE minNum/maxNum: when one operand is NaN the other one wins,
// so clamp01(NaN) is 0 and a NaN parameter never escapes as a NaN brightness through a clamp.
// std::min/std::max are not used on floats for that reason (they pass a NaN first operand through).
//
// Float-to-integer conversions here truncate toward zero, saturate at the bounds of the target type
// and give 0 for NaN; a plain cast of NaN or of an out-of-range value is undefined behaviour.
#include <cmath>
#include <cstdint>
#include <limits>

namespace lumavant::effects {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "effects rely on IEEE 754 float and double");

// Remainder that keeps the sign of the dividend (truncated division): rem(-30, 360) is -30.
// Always equal to std::fmod, bit for bit. For a whole divisor below 512 (360, 3, 2, 1: all divisors
// of the per-LED loops) and a moderate dividend it avoids both the library call and the division:
// the quotient is estimated with the reciprocal, which lands within one of the truncated quotient;
// every whole multiple q * b is an exact number, so a - q * b is exact (its true value is a multiple
// of the dividend's unit in the last place and smaller than the dividend's binade allows), and the
// one correction step is exact because the true remainder is representable.
namespace detail {
// The whole-divisor path itself, for a finite a with |a| below 2^40 (double) or 2^14 (float). It
// has no branch and no conversion to an integer, so loops over it run on the vector unit. The
// quotient is estimated in F itself and rounded to the nearest whole number by adding and
// subtracting 1.5 * 2^(digits - 1): for such a dividend that lands within one of the truncated
// quotient too.
template <class F>
inline F rem_by_whole_branch_free(F a, F b) {
    constexpr F kShift = F(1.5) * F(std::uint64_t{1} << (std::numeric_limits<F>::digits - 1));
    const F q = (a * (F(1) / b) + kShift) - kShift;
    const F r = a - q * b;
    // One step of b toward the remainder's range, [0, b) for a >= 0 and (-b, 0] below; at most one
    // of the two conditions of a side holds.
    const F toward_positive = (r < F(0) ? b : F(0)) - (r >= b ? b : F(0));
    const F toward_negative = (r <= -b ? b : F(0)) - (r > F(0) ? b : F(0));
    const F fixed = r + (a >= F(0) ? toward_positive : toward_negative);
    return std::copysign(fixed, a);  // a zero remainder takes the dividend's sign, as fmod gives it
}

// The same for code that runs one value at a time, where branches that almost always go one way
// cost less than the selects: the common cases first, quotients 0 and 1 of a non-negative
// dividend as hues and phases mostly are (a - b is exact there because a lies within a factor of
// two of b), then one correction step.
template <class F, class I>
inline F rem_by_whole(F a, F b) {
    if (a >= F(0) && a < b) return a;
    if (a >= b && a < b + b) return a - b;
    const double inverse = 1.0 / static_cast<double>(b);
    const F q = static_cast<F>(static_cast<I>(static_cast<double>(a) * inverse));
    F r = a - q * b;
    if (a >= F(0)) {
        if (r < F(0)) {
            r += b;
        } else if (r >= b) {
            r -= b;
        }
    } else if (r > F(0)) {
        r -= b;
    } else if (r <= -b) {
        r += b;
    }
    if (r == F(0)) r = std::copysign(F(0), a);
    return r;
}
}  // namespace detail

inline double rem(double a, double b) {
    if (b >= 1.0 && b < 512.0 && b == std::floor(b) && std::fabs(a) < 0x1p40) {
        return detail::rem_by_whole<double, std::int64_t>(a, b);
    }
    return std::fmod(a, b);
}
inline float rem(float a, float b) {
    if (b >= 1.0f && b < 512.0f && b == std::floor(b) && std::fabs(a) < 0x1p14f) {
        return detail::rem_by_whole<float, std::int32_t>(a, b);
    }
    return std::fmod(a, b);
}

// IEEE maxNum/minNum, as std::fmax/std::fmin but inlined (without fast-math the library calls stay
// calls): when one operand is NaN the other one is the result.
template <class F>
inline F max_num(F a, F b) { return (a < b || a != a) ? b : a; }
template <class F>
inline F min_num(F a, F b) { return (b < a || a != a) ? b : a; }

// min(1, max(0, v)) with NaN giving 0.
inline double clamp01(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// v - floor(v), in [0, 1) for finite v.
inline double fract(double v) { return v - std::floor(v); }

// Rounds to the nearest float; on IEEE targets a value beyond the float range becomes infinity.
inline float to_f32(double v) { return static_cast<float>(v); }

// Truncation toward zero, saturated to the signed 32-bit range, NaN giving 0.
inline std::int32_t saturating_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// Truncation toward zero, saturated to the unsigned 64-bit range: negative values and NaN give 0.
inline std::uint64_t saturating_u64(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// Remainder of a signed 32-bit whole number by 2 with the sign of the dividend: -1, 0 or 1.
inline std::int32_t rem2(std::int32_t v) { return v % 2; }

// The noise value of a sine, for loops that take their sines a block at a time (effects/trig.h):
// hash_noise(x) is sine_noise(sin(x)).
inline double sine_noise(double s) { return fract(s * 43758.5453); }

// The irregular but repeatable pattern source of the effects: fract(sin(x) * 43758.5453), in [0, 1).
inline double hash_noise(double x) { return sine_noise(std::sin(x)); }

inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr float kTwoPiF = 6.2831855f;
inline constexpr float kPiF = 3.1415927f;

}  // namespace lumavant::effects

#include "effects/trig.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "effects/numeric.h"
#include "effects/vector_clones.h"

namespace lumavant::effects {
namespace {

// Arguments at or beyond this magnitude (and NaN) take the library path; below it the multiple m
// of pi/2 taken off has at most 26 bits, so m * kPio2Hi and m * kPio2Mid are exact products.
constexpr double kLimit = 1e8;

constexpr double kOneOverPi = 0x1.45f306dc9c883p-2;
// pi/2 = kPio2Hi + kPio2Mid + kPio2Lo, the first two with at most 27 significant bits.
constexpr double kPio2Hi = 0x1.921fb54p+0;
constexpr double kPio2Mid = 0x1.10b461p-30;
constexpr double kPio2Lo = 0x1.a62633145c06ep-58;
// Adding and subtracting 1.5 * 2^52 rounds to the nearest whole number; the sum's low bits hold it.
constexpr double kShift = 0x1.8p52;

// Taylor coefficients (-1)^n / (2n + 1)! of the sine: on [-pi/2, pi/2] the first omitted term is
// below 1.3e-18.
constexpr double kS3 = -1.0 / 6.0;
constexpr double kS5 = 1.0 / 120.0;
constexpr double kS7 = -1.0 / 5040.0;
constexpr double kS9 = 1.0 / 362880.0;
constexpr double kS11 = -1.0 / 39916800.0;
constexpr double kS13 = 1.0 / 6227020800.0;
constexpr double kS15 = -1.0 / 1307674368000.0;
constexpr double kS17 = 1.0 / 355687428096000.0;
constexpr double kS19 = -1.0 / 121645100408832000.0;
constexpr double kS21 = 1.0 / 51090942171709440000.0;

// sin(x) for Phase 0, cos(x) for Phase 1. With x + Phase pi/2 = j pi + y and |y| <= pi/2 (a hair
// more where x / pi rounds across a half), the result is (-1)^j sin y: y = x - m pi/2 with
// m = 2j - Phase. Free of branches, so that the loops calling it run on the vector unit.
template <int Phase>
inline double sine_at(double x) {
    // The sine adds no half; even adding 0.0 would cost an instruction, since it turns -0 into +0.
    const double shifted = (Phase == 0 ? x * kOneOverPi : x * kOneOverPi + 0.5) + kShift;
    const double j = shifted - kShift;
    const std::uint64_t sign = std::bit_cast<std::uint64_t>(shifted) << 63;  // the parity of j
    const double m = 2.0 * j - Phase;

    // y = x - m pi/2 in three steps: the first is exact (both m * kPio2Hi and the difference are
    // exact numbers, the operands lying within a factor of two of each other), and the two smaller
    // parts leave an error of about one unit in the last place of y.
    const double y = ((x - m * kPio2Hi) - m * kPio2Mid) - m * kPio2Lo;

    const double z = y * y;
    // Estrin's scheme: pairs, then pairs of pairs, keep the chain of dependent steps short.
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double poly = ((kS3 + z * kS5) + z2 * (kS7 + z * kS9)) +
                        z4 * (((kS11 + z * kS13) + z2 * (kS15 + z * kS17)) + z4 * (kS19 + z * kS21));
    const double sine = y + y * z * poly;
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(sine) ^ sign);
}

template <int Phase, class Library>
__attribute__((always_inline)) inline void evaluate(const double* __restrict x, double* __restrict out,
                                                     std::size_t n, Library library) {
    // Whether any magnitude reaches the limit (NaN and the infinities included), found with integer
    // steps that vectorise: for a non-negative double the bit pattern orders like the value, and
    // adding 2^63 - bits(limit) sets the top bit exactly from the limit on.
    constexpr std::uint64_t kMagnitude = ~(std::uint64_t{1} << 63);
    constexpr std::uint64_t kOffset = (std::uint64_t{1} << 63) - std::bit_cast<std::uint64_t>(kLimit);
    std::uint64_t reached = 0;
    for (std::size_t i = 0; i < n; ++i) reached |= (std::bit_cast<std::uint64_t>(x[i]) & kMagnitude) + kOffset;
    if (reached >> 63) {
        for (std::size_t i = 0; i < n; ++i) {
            const double v = x[i];
            out[i] = std::fabs(v) < kLimit ? sine_at<Phase>(v) : library(v);
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = sine_at<Phase>(x[i]);
}

LUMAVANT_VECTOR_CLONES
void evaluate_sin(const double* __restrict x, double* __restrict out, std::size_t n) {
    evaluate<0>(x, out, n, [](double v) { return std::sin(v); });
}

LUMAVANT_VECTOR_CLONES
void evaluate_cos(const double* __restrict x, double* __restrict out, std::size_t n) {
    evaluate<1>(x, out, n, [](double v) { return std::cos(v); });
}

LUMAVANT_VECTOR_CLONES
void evaluate_sine_noise(const double* __restrict x, double* __restrict out, std::size_t n) {
    evaluate<0>(x, out, n, [](double v) { return std::sin(v); });
    for (std::size_t i = 0; i < n; ++i) out[i] = sine_noise(out[i]);
}

LUMAVANT_VECTOR_CLONES
void widen(const float* __restrict x, double* __restrict out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(x[i]);
}

LUMAVANT_VECTOR_CLONES
void narrow(const double* __restrict x, float* __restrict out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(x[i]);
}

}  // namespace

void sin_each(std::span<const float> x, std::span<float> out) {
    assert(out.size() >= x.size());
    constexpr std::size_t kBlock = 256;
    std::array<double, kBlock> wide, sines;
    for (std::size_t start = 0; start < x.size(); start += kBlock) {
        const std::size_t n = std::min(kBlock, x.size() - start);
        widen(x.data() + start, wide.data(), n);
        evaluate_sin(wide.data(), sines.data(), n);
        narrow(sines.data(), out.data() + start, n);
    }
}

void sin_each(std::span<const double> x, std::span<double> out) {
    assert(out.size() >= x.size());
    evaluate_sin(x.data(), out.data(), x.size());
}

void cos_each(std::span<const double> x, std::span<double> out) {
    assert(out.size() >= x.size());
    evaluate_cos(x.data(), out.data(), x.size());
}

void sine_noise_each(std::span<const double> x, std::span<double> out) {
    assert(out.size() >= x.size());
    evaluate_sine_noise(x.data(), out.data(), x.size());
}

}  // namespace lumavant::effects

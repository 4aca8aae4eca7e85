/*
 * Checks the block sine and cosine against the standard library, and the noise built on the block
 * sine against hash_noise. Below 1e8 in magnitude a double result may differ from the library by a
 * small fixed tolerance; from 1e8 on, and for the infinities and NaN, it must be the library's
 * result. The tests also require that a value depends on its own argument alone, whatever block or
 * array length it is computed in, and that the float version can write over its input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "effects/numeric.h"
#include "effects/trig.h"

namespace lumavant::effects {
namespace {

// An absolute bound, just over 2 × 2^-52 (4.44e-16), so it says little about relative accuracy
// where the result is close to zero.
constexpr double kTolerance = 4.5e-16;

// Stricter than ==, because 0.0 and -0.0 differ in their bits. The NaN clause accepts two NaNs
// whose sign or payload differ, which memcmp alone would reject.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

std::vector<double> sines(const std::vector<double>& x) {
    std::vector<double> out(x.size());
    sin_each(x, out);
    return out;
}

std::vector<double> cosines(const std::vector<double>& x) {
    std::vector<double> out(x.size());
    cos_each(x, out);
    return out;
}

TEST(BlockTrig, AgreesWithTheLibraryOverEveryRange) {
    std::mt19937_64 random(3);
    // The widest range stops at 9.9e7 to stay below the 1e8 limit, so every value drawn exercises
    // the fast path.
    for (const double range : {1.0, 10.0, 1e3, 1e6, 9.9e7}) {
        std::uniform_real_distribution<double> pick(-range, range);
        std::vector<double> x(5000);
        for (double& v : x) v = pick(random);
        const std::vector<double> s = sines(x), c = cosines(x);
        for (std::size_t i = 0; i < x.size(); ++i) {
            ASSERT_NEAR(s[i], std::sin(x[i]), kTolerance) << "sin " << x[i];
            ASSERT_NEAR(c[i], std::cos(x[i]), kTolerance) << "cos " << x[i];
        }
    }
}

TEST(BlockTrig, SpecialArguments) {
    const double inf = std::numeric_limits<double>::infinity();
    const double pi = 3.141592653589793;
    // Near multiples of pi/2, where the reduction cancels most digits, and at the ends of the fast path.
    std::vector<double> x = {0.0, -0.0, 1e-300, 5e-324, pi / 4, pi / 2, -pi / 2, pi, 2 * pi, 1e5 * pi,
                             33554432.0 * pi / 2, 99999999.5, -99999999.5};
    // The loop runs over a copy because push_back can reallocate x and invalidate its iterators.
    // The step above 99999999.5 is still below 1e8.
    for (const double v : std::vector<double>(x)) x.push_back(std::nextafter(v, inf));
    const std::vector<double> s = sines(x), c = cosines(x);
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(s[i], std::sin(x[i]), kTolerance) << "sin " << x[i];
        EXPECT_NEAR(c[i], std::cos(x[i]), kTolerance) << "cos " << x[i];
    }
    // Exact here, since the tolerance would also accept a cosine one step below 1.
    EXPECT_EQ(s[0], 0.0);
    EXPECT_EQ(c[0], 1.0);

    // From the limit on, and for the infinities and NaN, the library's own results.
    const std::vector<double> library = {1e8, -1e8, 1e15, 1e300, inf, -inf, std::numeric_limits<double>::quiet_NaN()};
    const std::vector<double> ls = sines(library), lc = cosines(library);
    for (std::size_t i = 0; i < library.size(); ++i) {
        EXPECT_TRUE(same_bits(ls[i], std::sin(library[i]))) << "sin " << library[i];
        EXPECT_TRUE(same_bits(lc[i], std::cos(library[i]))) << "cos " << library[i];
    }
}

TEST(BlockTrig, AValueDoesNotDependOnItsNeighbours) {
    // One huge argument sends its block down the library path; the other values must not change.
    std::vector<double> x;
    for (int k = 0; k < 300; ++k) x.push_back(k * 0.731 - 90.0);
    const std::vector<double> plain = sines(x);
    x[17] = 1e12;
    const std::vector<double> mixed = sines(x);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (i != 17) {
            ASSERT_TRUE(same_bits(mixed[i], plain[i])) << i;
        }
    }
    EXPECT_TRUE(same_bits(mixed[17], std::sin(1e12)));

    // Every length, including those that leave a remainder after the vector steps.
    for (std::size_t n = 0; n <= 9; ++n) {
        // These prefixes end before index 17, so they hold ordinary arguments only; n = 0 covers
        // the empty input.
        std::vector<double> part(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
        const std::vector<double> s = sines(part);
        for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(same_bits(s[i], mixed[i])) << n << " " << i;
    }
}

TEST(BlockTrig, FloatSinesAreWithinOneStepOfTheLibrary) {
    std::vector<float> x;
    for (int k = -700; k < 700; ++k) x.push_back(static_cast<float>(k) * 0.377f);
    x.push_back(3e9f);  // beyond the fast path
    std::vector<float> in_place = x;
    sin_each(in_place, in_place);  // the sines replace the arguments
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float library = std::sin(x[i]);
        // A sine never exceeds 1, so nextafter toward 2 is always one step up, and the allowed
        // error is the float spacing at that value.
        ASSERT_LE(std::fabs(in_place[i] - library), std::fabs(std::nextafter(library, 2.0f) - library)) << x[i];
    }
}

TEST(BlockTrig, SineNoiseIsTheNoiseOfTheBlockSine) {
    std::vector<double> x;
    for (int k = -500; k < 500; ++k) x.push_back(k * 12.9898 + 78.233);
    std::vector<double> noise(x.size());
    sine_noise_each(x, noise);
    const std::vector<double> s = sines(x);
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_TRUE(same_bits(noise[i], sine_noise(s[i]))) << x[i];
        ASSERT_GE(noise[i], 0.0);
        ASSERT_LT(noise[i], 1.0);
        // The sine's last bits are scaled by 43758.5453 and no more.
        ASSERT_NEAR(noise[i], hash_noise(x[i]), 1e-10) << x[i];
    }
}

}  // namespace
}  // namespace lumavant::effects

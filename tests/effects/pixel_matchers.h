/*
 * Compares two pixels component by component for gtest. The macros wrap near_pixel in EXPECT_TRUE,
 * so a mismatch is reported at the caller's line and the test goes on; its message uses
 * PrintToString, which finds PrintTo because that stands in the pixel type's own namespace.
 */
#pragma once
// Pixel comparison with a tolerance, printing all six components on failure.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "model/color.h"

namespace lumavant::model {
inline void PrintTo(const LinRgba& p, std::ostream* os) {
    *os << "(" << p.r << ", " << p.g << ", " << p.b << ", a " << p.a << ", w " << p.w << ", ct " << p.ct << ")";
}
}  // namespace lumavant::model

namespace lumavant::effects::testing {

inline ::testing::AssertionResult near_pixel(const model::LinRgba& actual, const model::LinRgba& expected,
                                             float tolerance = 1e-5f) {
    // The order fixes the number in the message: component 4 is w, 5 is ct.
    const float a[6] = {actual.r, actual.g, actual.b, actual.a, actual.w, actual.ct};
    const float e[6] = {expected.r, expected.g, expected.b, expected.a, expected.w, expected.ct};
    for (int k = 0; k < 6; ++k) {
        // Written as a negated <= so that NaN fails, as comparisons with NaN are false.
        if (!(std::fabs(a[k] - e[k]) <= tolerance)) {
            return ::testing::AssertionFailure() << "component " << k << ": got " << ::testing::PrintToString(actual)
                                                 << ", want " << ::testing::PrintToString(expected);
        }
    }
    return ::testing::AssertionSuccess();
}

#define EXPECT_PIXEL_NEAR(actual, expected) EXPECT_TRUE(::lumavant::effects::testing::near_pixel((actual), (expected)))
#define EXPECT_PIXEL_NEAR_TOL(actual, expected, tol) \
    EXPECT_TRUE(::lumavant::effects::testing::near_pixel((actual), (expected), (tol)))

}  // namespace lumavant::effects::testing

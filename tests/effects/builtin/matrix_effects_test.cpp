/*
 * Checks the effects that colour LEDs by their place on a plane. The tests place points by hand,
 * render one effect at a fixed time and compare with hues or wave values worked out independently
 * from the same coordinates. Coordinates run from 0 to 1 with the centre at 0.5, 0.5. The last two
 * tests run over all ids in the shared list and hold rules common to these effects: a pixel
 * depends only on its own point, and a plain strip is drawn as the line y = 0.5.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "effects/hsv.h"
#include "effects/pixel_matchers.h"
#include "effects/render_helpers.h"

namespace lumavant::effects {
namespace {

using namespace testing;

const LinRgba kRed = opaque(1, 0, 0), kBlue = opaque(0, 0, 1), kGreen = opaque(0, 1, 0), kYellow = opaque(1, 1, 0);

// Add a new plane effect here to have the two MatrixEffects tests at the end cover it.
const char* const kMatrixIds[] = {"matrix_test", "plasma2d", "regenbogen2d", "welle2d", "ringwellen2d"};

// Rendering at two times shows that the quadrants, the default mode, do not move.
TEST(MatrixTest, QuadrantsAtAnyTime) {
    for (const double t : {0.0, 3.7}) {
        const std::vector<LinRgba> out =
            render("matrix_test", plane_context({{0.25f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.25f}, {0.75f, 0.75f}}, t));
        EXPECT_EQ(out, (std::vector<LinRgba>{kRed, kBlue, kGreen, kYellow}));
    }
}

// The strip has y 0.5, which counts as the upper half of y: blue and yellow appear, not red and
// green.
TEST(MatrixTest, AStripIsTheLineThroughTheMiddle) {
    const std::vector<LinRgba> out = render("matrix_test", strip_context(4));
    EXPECT_EQ(out, (std::vector<LinRgba>{kBlue, kBlue, kYellow, kYellow}));
}

// The two points fall into neighbouring cells of different colour, both at half brightness at t 0.
TEST(MatrixTest, GridCellsPulse) {
    const ParameterMap grid = params({{"modus", f(3.0)}});
    const std::vector<LinRgba> out = render("matrix_test", plane_context({{0.05f, 0.05f}, {0.15f, 0.05f}}), grid);
    EXPECT_PIXEL_NEAR(out[0], opaque(0.5f, 0, 0.5f));
    EXPECT_PIXEL_NEAR(out[1], opaque(0, 0.5f, 0));
}

TEST(MatrixTest, DiagonalAndCircles) {
    EXPECT_PIXEL_NEAR(render("matrix_test", plane_context({{0.5f, 0.5f}}), params({{"modus", f(1.0)}}))[0],
                      hsv_to_rgb(180, 1, 1));
    // 1440 degrees per unit of distance: 0.125 from the centre is hue 180.
    EXPECT_PIXEL_NEAR(render("matrix_test", plane_context({{0.625f, 0.5f}}), params({{"modus", f(2.0)}}))[0],
                      hsv_to_rgb(180, 1, 1));
}

TEST(MatrixTest, ModesAreWholeNumbersAndStandStillAtSpeedZero) {
    std::vector<PlanePoint> points;
    // x climbs from 0 to 0.96 while y falls from 1 to 0.112, so the points cross the plane and two
    // modes are unlikely to agree on all of them by chance.
    for (int k = 0; k < 25; ++k) points.push_back({0.04f * static_cast<float>(k), 1.0f - 0.037f * static_cast<float>(k)});
    const RenderContext context = plane_context(points, 1.3);
    const auto with_mode = [&](ParameterValue mode) { return render("matrix_test", context, params({{"modus", mode}})); };
    EXPECT_EQ(with_mode(f(2.9)), with_mode(f(2.0)));
    // Modes outside the range are not clamped to the nearest one: -1 gives the grid, just as 7
    // does, and not mode 0.
    EXPECT_EQ(with_mode(f(-1.0)), with_mode(f(3.0)));
    EXPECT_EQ(with_mode(f(7.0)), with_mode(f(3.0)));
    // Converting NaN to an integer is undefined in C++, so it has to be caught before the mode is
    // truncated; it selects mode 0.
    EXPECT_EQ(with_mode(f(std::nan(""))), with_mode(f(0.0)));
    EXPECT_EQ(with_mode(i(2)), with_mode(f(2.0)));
    // Mode 0 is left out because QuadrantsAtAnyTime already shows it standing still.
    for (const double mode : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(mode);
        const ParameterMap still = params({{"modus", f(mode)}, {"geschwindigkeit", f(0.0)}});
        EXPECT_EQ(render("matrix_test", plane_context(points, 0.0), still),
                  render("matrix_test", plane_context(points, 7.0), still));
    }
}

TEST(Regenbogen2d, RadialHueGrowsFromTheCentre) {
    const ParameterMap radial = params({{"modus", f(1.0)}});
    EXPECT_PIXEL_NEAR(render("regenbogen2d", plane_context({{0.5f, 0.5f}}), radial)[0], kRed);
    // 60 degrees where r * 1.414 is a sixth.
    const float r = static_cast<float>(1.0 / 6.0 / 1.414);
    EXPECT_PIXEL_NEAR_TOL(render("regenbogen2d", plane_context({{0.5f + r, 0.5f}}), radial)[0], kYellow, 1e-4f);
}

TEST(Regenbogen2d, DiagonalAndDiamond) {
    // Diagonal: x + y = 0.5 gives hue 90, which is 180 degrees per unit of the sum.
    EXPECT_PIXEL_NEAR(render("regenbogen2d", plane_context({{0.25f, 0.25f}}))[0], hsv_to_rgb(90, 1, 1));
    // Diamond: 0.25 from the centre along x gives hue 90, which is 360 degrees per unit of
    // distance.
    EXPECT_PIXEL_NEAR(render("regenbogen2d", plane_context({{0.75f, 0.5f}}, 0.0), params({{"modus", f(3.0)}}))[0],
                      hsv_to_rgb(90, 1, 1));
    // Time moves the hue by 180 degrees per second at speed 1.
    EXPECT_PIXEL_NEAR(render("regenbogen2d", plane_context({{0.0f, 0.0f}}, 1.0))[0], hsv_to_rgb(180, 1, 1));
}

// Mixing a colour with itself must return it whatever the wave value is. All six components differ
// from one another, so a swapped or dropped one would show.
TEST(Welle2d, EqualColoursShowThatColourInEveryMode) {
    const LinRgba colour{0.2f, 0.4f, 0.6f, 0.8f, 0.1f, 0.3f};
    std::vector<PlanePoint> points;
    for (int k = 0; k < 30; ++k) points.push_back({0.033f * static_cast<float>(k), 0.5f + 0.01f * static_cast<float>(k)});
    for (const double mode : {0.0, 1.0, 2.0, 3.0}) {
        const ParameterMap same = params({{"modus", f(mode)},
                                          {"farbe1", ParameterValue::color(colour)},
                                          {"farbe2", ParameterValue::color(colour)}});
        for (const LinRgba& p : render("welle2d", plane_context(points, 0.77), same)) EXPECT_PIXEL_NEAR(p, colour);
    }
}

TEST(Welle2d, EveryModeFollowsItsWave) {
    // 300 points, more than one block of LEDs, at t 0.3 (speed 1, frequency 3).
    std::vector<PlanePoint> points;
    for (int k = 0; k < 300; ++k) {
        // x steps through 17 columns while y rises slowly from 0 to 1, so the points cover the
        // whole plane.
        points.push_back({static_cast<float>(k % 17) / 16.0f, static_cast<float>(k) / 299.0f});
    }
    const double two_pi = 6.283185307179586;
    // The waves are recomputed here in double precision, apart from the effect; a change to a
    // formula there has to be repeated here.
    const double phase = 0.3 * two_pi, f3 = 3.0 * two_pi;
    for (const int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        const std::vector<LinRgba> out =
            render("welle2d", plane_context(points, 0.3), params({{"modus", f(static_cast<double>(mode))}}));
        for (std::size_t k = 0; k < points.size(); ++k) {
            const double x = points[k][0], y = points[k][1], dx = x - 0.5, dy = y - 0.5;
            const double d = std::sqrt(dx * dx + dy * dy);
            // In the cross mode the y wave runs at 0.7 of the phase, so the two waves drift apart.
            // In the last mode the doubled angle gives two spiral arms. Example for mode 0 at d =
            // 0: sin(-0.6 pi) is about -0.951, so e is about 0.024 and the pixel is almost colour
            // 1.
            const double w = mode == 0   ? std::sin(d * f3 - phase)
                             : mode == 1 ? (std::sin(x * f3 - phase) + std::sin(y * f3 - 0.7 * phase)) * 0.5
                             : mode == 2 ? std::sin((x + y) / 1.414 * f3 - phase)
                                         : std::sin(2.0 * std::atan2(dy, dx) + d * f3 - phase);
            const float e = static_cast<float>(w * 0.5 + 0.5);  // between colour 1 and colour 2
            // The default colours are (0, 0.5, 1) and (1, 0, 0.5), so red rises with e while green
            // and blue each drop by half of it. The assertion ends the test at the first wrong LED
            // and prints its index.
            ASSERT_TRUE(near_pixel(out[k], LinRgba{e, 0.5f - 0.5f * e, 1.0f - 0.5f * e, 1, 0, 0.5f})) << k;
        }
    }
}

TEST(Welle2d, RippleFromTheCentre) {
    // At t 0 the centre is at sin 0: halfway between the colours.
    const LinRgba mid{0.5f, 0.25f, 0.75f, 1, 0, 0.5f};
    EXPECT_PIXEL_NEAR(render("welle2d", plane_context({{0.5f, 0.5f}}))[0], mid);
    // A quarter wavelength out (frequency 3): the crest, colour 2.
    const float quarter = static_cast<float>(0.25 / 3.0);
    EXPECT_PIXEL_NEAR(render("welle2d", plane_context({{0.5f + quarter, 0.5f}}))[0], opaque(1, 0, 0.5f));
}

TEST(Ringwellen2d, SourceCountIsAClampedInteger) {
    std::vector<PlanePoint> points;
    for (int k = 0; k < 40; ++k) points.push_back({0.025f * static_cast<float>(k), 0.9f - 0.02f * static_cast<float>(k)});
    const RenderContext context = plane_context(points, 2.3);
    const auto with = [&](ParameterValue v) { return render("ringwellen2d", context, params({{"quellen", v}})); };
    EXPECT_EQ(with(i(9)), with(i(6)));
    EXPECT_EQ(with(i(0)), with(i(1)));
    EXPECT_EQ(with(i(-4)), with(i(1)));
    // A float is not converted for this integer parameter: 2.0 is ignored and the default of 3
    // applies, as the next line confirms.
    EXPECT_EQ(with(f(2.0)), with(i(3)));
    EXPECT_EQ(with(f(2.0)), render("ringwellen2d", context));
    // Without this the equalities above would also hold for an effect that ignored the count.
    EXPECT_NE(with(i(2)), with(i(3)));
}

TEST(Ringwellen2d, AtASourceItsRingPhaseDecides) {
    // One source; an LED sitting on it sees s = sin(-5 T).
    const auto led_on_source0 = [](double t) {
        // Repeats the orbit of the first source, so the LED's distance to it is zero and only the
        // time term of the ring is left.
        const PlanePoint p{static_cast<float>(0.5 + 0.42 * std::sin(0.21 * t)),
                           static_cast<float>(0.5 + 0.42 * std::cos(0.15 * t))};
        return render("ringwellen2d", plane_context({p}, t), params({{"quellen", i(1)}}))[0];
    };
    // sin(-0.5) < 0: nothing adds up, the pixel is black.
    EXPECT_PIXEL_NEAR(led_on_source0(0.1), opaque(0, 0, 0));
    // sin(-3.5) > 0.
    const double s = std::sin(-3.5);
    // With s about 0.351, m is about 0.374. That gives hue 0.374 * 120 + 180 + 17.5, about 242,
    // saturation about 0.81 and brightness m * m, about 0.14. The 180 is the default farbversatz,
    // and 25 degrees per second is the drift over time.
    const double m = std::fmin(1.0, 1.8 * s * std::sqrt(s));
    const double hue = std::fmod(m * 120.0 + 180.0 + 25.0 * 0.7 + 360.0, 360.0);
    EXPECT_PIXEL_NEAR_TOL(led_on_source0(0.7),
                          hsv_to_rgb(static_cast<float>(hue), static_cast<float>(0.3 * m + 0.7),
                                     static_cast<float>(m * m)),
                          1e-4f);
}

TEST(MatrixEffects, EachLedDependsOnlyOnItsOwnPoint) {
    std::vector<PlanePoint> grid;
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) grid.push_back({static_cast<float>(x) / 5.0f, static_cast<float>(y) / 5.0f});
    }
    for (int x = 0; x < 6; ++x) grid.push_back({0.3f, static_cast<float>(x) / 5.0f});  // a column
    for (const char* id : kMatrixIds) {
        SCOPED_TRACE(id);
        const std::vector<LinRgba> together = render(id, plane_context(grid, 2.2));
        for (std::size_t k = 0; k < grid.size(); ++k) {
            // The comparison is exact, so an LED rendered alone must take the same value as within
            // the larger set; a shortcut for many LEDs may not round differently.
            RenderContext alone = plane_context({grid[k]}, 2.2);
            EXPECT_EQ(render(id, alone)[0], together[k]) << k;
        }
    }
}

TEST(MatrixEffects, WithoutPlanePositionsDrawTheLineThroughTheMiddle) {
    const RenderContext strip = strip_context(9, 1.7);
    std::vector<PlanePoint> line;
    // Reuses the strip's own positions as x, so both contexts describe the same LEDs and the
    // results can be compared exactly.
    for (const float x : *strip.positions) line.push_back({x, 0.5f});
    const RenderContext plane = plane_context(line, 1.7);
    for (const char* id : kMatrixIds) {
        SCOPED_TRACE(id);
        EXPECT_EQ(render(id, strip), render(id, plane));
    }
}

}  // namespace
}  // namespace lumavant::effects

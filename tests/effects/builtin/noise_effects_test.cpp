#include <gtest/gtest.h>

#include <cmath>

#include "effects/numeric.h"
#include "effects/pixel_matchers.h"
#include "effects/render_helpers.h"

namespace lumavant::effects {
namespace {

using namespace testing;

TEST(Fire, DimsTowardTheEndAndReachesFullRedAtTheStart) {
    const ParameterMap strong = params({{"intensitaet", f(1.0)}});
    bool full_red = false;
    for (int step = 0; step < 2000; ++step) {
        const std::vector<LinRgba> out = render("feuer", run_context({0.0f, 1.0f}, step * 0.0137), strong);
        full_red |= out[0].r == 1.0f;
        EXPECT_LE(out[1].r, 0.4f + 1e-6f);
        EXPECT_LE(out[1].g, 0.4f + 1e-6f);
        EXPECT_LE(out[1].b, 0.4f + 1e-6f);
        for (const LinRgba& p : out) {
            // Green needs noise above 0.3 and blue above 0.7, so they never outshine red.
            EXPECT_LE(p.g, p.r);
            EXPECT_LE(p.b, p.g);
        }
    }
    EXPECT_TRUE(full_red);
}

TEST(Fire, WeakNoiseIsPureRed) {
    // At p 0 (no fading) red is 1.5 I f: with f below 0.3 there is no green or blue.
    const ParameterMap weak = params({{"intensitaet", f(0.1)}});
    for (int step = 0; step < 2000; ++step) {
        for (const LinRgba& p : render("feuer", run_context({0.0f}, step * 0.0131), weak)) {
            if (p.r < 1.5f * 0.1f * 0.3f - 1e-6f) {
                EXPECT_EQ(p.g, 0.0f);
                EXPECT_EQ(p.b, 0.0f);
            }
        }
    }
}

TEST(Sparks, DensityBounds) {
    const ParameterMap colours = params({{"farbe", color(1, 0.5f, 0.25f)}, {"hintergrund", color(0, 0, 0.1f)}});
    for (const double t : {0.0, 0.41, 2.5, 17.9}) {
        ParameterMap all = colours, none = colours;
        all["dichte"] = f(1.0);
        none["dichte"] = f(0.0);
        EXPECT_EQ(render("funken", strip_context(60, t), all), std::vector<LinRgba>(60, opaque(1, 0.5f, 0.25f)));
        EXPECT_EQ(render("funken", strip_context(60, t), none), std::vector<LinRgba>(60, opaque(0, 0, 0.1f)));
    }
}

TEST(Sparks, StepBoundaryShowsOnlyThisStepsSparks) {
    // At t 0 the step is 0 and its progress 0: an LED lit in this step is full, one lit only in the next is dark.
    const RenderContext context = strip_context(200, 0.0);
    const std::vector<LinRgba> out = render("funken", context);
    int lit = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
        const double q = 100.0 * static_cast<double>((*context.positions)[k]);
        const bool now = 0.3 > hash_noise(q * 12.9898 + 78.233);
        EXPECT_EQ(out[k], now ? opaque(1, 1, 1) : opaque(0, 0, 0)) << k;
        lit += now;
    }
    EXPECT_GT(lit, 20);
    EXPECT_LT(lit, 110);
}

TEST(Sparks, HalfwayThroughAStepSparksCrossFade) {
    // Speed 3: t = 0.5 / 3 is half a step; every LED is off, half lit or fully lit.
    for (const LinRgba& p : render("funken", strip_context(300, 0.5 / 3.0))) {
        EXPECT_TRUE(p.r == 0.0f || std::fabs(p.r - 0.5f) < 1e-6f || p.r == 1.0f) << p.r;
    }
}

// Slot 0's first drop of the first period: its offset, start and centre as the drops lay them out.
struct FirstDrop {
    double start;
    double centre;
};
FirstDrop first_drop_of_slot0() {
    const double offset = hash_noise(78.233) / 3.0;
    return FirstDrop{offset, hash_noise(offset * 31.37 * 12.9898 + 78.233)};
}

TEST(Drops, ClearToTheOffPixelAndStayDarkBetweenBursts) {
    // At t 0 every slot's latest start lies a whole period back.
    EXPECT_EQ(render("tropfen", strip_context(50, 0.0)), std::vector<LinRgba>(50, kOff));
    // After life + 1 / rate no drop of the first burst is left, and the next burst begins at 20 / rate.
    for (double t = 0.8334; t < 6.6666; t += 0.05) {
        EXPECT_EQ(render("tropfen", strip_context(50, t)), std::vector<LinRgba>(50, kOff)) << t;
    }
    bool any = false;
    for (double t = 0.0; t < 0.8333; t += 0.01) {
        for (const LinRgba& p : render("tropfen", strip_context(200, t))) any |= p.b > 0.0f;
    }
    EXPECT_TRUE(any);
}

TEST(Drops, BrightnessAtTheCentreFadesSquared) {
    const FirstDrop drop = first_drop_of_slot0();
    const float centre = static_cast<float>(drop.centre);
    // In this window no other drop reaches slot 0's centre.
    const std::vector<LinRgba> at_start = render("tropfen", run_context({centre}, drop.start));
    EXPECT_PIXEL_NEAR_TOL(at_start[0], opaque(0.2f, 0.5f, 1.0f), 1e-4f);
    // A tenth of its life (0.5 s) later: (1 - 0.1)^2.
    const std::vector<LinRgba> later = render("tropfen", run_context({centre}, drop.start + 0.05));
    EXPECT_PIXEL_NEAR_TOL(later[0], opaque(0.162f, 0.405f, 0.81f), 1e-4f);
    // Farther than groesse from the centre stays dark.
    const float outside = centre + 0.06f;
    EXPECT_EQ(render("tropfen", run_context({outside}, drop.start + 0.001)).at(0).b, 0.0f);
}

}  // namespace
}  // namespace lumavant::effects

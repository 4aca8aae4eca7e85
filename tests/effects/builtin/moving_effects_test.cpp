/*
 * Checks the effects that move along a one-dimensional run by sampling single LEDs at chosen
 * times. Most cases are table rows that a shared helper renders one by one, each with a position
 * where the expected brightness is easy to work out from the default parameters. The remaining
 * tests look at whole strips for properties that hold at every position, such as a brightness
 * floor or a standstill at speed 0.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "effects/hsv.h"
#include "effects/pixel_matchers.h"
#include "effects/render_helpers.h"

namespace lumavant::effects {
namespace {

using namespace testing;

struct Sample {
    const char* label;
    double time;
    float p;
    ParameterMap parameters;
    LinRgba expected;
};

// Renders each sample as a run of one LED, so p is used exactly as given. The label is attached to
// a failure, which names the row that broke.
void check(const std::string& id, const std::vector<Sample>& samples) {
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.label);
        EXPECT_PIXEL_NEAR(render(id, run_context({s.p}, s.time), s.parameters)[0], s.expected);
    }
}

// At the default frequency of 2 a wave is 0.5 long, so the crest lies at 0.125 and the trough at
// 0.375. A quarter period moves the crest by a quarter wave, to 0.25.
TEST(Wave, CrestsAndTroughs) {
    check("welle", {
                       {"zero crossing", 0.0, 0.0f, {}, opaque(0, 0.25f, 0.5f)},
                       {"crest", 0.0, 0.125f, {}, opaque(0, 0.5f, 1)},
                       {"trough", 0.0, 0.375f, {}, opaque(0, 0, 0)},
                       {"trough with a minimum", 0.0, 0.375f, params({{"min_helligkeit", f(0.5)}}),
                        opaque(0, 0.25f, 0.5f)},
                       {"crest moved on after a quarter period", 0.25, 0.25f, {}, opaque(0, 0.5f, 1)},
                       {"white and alpha of the colour are not used", 0.0, 0.125f,
                        params({{"farbe", color(1, 1, 1, 0.3f, 1, 0.9f)}}), opaque(1, 1, 1)},
                   });
}

TEST(Wave, MinimumBrightnessAndStandstill) {
    const std::vector<LinRgba> floor = render("welle", strip_context(101, 0.7), params({{"min_helligkeit", f(0.5)}}));
    // The default colour has blue 1, so the blue channel is the brightness itself; the margin
    // allows for float rounding.
    for (const LinRgba& p : floor) EXPECT_GE(p.b, 0.5f - 1e-6f);
    const ParameterMap still = params({{"geschwindigkeit", f(0.0)}});
    EXPECT_EQ(render("welle", strip_context(30, 0.0), still), render("welle", strip_context(30, 5.3), still));
}

TEST(Plasma, HueOfTheOverlaidWaves) {
    // At p 0 and t 0 only the third wave is non-zero: sin(sin 0 + cos 0) = sin 1.
    const float hue = static_cast<float>((std::sin(1.0) + 3.0) / 6.0 * 360.0);
    EXPECT_PIXEL_NEAR(render("plasma", run_context({0.0f}))[0], hsv_to_rgb(hue, 1, 1));
    // The same pixel as plain numbers, so an error in hsv_to_rgb cannot cancel itself out: the hue
    // is about 230.5, and green is (240 - 230.5) / 60.
    EXPECT_PIXEL_NEAR(render("plasma", run_context({0.0f}))[0], opaque(0, 0.158529f, 1));
}

TEST(Plasma, NoSaturationGivesGreyAtTheBrightness) {
    const ParameterMap grey = params({{"saettigung", f(0.0)}, {"helligkeit", f(0.7)}});
    for (const LinRgba& p : render("plasma", strip_context(40, 1.3), grey)) EXPECT_PIXEL_NEAR(p, opaque(0.7f, 0.7f, 0.7f));
}

// The default head covers 0.75 of the run per second and wraps at 1 + tail = 1.4, so at t 2 it is
// at 1.5 - 1.4 = 0.1. At t 1, position 0.55 is 0.2 behind it, half the tail, and (1 - 0.5) squared
// is a quarter.
TEST(Comet, HeadTailAndFrontEdge) {
    const ParameterMap reverse = params({{"umkehren", b(true)}});
    check("komet", {
                       {"head at the start at t 0", 0.0, 0.0f, {}, opaque(0, 0.8f, 1)},
                       {"front edge halfway", 0.0, 0.01f, {}, opaque(0, 0.4f, 0.5f)},
                       {"ahead of the front edge", 0.0, 0.03f, {}, opaque(0, 0, 0)},
                       {"head at 0.75 at t 1", 1.0, 0.75f, {}, opaque(0, 0.8f, 1)},
                       {"tail halfway: a quarter", 1.0, 0.55f, {}, opaque(0, 0.2f, 0.25f)},
                       {"behind the tail", 1.0, 0.3f, {}, opaque(0, 0, 0)},
                       {"head starts again after 1 + tail", 2.0, 0.1f, {}, opaque(0, 0.8f, 1)},
                       {"reversed: lit at the end", 0.0, 1.0f, reverse, opaque(0, 0.8f, 1)},
                       {"reversed: dark at the start", 0.0, 0.0f, reverse, opaque(0, 0, 0)},
                   });
}

// The dot fades linearly over its width of 0.15: 0.03 away gives 1 - 0.2 = 0.8. The glow starts at
// 0.5 and fades over the trail of 0.3 beyond the width. Where both apply the brighter one shows:
// 0.1 away the dot alone would give only a third.
TEST(Scanner, DotAndGlow) {
    const ParameterMap no_trail = params({{"track", f(0.0)}});
    check("scanner", {
                         {"centre at t 0", 0.0, 0.5f, {}, opaque(1, 0, 0)},
                         {"inside the dot", 0.0, 0.53f, no_trail, opaque(0.8f, 0, 0)},
                         {"inside the dot the glow is half", 0.0, 0.6f, {}, opaque(0.5f, 0, 0)},
                         {"beyond the width without trail", 0.0, 0.66f, no_trail, opaque(0, 0, 0)},
                         {"glow at width + 0.15", 0.0, 0.8f, {}, opaque(0.25f, 0, 0)},
                         {"beyond the glow", 0.0, 0.96f, {}, opaque(0, 0, 0)},
                         {"swung to the end", M_PI, 1.0f, {}, opaque(1, 0, 0)},
                     });
}

}  // namespace
}  // namespace lumavant::effects

/*
 * Checks the colour effects against hand-worked pixels at chosen positions and times. Tables of
 * Sample rows go through check, which renders a single LED per row, while tests about whole strips
 * call render themselves. An empty parameter map leaves an effect on its defaults, so many rows
 * pin the default colours and speeds too. Changing a default therefore means working out these
 * values again.
 */
#include <gtest/gtest.h>

#include "effects/hsv.h"
#include "effects/pixel_matchers.h"
#include "effects/render_helpers.h"

namespace lumavant::effects {
namespace {

using namespace testing;

// One table row: p is the position of the single LED along the run, and label names the row when
// it fails.
struct Sample {
    const char* label;
    double time;
    float p;
    ParameterMap parameters;
    LinRgba expected;
};

// The context holds one position, so element 0 is the whole result. The trace adds the label to a
// failure, which would otherwise point at the same line for every row.
void check(const std::string& id, const std::vector<Sample>& samples) {
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.label);
        EXPECT_PIXEL_NEAR(render(id, run_context({s.p}, s.time), s.parameters)[0], s.expected);
    }
}

TEST(SolidColor, PaintsItsColourWithAllSixComponentsWhateverTheTime) {
    EXPECT_EQ(render("volltonfarbe", strip_context(3, 0.0)), std::vector<LinRgba>(3, opaque(1, 0, 0)));
    const ParameterMap custom = params({{"farbe", color(0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f)}});
    const LinRgba expected{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    EXPECT_EQ(render("volltonfarbe", strip_context(4, 99.5), custom), std::vector<LinRgba>(4, expected));
}

// The rows fit hue = 360 * p * segments + 60 * speed * t in degrees. For example, p 0.5 at t 1
// gives 180 + 60 = 240, which is blue, and p 0.25 with two segments gives 180, which is cyan. An
// Integer 1 for the mirror is ignored, so the middle stays cyan instead of turning red.
TEST(Rainbow, HueAlongTheRunAndOverTime) {
    check("regenbogen", {
                            {"start at t 0 is red", 0.0, 0.0f, {}, opaque(1, 0, 0)},
                            {"middle at t 0 is cyan", 0.0, 0.5f, {}, opaque(0, 1, 1)},
                            {"start at t 1 moved on by 60 degrees", 1.0, 0.0f, {}, opaque(1, 1, 0)},
                            {"middle at t 1 moved on by 60 degrees", 1.0, 0.5f, {}, opaque(0, 0, 1)},
                            {"two segments", 0.0, 0.25f, params({{"segmente", f(2.0)}}), opaque(0, 1, 1)},
                            {"mirrored centre is hue 0", 0.0, 0.5f, params({{"spiegel", b(true)}}), opaque(1, 0, 0)},
                            {"mirror needs a Boolean", 0.0, 0.5f, params({{"spiegel", i(1)}}), opaque(0, 1, 1)},
                            {"speed 2 at t 0.5", 0.5, 0.0f, params({{"geschwindigkeit", f(2.0)}}), opaque(1, 1, 0)},
                        });
}

TEST(Rainbow, MirrorGivesTheSameColourAtBothEnds) {
    const std::vector<LinRgba> out = render("regenbogen", strip_context(11, 0.3), params({{"spiegel", b(true)}}));
    for (std::size_t k = 0; k < out.size(); ++k) EXPECT_PIXEL_NEAR(out[k], out[out.size() - 1 - k]);
}

// The share of B is p itself, or abs(2p - 1) when mirrored, so mirrored ends give 1 and the centre
// 0. Movement adds speed * t: 0.5 + 0.5 * 0.5 = 0.75 gives a quarter A and three quarters B.
// Without movement p 1 must stay B and not wrap round to A.
TEST(ColorGradient, BlendsFromAToB) {
    const ParameterMap mirror = params({{"spiegel", b(true)}});
    check("farbverlauf", {
                             {"start is A", 0.0, 0.0f, {}, opaque(1, 0, 0)},
                             {"end is B", 0.0, 1.0f, {}, opaque(0, 0, 1)},
                             {"middle", 0.0, 0.5f, {}, opaque(0.5f, 0, 0.5f)},
                             {"static at speed 0", 42.0, 0.25f, {}, opaque(0.75f, 0, 0.25f)},
                             {"negative speed is static", 3.3, 0.25f, params({{"geschwindigkeit", f(-1.0)}}),
                              opaque(0.75f, 0, 0.25f)},
                             {"mirrored ends are B", 0.0, 0.0f, mirror, opaque(0, 0, 1)},
                             {"mirrored centre is A", 0.0, 0.5f, mirror, opaque(1, 0, 0)},
                             {"moving wraps around", 0.5, 0.5f, params({{"geschwindigkeit", f(0.5)}}),
                              opaque(0.25f, 0, 0.75f)},
                         });
}

// At p 0.25, going from all zeros to all ones, each component must be 0.25, so alpha, white and
// temperature blend just like red, green and blue.
TEST(ColorGradient, BlendsAllSixComponents) {
    const ParameterMap colours = params({{"farbe_a", color(0, 0, 0, 0, 0, 0)}, {"farbe_b", color(1, 1, 1, 1, 1, 1)}});
    EXPECT_PIXEL_NEAR(render("farbverlauf", run_context({0.25f}), colours)[0],
                      (LinRgba{0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f}));
}

// Each colour takes two seconds to fade into the next, so odd times are even mixes. At t 5 blue is
// halfway back to red, and t 6 closes the cycle.
TEST(ColorFade, CyclesThroughThreeColoursOnAllLeds) {
    struct Case {
        double time;
        LinRgba expected;
    };
    const Case cases[] = {
        {0.0, opaque(1, 0, 0)},    {1.0, opaque(0.5f, 0.5f, 0)}, {2.0, opaque(0, 1, 0)},
        {3.0, opaque(0, 0.5f, 0.5f)}, {4.0, opaque(0, 0, 1)},       {5.0, opaque(0.5f, 0, 0.5f)},
        {6.0, opaque(1, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        const std::vector<LinRgba> out = render("farbwechsel", strip_context(3, c.time));
        for (const LinRgba& p : out) EXPECT_PIXEL_NEAR(p, c.expected);
    }
}

// Only the LED count and the time are set, so the effect must take its output size from led_count
// and not from a list of positions.
TEST(ColorFade, NeedsNoPositions) {
    RenderContext context;
    context.led_count = 3;
    context.time = 2.0;
    EXPECT_EQ(render("farbwechsel", context), std::vector<LinRgba>(3, opaque(0, 1, 0)));
}

// With u the fractional part of p * segments, u 0 is B, u 0.5 is A and u 0.25 an even mix. The
// Float rows show that 2.5 is not cut to a whole number: 0.4 * 2.5 = 1 wraps to u 0 and gives B,
// whereas 0.4 * 2 = 0.8 would not. At t 0.5 the pattern has moved by half a segment, so p 0 shows
// A.
TEST(ColorChase, SegmentsAreReadAsIntegerOrNumber) {
    check("farbjagd", {
                          {"default 3: A at u 0.5", 0.0, 1.0f / 6.0f, {}, opaque(1, 0, 0)},
                          {"B at u 0", 0.0, 0.0f, {}, opaque(0, 0, 1)},
                          {"Integer 4: A", 0.0, 0.125f, params({{"segmente", i(4)}}), opaque(1, 0, 0)},
                          {"Integer 4: B", 0.0, 0.25f, params({{"segmente", i(4)}}), opaque(0, 0, 1)},
                          {"Float 2.5: A", 0.0, 0.2f, params({{"segmente", f(2.5)}}), opaque(1, 0, 0)},
                          {"Float 2.5: B", 0.0, 0.4f, params({{"segmente", f(2.5)}}), opaque(0, 0, 1)},
                          {"moves with time", 0.5, 0.0f, {}, opaque(1, 0, 0)},
                          {"quarter way", 0.0, 1.0f / 12.0f, {}, opaque(0.5f, 0, 0.5f)},
                      });
}

TEST(Breathing, BrightnessPulsesAboveTheMinimum) {
    check("atmen", {
                       {"t 0 at 0.525", 0.0, 0.0f, {}, opaque(0, 0.2625f, 0.525f)},
                       {"peak", 0.25, 0.0f, {}, opaque(0, 0.5f, 1)},
                       {"trough at the minimum", 0.75, 0.0f, {}, opaque(0, 0.025f, 0.05f)},
                       {"higher minimum", 0.75, 0.0f, params({{"min_helligkeit", f(0.3)}}), opaque(0, 0.15f, 0.3f)},
                   });
}

// At t 0.75 the factor is the default minimum 0.05. It applies to red, green, blue and white,
// while alpha 0.7 and temperature 0.2 come through unchanged.
TEST(Breathing, ScalesWhiteAndKeepsAlphaAndTemperature) {
    const ParameterMap custom = params({{"farbe", color(1, 1, 1, 0.7f, 1, 0.2f)}});
    EXPECT_PIXEL_NEAR(render("atmen", run_context({0.0f}, 0.75), custom)[0],
                      (LinRgba{0.05f, 0.05f, 0.05f, 0.7f, 0.05f, 0.2f}));
}

}  // namespace
}  // namespace lumavant::effects

/*
 * Checks the flashing effects by rendering a run of LEDs at a chosen point in time and comparing
 * the pixels, so no test waits on a real clock. The tests build a context from LED positions and a
 * time, then pass it to render with an effect id and parameters. Parameters left out take their
 * defaults, and the chosen times rest on those: 5 Hz for blitz and stroboskop, lit for 0.5 and 0.3
 * of each period.
 */
#include <gtest/gtest.h>

#include "effects/pixel_matchers.h"
#include "effects/render_helpers.h"

namespace lumavant::effects {
namespace {

using namespace testing;

const LinRgba kWhite = opaque(1, 1, 1);

TEST(Flash, DutyCycleOfEachPeriod) {
    struct Case {
        double time;
        ParameterMap parameters;
        bool lit;
    };
    // At 5 Hz and duty 0.5 a period lasts 0.2 s and its first 0.1 s is lit, so 0.099 is on, 0.1 is
    // already off and 0.21 is on again. Duty values beyond 0 and 1 act as fully off and fully on.
    // An integer frequency is accepted too: at 1 Hz, 0.3 is lit and 0.6 is dark.
    const Case cases[] = {
        {0.0, {}, true},
        {0.05, {}, true},
        {0.099, {}, true},
        {0.1, {}, false},
        {0.15, {}, false},
        {0.199, {}, false},
        {0.21, {}, true},
        {0.15, params({{"tastverhaeltnis", f(1.0)}}), true},
        {0.199, params({{"tastverhaeltnis", f(1.5)}}), true},
        {0.0, params({{"tastverhaeltnis", f(0.0)}}), false},
        {0.05, params({{"tastverhaeltnis", f(-0.5)}}), false},
        {0.3, params({{"frequenz", i(1)}}), true},
        {0.6, params({{"frequenz", i(1)}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(render("blitz", strip_context(4, c.time), c.parameters),
                  std::vector<LinRgba>(4, c.lit ? kWhite : kOff));
    }
}

TEST(Flash, LitLedsShowTheWholeColour) {
    const LinRgba colour{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    const ParameterMap p = params({{"farbe", ParameterValue::color(colour)}});
    EXPECT_EQ(render("blitz", strip_context(2, 0.0), p), std::vector<LinRgba>(2, colour));
}

// Only an exact match with opaque white counts as lit, so callers must leave farbe at its default;
// a dimmed or tinted pixel reads as dark.
std::vector<bool> lit_leds(const std::vector<LinRgba>& out) {
    std::vector<bool> lit;
    for (const LinRgba& p : out) lit.push_back(p == kWhite);
    return lit;
}

// Pattern names are case-sensitive, and a value of the wrong type is no error: both fall back to
// the full flash.
TEST(Strobe, UnknownPatternsFlashTheWholeRun) {
    const RenderContext context = strip_context(10, 0.01);
    const std::vector<LinRgba> full = render("stroboskop", context);
    EXPECT_EQ(full, std::vector<LinRgba>(10, kWhite));
    for (const ParameterValue& other : {f(1.0), text("Voll"), text("Alternierend"), text("blink")}) {
        EXPECT_EQ(render("stroboskop", context, params({{"muster", other}})), full);
    }
    EXPECT_EQ(render("stroboskop", strip_context(10, 0.1)), std::vector<LinRgba>(10, kOff));
}

TEST(Strobe, AlternatingBandsSwapOnEveryFlash) {
    const ParameterMap alternating = params({{"muster", text("alternierend")}});
    // Ten LEDs at 0.05, 0.15, ... one in each band.
    std::vector<float> centres;
    for (int k = 0; k < 10; ++k) centres.push_back(0.05f + 0.1f * static_cast<float>(k));
    const std::vector<bool> even = {true, false, true, false, true, false, true, false, true, false};
    const std::vector<bool> odd = {false, true, false, true, false, true, false, true, false, true};
    EXPECT_EQ(lit_leds(render("stroboskop", run_context(centres, 0.0), alternating)), even);
    // 0.21 s lies in the second period (0.21 * 5 = 1.05) and 0.41 s in the third, so the bands
    // swap and swap back. At 0.1 s the phase is 0.5, past the on-time of 0.3.
    EXPECT_EQ(lit_leds(render("stroboskop", run_context(centres, 0.21), alternating)), odd);
    EXPECT_EQ(lit_leds(render("stroboskop", run_context(centres, 0.41), alternating)), even);
    EXPECT_EQ(lit_leds(render("stroboskop", run_context(centres, 0.1), alternating)), std::vector<bool>(10, false));
}

TEST(Strobe, WaveSweepsAlongTheRun) {
    const ParameterMap wave = params({{"muster", text("welle")}});
    EXPECT_EQ(lit_leds(render("stroboskop", run_context({0.0f, 0.5f}, 0.0), wave)), (std::vector<bool>{true, false}));
    // A quarter period later the LED at 0.5 flashes.
    EXPECT_EQ(lit_leds(render("stroboskop", run_context({0.0f, 0.5f}, 0.08), wave)), (std::vector<bool>{false, true}));
}

TEST(Strobe, RandomPicksAboutSixInTenPerFlash) {
    const ParameterMap random = params({{"muster", text("zufall")}});
    const RenderContext start = strip_context(1000, 0.0);
    const std::vector<bool> first = lit_leds(render("stroboskop", start, random));
    // Six in ten of 1000 LEDs is 600; the bounds leave 100 either way.
    const long count = std::count(first.begin(), first.end(), true);
    EXPECT_GT(count, 500);
    EXPECT_LT(count, 700);
    // Fixed during the flash, new for the next one.
    EXPECT_EQ(lit_leds(render("stroboskop", strip_context(1000, 0.05), random)), first);
    EXPECT_NE(lit_leds(render("stroboskop", strip_context(1000, 0.2), random)), first);
}

TEST(Police, HalvesBlinkInTurn) {
    const LinRgba blue = opaque(0, 0, 1), red = opaque(1, 0, 0);
    struct Case {
        double time;
        LinRgba left, right;
    };
    const Case cases[] = {
        {0.0, blue, kOff},
        {0.18, kOff, red},
        {0.2, kOff, kOff},
        {0.06, blue, kOff},  // second flash of the left half
        {0.03, kOff, kOff},  // between the first and the second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        // The run's two ends plus a pair around the middle, to pin where the halves meet.
        const std::vector<LinRgba> out = render("polizei", run_context({0.0f, 0.49f, 0.5f, 1.0f}, c.time));
        EXPECT_EQ(out[0], c.left);
        EXPECT_EQ(out[1], c.left);
        EXPECT_EQ(out[2], c.right);  // 0.5 belongs to the right half
        EXPECT_EQ(out[3], c.right);
    }
}

}  // namespace
}  // namespace lumavant::effects

/*
 * Renders the effect licht_zur_musik with made-up sound levels and checks the pixels against
 * hand-worked values. The tests with sound go through with_audio, which adds levels to a plain
 * strip context, so position, time and each band can be varied on their own.
 */
#include <gtest/gtest.h>

#include "effects/pixel_matchers.h"
#include "effects/render_helpers.h"

namespace lumavant::effects {
namespace {

using namespace testing;

// The fourth level stays at 0.9 in every test, so no expected value here varies with it.
RenderContext with_audio(std::size_t n, double t, float bass, float mids, float highs, bool beat) {
    RenderContext context = strip_context(n, t);
    context.audio = AudioLevels{bass, mids, highs, 0.9f, {}, beat};
    return context;
}

TEST(LightToMusic, BlackWithoutAudio) {
    const ParameterMap loud = params({{"empfindlichkeit", f(100.0)}, {"geschwindigkeit", f(3.0)}});
    for (const double t : {0.0, 1.1, 50.0}) {
        EXPECT_EQ(render("licht_zur_musik", strip_context(30, t), loud), std::vector<LinRgba>(30, opaque(0, 0, 0)));
    }
}

TEST(LightToMusic, ABeatLiftsEveryLed) {
    const std::vector<LinRgba> out = render("licht_zur_musik", with_audio(30, 0.4, 0, 0, 0, true));
    for (const LinRgba& p : out) EXPECT_PIXEL_NEAR(p, opaque(0.6f, 0.6f, 0.6f));
}

// Levels 0.2 and 0.9 must match exactly, so at the default sensitivity the level is already capped
// by 0.2, while 0.1 still lies below the cap.
TEST(LightToMusic, SensitivitySaturatesTheLevels) {
    EXPECT_EQ(render("licht_zur_musik", with_audio(40, 0.8, 0.2f, 0, 0, false)),
              render("licht_zur_musik", with_audio(40, 0.8, 0.9f, 0, 0, false)));
    EXPECT_NE(render("licht_zur_musik", with_audio(40, 0.8, 0.1f, 0, 0, false)),
              render("licht_zur_musik", with_audio(40, 0.8, 0.2f, 0, 0, false)));
}

TEST(LightToMusic, BassLightsOnlyTheMiddle) {
    const std::size_t n = 60;
    const std::vector<LinRgba> out = render("licht_zur_musik", with_audio(n, 1.3, 1, 0, 0, false));
    bool middle_lit = false;
    for (std::size_t k = 0; k < n; ++k) {
        // c is the distance from the middle: with n 60, k 30 gives 0 and k 0 gives 1.
        const float c = std::fabs(static_cast<float>(k) / static_cast<float>(n) - 0.5f) * 2.0f;
        if (c > 2.0f / 3.0f) {
            EXPECT_EQ(out[k], opaque(0, 0, 0)) << k;
        }
        if (c < 0.1f) middle_lit |= out[k].r > 0.5f;
    }
    EXPECT_TRUE(middle_lit);
}

TEST(LightToMusic, ASingleLedSeesOnlyTheHighs) {
    EXPECT_EQ(render("licht_zur_musik", with_audio(1, 0.0, 1, 1, 0, false)), std::vector<LinRgba>(1, opaque(0, 0, 0)));
    // u 0, c 1, at t 0 the highs band is (sin 0 * 0.5 + 0.5) * 1 * 1.
    EXPECT_PIXEL_NEAR(render("licht_zur_musik", with_audio(1, 0.0, 0, 0, 1, false))[0], opaque(0, 0.15f, 0.5f));
}

// Alpha 0.2, white 1 and temperature 0.9 must leave no trace: the half-lit highs band gives an
// opaque 0.5 grey.
TEST(LightToMusic, OnlyRgbOfTheColoursIsUsed) {
    const ParameterMap colours = params({{"hoehen_farbe", color(1, 1, 1, 0.2f, 1, 0.9f)}});
    EXPECT_PIXEL_NEAR(render("licht_zur_musik", with_audio(1, 0.0, 0, 0, 1, false), colours)[0],
                      opaque(0.5f, 0.5f, 0.5f));
}

}  // namespace
}  // namespace lumavant::effects

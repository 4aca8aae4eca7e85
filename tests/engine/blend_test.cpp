/*
 * Pins down how blend_pixel combines a base and a layer pixel under a mode and a weight. The mode
 * gives a full-strength result and the weight, clamped to 0..1, moves the base toward it. Red
 * stands in for the colour channels, while white, alpha and colour temperature have rules of their
 * own and are tested separately.
 */
#include "engine/blend.h"

#include <gtest/gtest.h>

using namespace lumavant::engine;
using lumavant::model::BlendMode;
using lumavant::model::LinRgba;

namespace {

constexpr BlendMode kModes[] = {BlendMode::Normal,  BlendMode::Additive, BlendMode::Multiply, BlendMode::Screen,
                                BlendMode::Overlay, BlendMode::Maximum,  BlendMode::Minimum};

LinRgba red(float r) { return LinRgba{r, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f}; }

}  // namespace

TEST(BlendPixel, WeightIsClampedAndZeroKeepsTheBase) {
    // Base and layer differ in every field, so the whole-pixel comparisons also catch a change in
    // white, alpha or ct.
    LinRgba base{0.2f, 0.4f, 0.6f, 0.5f, 0.3f, 0.1f};
    LinRgba layer{0.9f, 0.1f, 0.3f, 0.0f, 0.7f, 0.8f};
    for (BlendMode mode : kModes) {
        SCOPED_TRACE(std::string(lumavant::model::blend_mode_name(mode)));
        EXPECT_EQ(blend_pixel(base, layer, mode, 0.0f), base);
        EXPECT_EQ(blend_pixel(base, layer, mode, -3.0f), base);
        EXPECT_EQ(blend_pixel(base, layer, mode, 2.0f), blend_pixel(base, layer, mode, 1.0f));
    }
    EXPECT_EQ(blend_pixel(base, layer, BlendMode::Normal, 1.0f), layer);  // alpha and ct included
}

TEST(BlendPixel, ModesOnTheRedChannel) {
    struct Case {
        BlendMode mode;
        float base;
        float layer;
        float weight;
        float expected;
    };
    // Multiply: 1.0 × 0.5 = 0.5, and weight 0.5 stops halfway from 1.0, at 0.75. Overlay switches
    // on the base: 0.25 gives 2 × 0.25 × 0.8 = 0.4, but 0.75 gives 1 - 2 × 0.25 × 0.2 = 0.9.
    const Case cases[] = {
        {BlendMode::Additive, 0.6f, 0.7f, 1.0f, 1.3f},  // not clamped
        {BlendMode::Multiply, 1.0f, 0.5f, 0.5f, 0.75f},
        {BlendMode::Screen, 0.5f, 0.5f, 1.0f, 0.75f},
        {BlendMode::Overlay, 0.25f, 0.8f, 1.0f, 0.4f},
        {BlendMode::Overlay, 0.75f, 0.8f, 1.0f, 0.9f},
        {BlendMode::Maximum, 0.3f, 0.8f, 1.0f, 0.8f},
        {BlendMode::Minimum, 0.3f, 0.8f, 1.0f, 0.3f},
        {BlendMode::Normal, 0.2f, 0.6f, 0.25f, 0.3f},
    };
    for (const Case& c : cases) {
        LinRgba out = blend_pixel(red(c.base), red(c.layer), c.mode, c.weight);
        EXPECT_FLOAT_EQ(out.r, c.expected) << lumavant::model::blend_mode_name(c.mode) << " " << c.base;
    }
}

TEST(BlendPixel, WhiteFollowsTheColourRuleAndOverlayDecidesByTheBaseWhite) {
    LinRgba base{0, 0, 0, 1, 0.75f, 0.5f};
    LinRgba layer{0, 0, 0, 1, 0.8f, 0.5f};
    // The colours are black here, so a choice made by them would take the dark branch and give 2 ×
    // 0.75 × 0.8 = 1.2 instead of 0.9.
    EXPECT_FLOAT_EQ(blend_pixel(base, layer, BlendMode::Overlay, 1.0f).w, 0.9f);
    EXPECT_FLOAT_EQ(blend_pixel(base, layer, BlendMode::Multiply, 1.0f).w, 0.6f);
    EXPECT_FLOAT_EQ(blend_pixel(base, layer, BlendMode::Additive, 1.0f).w, 1.55f);
}

TEST(BlendPixel, EveryModeButNormalDrivesAlphaToOne) {
    LinRgba base{0.2f, 0.2f, 0.2f, 0.0f, 0.0f, 0.5f};
    LinRgba clear_layer{0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f};
    for (BlendMode mode : kModes) {
        // Normal takes the layer's alpha, which is 0 here.
        float expected = mode == BlendMode::Normal ? 0.0f : 1.0f;
        EXPECT_EQ(blend_pixel(base, clear_layer, mode, 1.0f).a, expected) << lumavant::model::blend_mode_name(mode);
    }
    // Alpha is weighted too: halfway from 0 to 1.
    EXPECT_FLOAT_EQ(blend_pixel(base, clear_layer, BlendMode::Screen, 0.5f).a, 0.5f);
}

TEST(BlendPixel, ColourTemperatureIsWeightedByWhite) {
    LinRgba base{0, 0, 0, 1, 0.0f, 0.2f};
    LinRgba layer{0, 0, 0, 1, 0.0f, 0.6f};
    EXPECT_FLOAT_EQ(blend_pixel(base, layer, BlendMode::Additive, 1.0f).ct, 0.4f);  // no white: the mean
    layer.w = 1.0f;
    EXPECT_FLOAT_EQ(blend_pixel(base, layer, BlendMode::Additive, 1.0f).ct, 0.6f);  // only the layer's white
    base.w = 1.0f;
    base.ct = 0.0f;
    layer.w = 3.0f;
    layer.ct = 1.0f;
    // (1 × 0.0 + 3 × 1.0) / 4 = 0.75: the shares come from the two input whites, even in Maximum
    // mode.
    EXPECT_FLOAT_EQ(blend_pixel(base, layer, BlendMode::Maximum, 1.0f).ct, 0.75f);
}

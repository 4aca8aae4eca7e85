/*
 * Checks the easing curves and the weight that a sequence segment gets from them at a point in
 * time. The curve tests feed single numbers to apply_easing and cover its ends, out-of-range
 * input, order and exact results. The segment tests build a segment through the helper and ask
 * segment_weight_at for times before, inside and after it. Most comparisons are exact, so a change
 * in the order of floating-point operations can fail them even where the formula stays
 * mathematically equal.
 */
#include "model/easing.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "model/sequence.h"

using namespace lumavant::model;

namespace {

constexpr Easing kAllCurves[] = {Easing::Linear,      Easing::EaseIn,       Easing::EaseOut,       Easing::EaseInOut,
                                 Easing::EaseInCubic, Easing::EaseOutCubic, Easing::EaseInOutCubic};

TEST(ApplyEasing, EveryCurveRunsFromZeroToOneWithoutFalling) {
    for (Easing e : kAllCurves) {
        SCOPED_TRACE(std::string(easing_name(e)));
        EXPECT_EQ(apply_easing(e, 0.0), 0.0);
        EXPECT_EQ(apply_easing(e, 1.0), 1.0);
        EXPECT_EQ(apply_easing(e, -0.3), 0.0);
        EXPECT_EQ(apply_easing(e, 1.7), 1.0);
        // NaN must come through instead of being clamped to an end; it needs isnan because NaN
        // compares unequal even to itself.
        EXPECT_TRUE(std::isnan(apply_easing(e, std::numeric_limits<double>::quiet_NaN())));
        double previous = 0.0;
        for (int i = 0; i <= 10000; ++i) {
            const double v = apply_easing(e, i / 10000.0);
            // A fatal check, so a falling curve stops at its first bad step instead of reporting
            // thousands.
            ASSERT_GE(v, previous) << "at " << i / 10000.0;
            previous = v;
        }
    }
}

TEST(ApplyEasing, KnownValues) {
    struct Case {
        Easing easing;
        double t;
        double expected;
    };
    // The in-out curves change formula in the middle: quadratic 0.25 gives 2 * 0.25 * 0.25 =
    // 0.125, while 0.75 gives 1 - 0.5 * 0.5 * 0.5 = 0.875.
    const Case cases[] = {
        {Easing::Linear, 0.3, 0.3},
        {Easing::EaseIn, 0.5, 0.25},
        {Easing::EaseOut, 0.5, 0.75},
        {Easing::EaseInCubic, 0.5, 0.125},
        {Easing::EaseOutCubic, 0.5, 0.875},
        {Easing::EaseInOut, 0.25, 0.125},
        {Easing::EaseInOut, 0.5, 0.5},
        {Easing::EaseInOut, 0.75, 0.875},
        {Easing::EaseInOutCubic, 0.25, 0.0625},
        {Easing::EaseInOutCubic, 0.5, 0.5},
        {Easing::EaseInOutCubic, 0.75, 0.9375},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apply_easing(c.easing, c.t), c.expected) << easing_name(c.easing) << " at " << c.t;
    }
}

TEST(ApplyEasing, UpperHalfOfInOutCurvesUsesTheDocumentedOperationOrder) {
    // Inputs such as 0.8123 have no exact binary form, so rounding exposes a different grouping of
    // the same formula.
    for (double c : {0.5, 0.6, 0.7, 0.8123, 0.9, 0.999}) {
        const double u = 2.0 - (c + c);
        EXPECT_EQ(apply_easing(Easing::EaseInOut, c), 1.0 + -0.5 * (u * u));
        EXPECT_EQ(apply_easing(Easing::EaseInOutCubic, c), 1.0 + -0.5 * (u * u * u));
    }
}

SequenceSegment segment(std::uint64_t start, std::uint64_t end, SegmentTransition transition, double opacity) {
    SequenceSegment s;
    s.start_ms = start;
    s.end_ms = end;
    s.transition = transition;
    s.opacity = opacity;
    return s;
}

TEST(SegmentWeightAt, FadeInAndFadeOutTable) {
    const SequenceSegment s = segment(1000, 3000, {500, 1000, Easing::Linear, Easing::EaseIn}, 0.8);
    struct Case {
        std::uint64_t t;
        double expected;
    };
    // Fade-in covers 1000 to 1500 and fade-out 2000 to 3000. At 2500 the fade-out is half done,
    // EaseIn makes that 0.25, and (1 - 0.25) * 0.8 = 0.6.
    const Case cases[] = {
        {0, 0.0},      {999, 0.0},    {1000, 0.0},   {1250, 0.4},
        {1500, 0.8},   {1750, 0.8},   {2000, 0.8},   {2500, 0.6},
        {2999, 0.8 * (1.0 - 0.999 * 0.999)},         {3000, 0.0},
        {5000, 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(segment_weight_at(s, c.t), c.expected) << "t=" << c.t;
    EXPECT_EQ(segment_weight_at(s, 2999), (1.0 - apply_easing(Easing::EaseIn, 0.999)) * 0.8);
}

TEST(SegmentWeightAt, NoFadesGivesOpacityInsideAndZeroOutside) {
    const SequenceSegment s = segment(100, 200, {0, 0, Easing::EaseIn, Easing::EaseOut}, 0.7);
    EXPECT_EQ(segment_weight_at(s, 99), 0.0);
    // The start belongs to the segment and the end does not, so 100 to 199 carry weight.
    for (std::uint64_t t = 100; t < 200; ++t) ASSERT_EQ(segment_weight_at(s, t), 0.7) << t;
    EXPECT_EQ(segment_weight_at(s, 200), 0.0);
}

TEST(SegmentWeightAt, FadeOutLongerThanTheSegmentStartsAtItsStart) {
    // Progress is still measured against the full 2000 ms: at 500 it is 0.25, leaving 0.75. The
    // weight is about 0.5 just before the end and then drops straight to 0.
    const SequenceSegment s = segment(0, 1000, {0, 2000, Easing::Linear, Easing::Linear}, 1.0);
    EXPECT_EQ(segment_weight_at(s, 0), 1.0);
    EXPECT_EQ(segment_weight_at(s, 500), 0.75);
    EXPECT_DOUBLE_EQ(segment_weight_at(s, 999), 0.5005);
    EXPECT_EQ(segment_weight_at(s, 1000), 0.0);
}

TEST(SegmentWeightAt, EmptyOrReversedSegmentsWeighNothing) {
    for (auto [start, end] : {std::pair<std::uint64_t, std::uint64_t>{500, 500}, {800, 300}}) {
        const SequenceSegment s = segment(start, end, {0, 0, Easing::Linear, Easing::Linear}, 1.0);
        for (std::uint64_t t : {0ull, 300ull, 499ull, 500ull, 501ull, 800ull, 1000ull}) {
            EXPECT_EQ(segment_weight_at(s, t), 0.0);
        }
    }
}

TEST(SegmentWeightAt, OpacityIsNotClamped) {
    EXPECT_EQ(segment_weight_at(segment(0, 10, {}, 1.5), 5), 1.5);
    EXPECT_EQ(segment_weight_at(segment(0, 10, {}, -0.5), 5), -0.5);
}

}  // namespace

/*
 * Checks how lists of keyframes turn into parameter values, and how a segment's parameters are put
 * together from them. The two key builders make keyframes for the straight and the curved case,
 * and value_at runs automation_value_at on a list and unwraps the result. The tests go from a
 * single span (ends, rounding, easing, kinds that cannot be blended) to the Bezier solver, called
 * both directly and through keyframes. The last test layers static values, automations and
 * overrides, where a later layer replaces an earlier one by name.
 */
#include "engine/parameter_eval.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace lumavant::engine;
using lumavant::model::Easing;
using lumavant::model::Keyframe;
using lumavant::model::KeyframeInterp;
using lumavant::model::LinRgba;
using lumavant::model::ParameterAutomation;
using lumavant::model::ParameterMap;
using lumavant::model::ParameterValue;
using lumavant::model::Point2D;
using lumavant::model::SequenceSegment;

namespace {

// Leaves interp and both tangents at their defaults, so the tests built on it alone see the easing
// at work; bezier_key starts from the same keyframe and fills those fields in.
Keyframe key(std::uint64_t time_ms, ParameterValue value, Easing easing = Easing::Linear) {
    Keyframe k;
    k.time_ms = time_ms;
    k.value = std::move(value);
    k.easing = easing;
    return k;
}

Keyframe bezier_key(std::uint64_t time_ms, ParameterValue value, std::optional<Point2D> out_tangent = std::nullopt,
                    std::optional<Point2D> in_tangent = std::nullopt) {
    Keyframe k = key(time_ms, std::move(value));
    k.interp = KeyframeInterp::bezier;
    k.out_tangent = out_tangent;
    k.in_tangent = in_tangent;
    return k;
}

// EXPECT_TRUE records a missing value without leaving the test, so value_or has to supply
// something to return. The time in the message tells the cases of a loop apart.
ParameterValue value_at(const std::vector<Keyframe>& keys, std::uint64_t t) {
    std::optional<ParameterValue> v = automation_value_at(keys, t);
    EXPECT_TRUE(v.has_value()) << "no value at " << t;
    return v.value_or(ParameterValue{});
}

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

}  // namespace

TEST(Keyframes, FloatLinearSpanAndEnds) {
    std::vector<Keyframe> keys{key(100, ParameterValue::floating(0.0)), key(1100, ParameterValue::floating(10.0))};
    struct Case {
        std::uint64_t t;
        double expected;
    };
    // Times before the first key and after the last hold the end values. At 350 the fraction is
    // (350 - 100) / 1000 = 0.25, giving 2.5; it is exact in binary, which is why EXPECT_EQ is
    // enough.
    const Case cases[] = {{0, 0.0}, {100, 0.0}, {350, 2.5}, {1100, 10.0}, {5000, 10.0}};
    for (const Case& c : cases) EXPECT_EQ(*value_at(keys, c.t).as_float(), c.expected) << c.t;
}

TEST(Keyframes, IntegerRoundsHalfAwayFromZero) {
    std::vector<Keyframe> up{key(0, ParameterValue::integer(0)), key(1000, ParameterValue::integer(3))};
    EXPECT_EQ(*value_at(up, 500).as_integer(), 2);  // 1.5
    EXPECT_EQ(*value_at(up, 499).as_integer(), 1);
    std::vector<Keyframe> down{key(0, ParameterValue::integer(0)), key(1000, ParameterValue::integer(-3))};
    // Adding 0.5 and taking the floor would pass the rising case but give -1 here, so the falling
    // span pins the rounding on the negative side.
    EXPECT_EQ(*value_at(down, 500).as_integer(), -2);  // -1.5
}

TEST(Keyframes, IntegerEndsOfTheRangeNeitherWrapNorOverflow) {
    struct Case {
        std::int64_t a;
        std::int64_t b;
        double d;
        std::int64_t expected;
    };
    // As doubles the two limits are -2^63 and 2^63, so their midpoint comes out as 0, although the
    // exact one is -0.5. Since kMax rounds up to 2^63, even kMax to kMax must saturate before the
    // conversion back to an integer. A NaN fraction gives the start value.
    const Case cases[] = {
        {kMin, kMax, 0.0, kMin},
        {kMin, kMax, 0.5, 0},     // a 64-bit difference would wrap to -1 and give kMin
        {kMin, kMax, 1.0, kMax},  // 2^63 as a double saturates
        {kMax, kMin, 0.5, 0},
        {kMax, kMin, 1.0, kMin},
        {kMax, kMax, 0.7, kMax},
        {-10, 10, 0.25, -5},
        {0, 3, std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(interpolate_integer(c.a, c.b, c.d), c.expected) << c.a << " -> " << c.b << " at " << c.d;
    }
}

TEST(Keyframes, ColourInterpolatesEveryChannel) {
    LinRgba from{0.0f, 0.2f, 1.0f, 0.0f, 0.0f, 0.0f};
    LinRgba to{1.0f, 0.6f, 0.0f, 1.0f, 0.8f, 1.0f};
    std::vector<Keyframe> keys{key(0, ParameterValue::color(from)), key(1000, ParameterValue::color(to))};
    // The fraction is 0.25, so g is 0.2 + 0.25 * 0.4 = 0.3 and b falls from 1 to 0.75. White and
    // its ct are blended like the colour channels.
    LinRgba mid = *value_at(keys, 250).as_color();
    EXPECT_FLOAT_EQ(mid.r, 0.25f);
    EXPECT_FLOAT_EQ(mid.g, 0.3f);
    EXPECT_FLOAT_EQ(mid.b, 0.75f);
    EXPECT_FLOAT_EQ(mid.a, 0.25f);
    EXPECT_FLOAT_EQ(mid.w, 0.2f);
    EXPECT_FLOAT_EQ(mid.ct, 0.25f);
}

TEST(Keyframes, OtherKindsSwitchWhereTheEasedFractionReachesOneHalf) {
    struct Case {
        Easing easing;
        std::uint64_t t;
        bool expected;
    };
    // The switch follows the eased fraction, not the time: EaseIn squares it, which moves the
    // crossing from 500 ms to about 707.1 ms.
    const Case cases[] = {
        {Easing::Linear, 499, false},
        {Easing::Linear, 500, true},
        {Easing::EaseIn, 707, false},  // 0.707² = 0.4998
        {Easing::EaseIn, 708, true},   // 0.708² = 0.5013
    };
    for (const Case& c : cases) {
        std::vector<Keyframe> keys{key(0, ParameterValue::boolean(false), c.easing),
                                   key(1000, ParameterValue::boolean(true))};
        EXPECT_EQ(*value_at(keys, c.t).as_boolean(), c.expected) << c.t;
    }
    // Different kinds switch whole values the same way.
    std::vector<Keyframe> mixed{key(0, ParameterValue::enumeration("a")), key(1000, ParameterValue::floating(1.0))};
    EXPECT_EQ(*value_at(mixed, 400).as_enum(), "a");
    EXPECT_EQ(*value_at(mixed, 600).as_float(), 1.0);
}

TEST(Keyframes, TheEarlierKeyframesEasingShapesTheSpan) {
    std::vector<Keyframe> keys{key(0, ParameterValue::floating(0.0), Easing::EaseIn),
                               key(1000, ParameterValue::floating(1.0), Easing::EaseOut)};
    // EaseIn gives 0.5² = 0.25. The last keyframe's EaseOut has no span after it and must not
    // change the result.
    EXPECT_DOUBLE_EQ(*value_at(keys, 500).as_float(), 0.25);
}

TEST(Keyframes, CountsOfKeyframes) {
    // An empty list yields no value at all, which lets a caller tell it from a real default. A
    // single key holds its value both before and after its time.
    EXPECT_FALSE(automation_value_at({}, 0).has_value());
    std::vector<Keyframe> one{key(5000, ParameterValue::floating(7.0))};
    EXPECT_EQ(*value_at(one, 0).as_float(), 7.0);
    EXPECT_EQ(*value_at(one, 9000).as_float(), 7.0);
}

TEST(Bezier, WithoutTangentsIsTheStraightLine) {
    std::vector<Keyframe> keys{bezier_key(0, ParameterValue::floating(0.0)),
                               bezier_key(1000, ParameterValue::floating(1.0))};
    for (std::uint64_t t : {0, 100, 250, 500, 900, 1000}) {
        // The tolerance is needed because the curve is solved by a numeric search, even when it is
        // a straight line.
        EXPECT_NEAR(*value_at(keys, t).as_float(), static_cast<double>(t) / 1000.0, 1e-6) << t;
    }
}

TEST(Bezier, SCurveFromTangents) {
    // The control points mirror each other through (0.5, 0.5), as 1 - 0.42 = 0.58. That is why the
    // values at e and 1 - e must add up to 1.
    Point2D p1{0.42, 0.0};
    Point2D p2{0.58, 1.0};  // in tangent [-0.42, 0] from the end point
    EXPECT_NEAR(bezier_ease(0.5, p1, p2), 0.5, 1e-6);
    for (double e : {0.1, 0.25, 0.4}) {
        EXPECT_LT(bezier_ease(e, p1, p2), e) << e;
        EXPECT_NEAR(bezier_ease(e, p1, p2) + bezier_ease(1.0 - e, p1, p2), 1.0, 1e-6) << e;  // symmetric
    }
    // The earlier key gives the out tangent and the later one the in tangent; together they should
    // make the same S curve as p1 and p2.
    std::vector<Keyframe> keys{bezier_key(0, ParameterValue::floating(0.0), Point2D{0.42, 0.0}),
                               bezier_key(1000, ParameterValue::floating(1.0), std::nullopt, Point2D{-0.42, 0.0})};
    EXPECT_NEAR(*value_at(keys, 500).as_float(), 0.5, 1e-6);
    EXPECT_LT(*value_at(keys, 250).as_float(), 0.25);
}

TEST(Bezier, EndsAndExtremeTangentsStayInRangeAndEnd) {
    // Both ends are compared exactly, without a tolerance, and an input below 0 is held at the
    // start.
    EXPECT_EQ(bezier_ease(0.0, {0.3, 0.9}, {0.7, 0.1}), 0.0);
    EXPECT_EQ(bezier_ease(-1.0, {0.3, 0.9}, {0.7, 0.1}), 0.0);
    EXPECT_EQ(bezier_ease(1.0, {0.3, 0.9}, {0.7, 0.1}), 1.0);
    // x runs far outside 0..1 and is so steep that no double comes within the tolerance: an
    // unbounded search would never end here.
    const Point2D extremes[][2] = {
        {{1e10, 0.0}, {1.0 - 1e10, 1.0}},
        {{-1e12, 5.0}, {1e12, -5.0}},
        {{1e300, 1e300}, {-1e300, -1e300}},
    };
    for (const auto& curve : extremes) {
        for (double e : {0.1, 0.5, 0.9}) {
            // Only the range is checked, as these curves have no single obvious answer. A NaN
            // would fail too, because both comparisons are false for it.
            double d = bezier_ease(e, curve[0], curve[1]);
            EXPECT_GE(d, 0.0) << curve[0].x << " at " << e;
            EXPECT_LE(d, 1.0) << curve[0].x << " at " << e;
        }
    }
}

TEST(SegmentParameters, StaticThenAutomationsThenOverrides) {
    SequenceSegment segment;
    segment.parameter = {{"speed", ParameterValue::floating(1.0)}, {"size", ParameterValue::integer(4)}};
    EXPECT_EQ(evaluate_segment_parameters(segment, 123, nullptr), segment.parameter);

    segment.automations.push_back(ParameterAutomation{
        "speed", {key(0, ParameterValue::floating(0.0)), key(1000, ParameterValue::floating(10.0))}});
    segment.automations.push_back(ParameterAutomation{"speed", {key(0, ParameterValue::floating(-1.0))}});
    segment.automations.push_back(ParameterAutomation{"unused", {}});
    ParameterMap at = evaluate_segment_parameters(segment, 500, nullptr);
    // At 500 ms the first automation alone would give 5.0; the second has one key and holds -1.0.
    EXPECT_EQ(at.at("speed"), ParameterValue::floating(-1.0));  // the later automation wins
    EXPECT_EQ(at.at("size"), ParameterValue::integer(4));
    // An automation without keyframes has no value, so it adds no entry.
    EXPECT_FALSE(at.contains("unused"));

    ParameterMap overrides{{"speed", ParameterValue::floating(99.0)}, {"extra", ParameterValue::boolean(true)}};
    ParameterMap over = evaluate_segment_parameters(segment, 500, &overrides);
    EXPECT_EQ(over.at("speed"), ParameterValue::floating(99.0));
    EXPECT_EQ(over.at("extra"), ParameterValue::boolean(true));
    // Overrides replace existing names and may add new ones: speed, size and extra.
    EXPECT_EQ(over.size(), 3u);
}

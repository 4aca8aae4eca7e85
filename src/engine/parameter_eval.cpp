/*
 * Works out a segment's parameter values at one moment. The static map is copied and then written
 * over: for each automation the two keyframes around the time are found, the linear fraction
 * between them is shaped by an easing or a Bezier curve, and the two values are mixed by the
 * result. Nothing is kept between calls, so equal inputs give equal values.
 */
#include "engine/parameter_eval.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/easing.h"

namespace lumavant::engine {

namespace {

constexpr double kBezierTolerance = 1e-7;
constexpr int kNewtonRounds = 8;
// Bisection halves the interval every round, so a monotonic curve meets the tolerance in about 25
// rounds; the cap only ends the search on curves whose x never settles (extreme tangents).
constexpr int kBisectionRounds = 100;

// One coordinate of the curve as a polynomial in s; there is no constant term because the curve
// starts at 0.
struct Cubic {
    double a, b, c;
    double at(double s) const { return ((a * s + b) * s + c) * s; }
    double slope(double s) const { return (3.0 * a * s + 2.0 * b) * s + c; }
};

// Taking a as the remainder makes at(1) equal 1. Control values 1/3 and 2/3 give c = 1, b = 0 and
// a = 0, which is the straight line at(s) = s.
Cubic cubic_through(double p1, double p2) {
    double c = 3.0 * p1;
    double b = 3.0 * (p2 - p1) - c;
    double a = 1.0 - c - b;
    return Cubic{a, b, c};
}

}  // namespace

double bezier_ease(double e, model::Point2D p1, model::Point2D p2) {
    if (e <= 0.0) return 0.0;
    if (e >= 1.0) return 1.0;
    const Cubic x = cubic_through(p1.x, p2.x);
    const Cubic y = cubic_through(p1.y, p2.y);

    // Newton's method looks for the s where x(s) = e, starting at e itself, which is already the
    // root when x is a straight line.
    double s = e;
    bool solved = false;
    for (int round = 0; round < kNewtonRounds; ++round) {
        double error = x.at(s) - e;
        if (std::fabs(error) < kBezierTolerance) {
            solved = true;
            break;
        }
        double slope = x.slope(s);
        // A nearly flat slope would throw s far away or divide by zero, so bisection takes over.
        if (std::fabs(slope) < kBezierTolerance) break;
        s -= error / slope;
    }
    if (!solved) {
        // Newton's last point may lie outside 0..1, so the search starts again from e, between the
        // bounds.
        s = e;
        double low = 0.0;
        double high = 1.0;
        for (int round = 0; round < kBisectionRounds && std::fabs(x.at(s) - e) >= kBezierTolerance; ++round) {
            // This takes x as rising with s. At e = 0.25 with x(0.25) below 0.25, low becomes 0.25
            // and the next s is 0.625.
            if (e > x.at(s)) {
                low = s;
            } else {
                high = s;
            }
            s = (low + high) * 0.5;
            if (!(low < high)) break;
        }
    }
    return std::clamp(y.at(s), 0.0, 1.0);
}

double keyframe_eased_fraction(const model::Keyframe& a, const model::Keyframe& b, double e) {
    if (a.interp == model::KeyframeInterp::bezier) {
        // The in tangent is relative to the span's end point (1, 1).
        model::Point2D p1 = a.out_tangent.value_or(model::Point2D{1.0 / 3.0, 1.0 / 3.0});
        model::Point2D p2 = b.in_tangent ? model::Point2D{b.in_tangent->x + 1.0, b.in_tangent->y + 1.0}
                                         : model::Point2D{2.0 / 3.0, 2.0 / 3.0};
        return bezier_ease(e, p1, p2);
    }
    return model::apply_easing(a.easing, e);
}

std::int64_t interpolate_integer(std::int64_t a, std::int64_t b, double d) {
    // |b − a| always fits 64 unsigned bits; converting it once gives the same double as a 64-bit
    // signed difference would wherever that one does not overflow.
    double difference = b >= a ? static_cast<double>(static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a))
                               : -static_cast<double>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
    // From 10 to 20 at d = 0.25 the sum is 12.5, which rounds to 13.
    double value = std::round(difference * d + static_cast<double>(a));
    if (std::isnan(value)) return 0;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // Converting a double outside the 64-bit range is undefined, so both ends are cut off before
    // the cast. The bound is 2^63 because a double cannot hold the largest 64-bit integer exactly.
    if (value >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
    if (value <= -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

model::ParameterValue interpolate_parameter_value(const model::ParameterValue& a, const model::ParameterValue& b,
                                                  double d) {
    // Equal kinds are what allows b's pointers below to be dereferenced without a test.
    if (a.kind() == b.kind()) {
        if (const double* from = a.as_float()) return model::ParameterValue::floating(d * (*b.as_float() - *from) + *from);
        if (const std::int64_t* from = a.as_integer()) {
            return model::ParameterValue::integer(interpolate_integer(*from, *b.as_integer(), d));
        }
        if (const model::LinRgba* from = a.as_color()) {
            const model::LinRgba& to = *b.as_color();
            // Only colours limit the fraction. A d of 1.2 takes a float from 0 to 10 on to 12,
            // while a colour stops at b.
            float k = std::clamp(static_cast<float>(d), 0.0f, 1.0f);
            auto mix = [k](float x, float y) { return (y - x) * k + x; };
            return model::ParameterValue::color(model::LinRgba{mix(from->r, to.r), mix(from->g, to.g),
                                                               mix(from->b, to.b), mix(from->a, to.a),
                                                               mix(from->w, to.w), mix(from->ct, to.ct)});
        }
    }
    return d < 0.5 ? a : b;
}

std::optional<model::ParameterValue> automation_value_at(std::span<const model::Keyframe> keyframes,
                                                         std::uint64_t t_ms) {
    if (keyframes.empty()) return std::nullopt;
    const model::Keyframe& first = keyframes.front();
    const model::Keyframe& last = keyframes.back();
    if (keyframes.size() == 1 || t_ms <= first.time_ms) return first.value;
    if (t_ms >= last.time_ms) return last.value;
    for (std::size_t i = 0; i + 1 < keyframes.size(); ++i) {
        const model::Keyframe& a = keyframes[i];
        const model::Keyframe& b = keyframes[i + 1];
        // The half-open test gives a time exactly on a keyframe to the span that starts there, and
        // it skips spans of zero length, so the divisor below is above zero. Keyframes at 1000 and
        // 3000 with t = 1500 give e = 500 / 2000 = 0.25.
        if (a.time_ms <= t_ms && t_ms < b.time_ms) {
            double e = static_cast<double>(t_ms - a.time_ms) / static_cast<double>(b.time_ms - a.time_ms);
            return interpolate_parameter_value(a.value, b.value, keyframe_eased_fraction(a, b, e));
        }
    }
    return std::nullopt;  // out of order around t
}

model::ParameterMap evaluate_segment_parameters(const model::SequenceSegment& segment, std::uint64_t t_ms,
                                                const model::ParameterMap* overrides) {
    model::ParameterMap parameters = segment.parameter;
    for (const model::ParameterAutomation& automation : segment.automations) {
        // An automation without a value at this time leaves the parameter as it stood; one with a
        // value also adds a parameter that the static map lacks.
        if (std::optional<model::ParameterValue> value = automation_value_at(automation.keyframes, t_ms)) {
            parameters.insert_or_assign(automation.parameter_id, std::move(*value));
        }
    }
    if (overrides != nullptr) {
        for (const auto& [id, value] : *overrides) parameters.insert_or_assign(id, value);
    }
    return parameters;
}

}  // namespace lumavant::engine

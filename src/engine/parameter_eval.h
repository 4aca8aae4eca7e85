#pragma once
// The parameter values a timeline segment hands its effect at one moment: the segment's static
// values, overlaid by its keyframe automations, overlaid by live overrides. Pure functions, shared
// by live playback and the offline export.
#include <cstdint>
#include <optional>
#include <span>

#include "model/parameter_value.h"
#include "model/sequence.h"

namespace lumavant::engine {

// Static values, then each automation's value at `t_ms` (a later automation of the same parameter
// wins), then `overrides` when given. `t_ms` is the segment's local time in milliseconds.
model::ParameterMap evaluate_segment_parameters(const model::SequenceSegment& segment, std::uint64_t t_ms,
                                                const model::ParameterMap* overrides);

// The value of one automation's keyframes at `t_ms`: none without keyframes or when the keyframes
// are out of order around t; the first's value up to it, the last's from it on.
std::optional<model::ParameterValue> automation_value_at(std::span<const model::Keyframe> keyframes,
                                                         std::uint64_t t_ms);

// The eased fraction of the span from A to B at fraction `e` (0..1 from A to B).
double keyframe_eased_fraction(const model::Keyframe& a, const model::Keyframe& b, double e);

// y at x = e on the cubic Bezier from (0, 0) to (1, 1) with control points p1 and p2, clamped to
// 0..1. The root search is bounded, so even a degenerate curve gives a value in bounded time.
double bezier_ease(double e, model::Point2D p1, model::Point2D p2);

// The value between `a` and `b` at eased fraction `d`: numbers and colours are interpolated, any
// other kind (or two different kinds) switches from a to b at d = 0.5.
model::ParameterValue interpolate_parameter_value(const model::ParameterValue& a, const model::ParameterValue& b,
                                                  double d);

// a + d · (b − a) rounded half away from zero, saturating at the i64 limits (NaN gives 0). The
// difference is taken exactly, so values at opposite ends of the range do not wrap.
std::int64_t interpolate_integer(std::int64_t a, std::int64_t b, double d);

}  // namespace lumavant::engine

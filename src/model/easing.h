#pragma once
// Easing curves and the weight of a timeline segment at a point in time.
// Pure functions, no allocation: they run for every played segment in every frame.
#include <cstdint>
#include <string_view>

namespace lumavant::model {

enum class Easing { Linear, EaseIn, EaseOut, EaseInOut, EaseInCubic, EaseOutCubic, EaseInOutCubic };

std::string_view easing_name(Easing easing);

// The curve's value at progress t, t clamped to 0..1 first (a NaN stays NaN).
// Every curve is 0 at 0, 1 at 1 and never decreases in between.
double apply_easing(Easing easing, double t);

struct SequenceSegment;

// The segment's weight at timeline time t_ms (milliseconds): 0 outside start_ms <= t_ms < end_ms,
// else the eased fade-in factor times one minus the eased fade-out, times the opacity.
// Not clamped: an opacity outside 0..1 passes through.
double segment_weight_at(const SequenceSegment& segment, std::uint64_t t_ms);

}  // namespace lumavant::model

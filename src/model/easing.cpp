#include "model/easing.h"

#include "model/sequence.h"

namespace lumavant::model {

std::string_view easing_name(Easing easing) { return json::enum_table<Easing>().name_of(easing); }

// The exact operation order matters: playback, export and the user interface must agree
// bit for bit, so powers are repeated multiplications and the upper half of the in-out
// curves is 1 + (-0.5) * (2 - (c + c))^n.
double apply_easing(Easing easing, double t) {
    double c = t;
    if (c < 0.0) c = 0.0;
    if (c > 1.0) c = 1.0;
    switch (easing) {
        case Easing::Linear:
            return c;
        case Easing::EaseIn:
            return c * c;
        case Easing::EaseOut: {
            const double u = 1.0 - c;
            return 1.0 - u * u;
        }
        case Easing::EaseInOut: {
            if (c < 0.5) return 2.0 * c * c;
            const double u = 2.0 - (c + c);
            return 1.0 + -0.5 * (u * u);
        }
        case Easing::EaseInCubic:
            return c * c * c;
        case Easing::EaseOutCubic: {
            const double u = 1.0 - c;
            return 1.0 - u * u * u;
        }
        case Easing::EaseInOutCubic: {
            if (c < 0.5) return 4.0 * c * c * c;
            const double u = 2.0 - (c + c);
            return 1.0 + -0.5 * (u * u * u);
        }
    }
    return c;
}

double segment_weight_at(const SequenceSegment& segment, std::uint64_t t_ms) {
    const std::uint64_t start = segment.start_ms;
    const std::uint64_t end = segment.end_ms;
    if (t_ms < start || t_ms >= end) return 0.0;

    const std::uint64_t d = t_ms - start;
    const std::uint64_t len = end - start;
    const SegmentTransition& tr = segment.transition;

    // d >= fade_in_ms also covers a zero fade-in, so there is no division by zero.
    double w = 1.0;
    if (d < tr.fade_in_ms) {
        w = apply_easing(tr.fade_in_easing, static_cast<double>(d) / static_cast<double>(tr.fade_in_ms));
    }

    if (tr.fade_out_ms > 0) {
        // A fade-out longer than the segment starts at the segment's start.
        const std::uint64_t s = len >= tr.fade_out_ms ? len - tr.fade_out_ms : 0;
        if (d >= s) {
            const double progress = static_cast<double>(d - s) / static_cast<double>(tr.fade_out_ms);
            w *= 1.0 - apply_easing(tr.fade_out_easing, progress);
        }
    }
    return w * segment.opacity;
}

}  // namespace lumavant::model

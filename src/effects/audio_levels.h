#pragma once
// The latest audio analysis as effects see it: a plain copy, taken by the render loop from the
// shared record of the analysis thread once per frame.
#include <array>

namespace lumavant::effects {

struct AudioLevels {
    float bass = 0.0f;    // 0..1
    float mids = 0.0f;    // 0..1
    float highs = 0.0f;   // 0..1
    float volume = 0.0f;  // 0..1
    std::array<float, 32> spectrum{};  // 32 bands, 0..1 each
    bool beat = false;

    bool operator==(const AudioLevels&) const = default;
};

}  // namespace lumavant::effects

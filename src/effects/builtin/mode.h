#pragma once
// Mode parameters are Float parameters read as whole numbers.
#include <cstdint>

#include "effects/numeric.h"

namespace lumavant::effects::builtin {

// Truncated toward zero (saturated, NaN giving 0): 0, 1 and 2 select the first three modes, every
// other whole number the fourth.
inline int mode_of(double value) {
    const std::int32_t mode = saturating_i32(value);
    return mode >= 0 && mode <= 2 ? mode : 3;
}

}  // namespace lumavant::effects::builtin

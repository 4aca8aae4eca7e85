#pragma once
#include <optional>

namespace lumavant::effects::lua {

// The number of logical processors this process may run on (its CPU affinity mask); none when the
// system cannot tell.
std::optional<unsigned> system_processor_count();

}  // namespace lumavant::effects::lua

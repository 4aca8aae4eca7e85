#pragma once
// A rendered or converted show frame: the channel bytes of one device for one moment.
#include <cstdint>
#include <vector>

namespace lumavant::exports {

using Frame = std::vector<std::uint8_t>;
using Frames = std::vector<Frame>;

}  // namespace lumavant::exports

#pragma once
// Hex text of bytes and back; no crypto library behind it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace lumavant::util {

// Lower-case hex, two digits per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);
// Accepts upper and lower case; fails on an odd length or a non-hex digit.
Result<std::vector<std::uint8_t>> hex_decode(std::string_view hex);

}  // namespace lumavant::util

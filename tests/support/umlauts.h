#pragma once
// Text for the tests of length bounds: `n` characters of two bytes each, so that a bound that
// counts bytes instead of characters shows.
#include <cstddef>
#include <string>

namespace lumavant::testing {

inline std::string umlauts(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "\xc3\xa4";
    return text;
}

}  // namespace lumavant::testing

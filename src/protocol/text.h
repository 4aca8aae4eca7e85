#pragma once
// Text fields of datagrams from the network: bytes of unknown encoding made into UTF-8 text.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumavant::protocol {

// `bytes` as UTF-8, every ill-formed sequence (a maximal invalid subpart) replaced by U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// Without leading and trailing white space (space, tab, line breaks, vertical tab, form feed).
std::string_view trim_white_space(std::string_view text);

}  // namespace lumavant::protocol

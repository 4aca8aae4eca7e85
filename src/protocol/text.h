#pragma once
// Text fields of datagrams from the network: bytes of unknown encoding made into UTF-8 text.
#include <cstdint>
#include <span>
#include <string>

namespace lumavant::protocol {

// `bytes` as UTF-8, every ill-formed sequence (a maximal invalid subpart) replaced by U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace lumavant::protocol

#pragma once
// TPM2.net: one data frame per packet, a 6-byte header and the payload, no end byte.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "util/result.h"

namespace lumavant::protocol {

inline constexpr std::size_t kTpm2NetHeaderSize = 6;
// The largest UDP payload of an IPv4 datagram (65,507 bytes) less the header: a longer frame cannot
// travel as the one packet the format allows, and its length would not fit the 16-bit field honestly.
inline constexpr std::size_t kTpm2NetMaxPayload = 65501;

// Writes header and stream into `packet` (replacing its content; its capacity is reused). A stream
// over kTpm2NetMaxPayload bytes is refused and `packet` is left empty.
util::Status build_tpm2net_packet(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& packet);

}  // namespace lumavant::protocol

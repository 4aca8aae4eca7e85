#pragma once
// Art-Net wire formats: ArtDmx (OpOutput) out. Multi-byte fields are marked where they are written;
// the opcode is little-endian, the protocol version and the data length big-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "util/result.h"

namespace lumavant::protocol {

inline constexpr std::uint16_t kArtNetPort = 6454;
inline constexpr std::uint16_t kArtNetProtocolVersion = 14;
inline constexpr std::uint16_t kOpPoll = 0x2000;
inline constexpr std::uint16_t kOpPollReply = 0x2100;
inline constexpr std::uint16_t kOpOutput = 0x5000;

// Port addresses pack Net (7 bits), Sub-Net and Universe (4 bits each) into 15 bits.
inline constexpr std::uint16_t kMaxPortAddress = 32767;

inline constexpr std::size_t kDmxUniverseSize = 512;
inline constexpr std::size_t kArtDmxPacketSize = 18 + kDmxUniverseSize;

using DmxData = std::span<const std::uint8_t, kDmxUniverseSize>;
using ArtDmxPacket = std::array<std::uint8_t, kArtDmxPacketSize>;

// The 530-byte ArtDmx of one universe. A port address above 32767 gives
// "Invalid universe address {}: {}".
util::Result<ArtDmxPacket> build_artdmx_packet(std::uint16_t port_address, std::uint8_t sequence, DmxData data);

}  // namespace lumavant::protocol

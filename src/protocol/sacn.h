#pragma once
// E1.31 (sACN) data packets. Every multi-byte field is big-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/artnet.h"

namespace lumavant::protocol {

inline constexpr std::uint16_t kSacnPort = 5568;
inline constexpr std::size_t kE131PacketSize = 638;
inline constexpr std::size_t kE131HeaderSize = 126;  // the DMX slots follow
inline constexpr std::size_t kE131SequenceOffset = 111;
inline constexpr std::size_t kE131SourceNameSize = 64;

using SacnCid = std::array<std::uint8_t, 16>;
using E131Packet = std::array<std::uint8_t, kE131PacketSize>;

// Who sends: the component identifier, the source name (at most 63 bytes of it go out, zero-filled
// to 64) and the priority.
struct E131Source {
    SacnCid cid{};
    std::string_view source_name;
    std::uint8_t priority = 100;
};

E131Packet build_e131_packet(const E131Source& source, std::uint8_t sequence, std::uint16_t universe, DmxData data);
// Its first kE131HeaderSize bytes, for a sender that keeps its packets and patches the sequence.
void write_e131_header(std::span<std::uint8_t, kE131HeaderSize> header, const E131Source& source,
                       std::uint8_t sequence, std::uint16_t universe);

}  // namespace lumavant::protocol

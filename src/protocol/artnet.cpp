#include "protocol/artnet.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace lumavant::protocol {

namespace {

constexpr char kArtNetId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', '\0'};

void write_header(std::uint8_t* out, std::uint16_t opcode) {
    std::memcpy(out, kArtNetId, sizeof kArtNetId);
    out[8] = static_cast<std::uint8_t>(opcode & 0xFF);
    out[9] = static_cast<std::uint8_t>(opcode >> 8);
}

}  // namespace

util::Result<ArtDmxPacket> build_artdmx_packet(std::uint16_t port_address, std::uint8_t sequence, DmxData data) {
    if (port_address > kMaxPortAddress) {
        return util::err(fmt::format("Invalid universe address {}: port addresses run from 0 to {}, got {}",
                                     port_address, kMaxPortAddress, port_address));
    }
    ArtDmxPacket packet{};
    write_header(packet.data(), kOpOutput);
    packet[10] = static_cast<std::uint8_t>(kArtNetProtocolVersion >> 8);
    packet[11] = static_cast<std::uint8_t>(kArtNetProtocolVersion & 0xFF);
    packet[12] = sequence;
    packet[13] = 0;  // physical input port
    packet[14] = static_cast<std::uint8_t>(port_address & 0xFF);
    packet[15] = static_cast<std::uint8_t>((port_address >> 8) & 0x7F);
    packet[16] = static_cast<std::uint8_t>(kDmxUniverseSize >> 8);
    packet[17] = static_cast<std::uint8_t>(kDmxUniverseSize & 0xFF);
    std::copy(data.begin(), data.end(), packet.begin() + 18);
    return packet;
}

}  // namespace lumavant::protocol

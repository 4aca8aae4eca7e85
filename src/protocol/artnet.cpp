/*
 * Builds Art-Net data, poll and poll reply packets, and sorts and reads the ones received. The
 * builders share write_header for the ID and opcode and then fill fixed offsets. On the way in,
 * classify_artnet_packet checks size, ID and opcode, and parse_artpoll_reply relies on that before
 * it reads its own offsets. No state is kept between calls, so the sequence number comes from the
 * caller. Byte order differs from field to field, and each has to be kept as it is.
 */
#include "protocol/artnet.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "protocol/text.h"
#include "protocol/udp_socket.h"
#include "util/text.h"

namespace lumavant::protocol {

namespace {

// The closing zero belongs to the ID and is compared too, which is why sizeof gives 8.
constexpr char kArtNetId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', '\0'};

// Writes 10 bytes, the opcode low byte first: 0x1234 goes out as 0x34, 0x12. opcode_of reads it
// back in the same order.
void write_header(std::uint8_t* out, std::uint16_t opcode) {
    std::memcpy(out, kArtNetId, sizeof kArtNetId);
    out[8] = static_cast<std::uint8_t>(opcode & 0xFF);
    out[9] = static_cast<std::uint8_t>(opcode >> 8);
}

}  // namespace

util::Status check_artdmx_port_address(std::uint16_t port_address) {
    if (port_address > kMaxPortAddress) {
        return util::err(fmt::format("Invalid universe address {}: port addresses run from 0 to {}, got {}",
                                     port_address, kMaxPortAddress, port_address));
    }
    return {};
}

// Does not check port_address: the mask on byte 15 would turn 0x8001 into universe 1 without a
// word. Callers other than build_artdmx_packet have to call check_artdmx_port_address first.
void write_artdmx_header(std::span<std::uint8_t, kArtDmxHeaderSize> out, std::uint16_t port_address,
                         std::uint8_t sequence) {
    write_header(out.data(), kOpOutput);
    out[10] = static_cast<std::uint8_t>(kArtNetProtocolVersion >> 8);
    out[11] = static_cast<std::uint8_t>(kArtNetProtocolVersion & 0xFF);
    out[12] = sequence;
    out[13] = 0;  // physical input port
    out[14] = static_cast<std::uint8_t>(port_address & 0xFF);
    // Low byte first, unlike the version above and the length below: universe 300 is 0x012C and
    // goes out as 0x2C, 0x01.
    out[15] = static_cast<std::uint8_t>((port_address >> 8) & 0x7F);
    out[16] = static_cast<std::uint8_t>(kDmxUniverseSize >> 8);
    out[17] = static_cast<std::uint8_t>(kDmxUniverseSize & 0xFF);
}

util::Result<ArtDmxPacket> build_artdmx_packet(std::uint16_t port_address, std::uint8_t sequence, DmxData data) {
    if (auto valid = check_artdmx_port_address(port_address); !valid) return util::err(valid.error());
    ArtDmxPacket packet{};
    write_artdmx_header(std::span<std::uint8_t, kArtDmxHeaderSize>(packet.data(), kArtDmxHeaderSize), port_address,
                        sequence);
    std::copy(data.begin(), data.end(), packet.begin() + kArtDmxHeaderSize);
    return packet;
}

ArtPollPacket build_artpoll_packet() {
    ArtPollPacket packet{};
    write_header(packet.data(), kOpPoll);
    packet[10] = static_cast<std::uint8_t>(kArtNetProtocolVersion >> 8);
    packet[11] = static_cast<std::uint8_t>(kArtNetProtocolVersion & 0xFF);
    packet[12] = 0;     // flags
    packet[13] = 0x80;  // diagnostics priority
    return packet;
}

// The address is in host byte order and goes out highest byte first, the port lowest first. Each
// version number keeps just its low 8 bits, so 300 would be sent as 44. Bytes not set here stay 0,
// among them the port count and the MAC.
ArtPollReplyPacket build_artpoll_reply(std::uint32_t ip, std::uint32_t version_major, std::uint32_t version_minor) {
    constexpr std::string_view kShortName = "LumavantStudio";
    constexpr std::string_view kLongName = "Lumavant Studio by Halvorn";
    ArtPollReplyPacket p{};
    write_header(p.data(), kOpPollReply);
    p[10] = static_cast<std::uint8_t>(ip >> 24);
    p[11] = static_cast<std::uint8_t>((ip >> 16) & 0xFF);
    p[12] = static_cast<std::uint8_t>((ip >> 8) & 0xFF);
    p[13] = static_cast<std::uint8_t>(ip & 0xFF);
    p[14] = static_cast<std::uint8_t>(kArtNetPort & 0xFF);
    p[15] = static_cast<std::uint8_t>(kArtNetPort >> 8);
    p[16] = static_cast<std::uint8_t>(version_major & 0xFF);
    p[17] = static_cast<std::uint8_t>(version_minor & 0xFF);
    p[20] = 0x2E;  // OEM code
    p[21] = 0xAB;
    p[23] = 0xD0;  // Status1
    // The field is 18 bytes long and the name 14, so the zeros left behind it end the text. A
    // longer name must not reach offset 44, where the long name starts.
    std::copy(kShortName.begin(), kShortName.end(), p.begin() + 26);
    std::copy(kLongName.begin(), kLongName.end(), p.begin() + 44);
    p[200] = 1;  // Style: a controller
    return p;
}

namespace {

bool has_artnet_id(std::span<const std::uint8_t> datagram) {
    return datagram.size() >= sizeof kArtNetId && std::equal(kArtNetId, kArtNetId + sizeof kArtNetId, datagram.begin());
}

// Needs at least 10 bytes; the size check in classify_artnet_packet comes first.
std::uint16_t opcode_of(std::span<const std::uint8_t> datagram) {
    return static_cast<std::uint16_t>(datagram[8] | (datagram[9] << 8));
}

}  // namespace

ArtNetPacketKind classify_artnet_packet(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < kArtPollPacketSize || !has_artnet_id(datagram)) return ArtNetPacketKind::Ignored;
    switch (opcode_of(datagram)) {
        case kOpPoll: return ArtNetPacketKind::Poll;
        case kOpPollReply:
            // A reply that is cut short is ignored here, so the parser can read its fixed offsets
            // without further checks.
            return datagram.size() >= kArtPollReplySize ? ArtNetPacketKind::PollReply : ArtNetPacketKind::Ignored;
        default: return ArtNetPacketKind::Ignored;
    }
}

// Stops at the first zero, so whatever follows it is dropped: "AB", a zero and "CD" give "AB". A
// field without a zero is used in full.
std::string node_field_text(std::span<const std::uint8_t> field) {
    auto zero = std::find(field.begin(), field.end(), std::uint8_t{0});
    std::string text = decode_utf8_lossy(std::span<const std::uint8_t>(field.begin(), zero));
    return std::string(util::trim(text, util::kAsciiWhiteSpace));
}

std::optional<ArtNetNodeInfo> parse_artpoll_reply(std::span<const std::uint8_t> datagram, std::uint32_t from) {
    if (classify_artnet_packet(datagram) != ArtNetPacketKind::PollReply) return std::nullopt;
    std::span<const std::uint8_t> p = datagram.first(kArtPollReplySize);

    ArtNetNodeInfo node;
    std::uint32_t ip = (std::uint32_t{p[10]} << 24) | (std::uint32_t{p[11]} << 16) | (std::uint32_t{p[12]} << 8) | p[13];
    node.ip_adresse = format_ipv4(ip != 0 ? ip : from);
    node.port = kArtNetPort;
    node.kurzname = node_field_text(p.subspan(26, 18));
    node.langname = node_field_text(p.subspan(44, 64));
    node.mac_adresse = fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", p[201], p[202], p[203], p[204],
                                   p[205], p[206]);
    node.firmware_version = fmt::format("{}.{}", p[16], p[17]);
    node.anzahl_ports = static_cast<std::uint16_t>((p[172] << 8) | p[173]);

    // Port k's universe: Net (7 bits), Sub-Net (4 bits) and the port's own 4 bits.
    std::uint16_t base = static_cast<std::uint16_t>(((p[18] & 0x7F) << 8) | ((p[19] & 0x0F) << 4));
    // The count is two bytes and can claim up to 65535 ports, but the type and universe tables
    // have 4 entries each. anzahl_ports keeps the claimed number.
    std::size_t ports = std::min<std::size_t>(node.anzahl_ports, 4);
    for (std::size_t k = 0; k < ports; ++k) {
        std::uint8_t type = p[174 + k];
        // The two bits are independent, so a port of type 0xC0 goes into both lists. With Net 1
        // and Sub-Net 2 the base is 0x120, and a port value of 3 gives universe 0x123, or 291.
        if (type & 0x40) node.universen_eingang.push_back(static_cast<std::uint16_t>(base | (p[186 + k] & 0x0F)));
        if (type & 0x80) node.universen_ausgang.push_back(static_cast<std::uint16_t>(base | (p[190 + k] & 0x0F)));
    }
    return node;
}

}  // namespace lumavant::protocol

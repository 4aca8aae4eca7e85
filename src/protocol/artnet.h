#pragma once
// Art-Net wire formats: ArtDmx (OpOutput) and ArtPoll out, ArtPollReply out and in. The opcode and
// the reply's port are little-endian; the protocol version, data length and port count big-endian.
// Datagrams read here come from the network: every offset is checked against the length first.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
inline constexpr std::size_t kArtDmxHeaderSize = 18;
inline constexpr std::size_t kArtDmxPacketSize = kArtDmxHeaderSize + kDmxUniverseSize;
inline constexpr std::size_t kArtDmxSequenceOffset = 12;

using DmxData = std::span<const std::uint8_t, kDmxUniverseSize>;
using ArtDmxPacket = std::array<std::uint8_t, kArtDmxPacketSize>;

// The 530-byte ArtDmx of one universe. A port address above 32767 gives
// "Invalid universe address {}: {}".
util::Result<ArtDmxPacket> build_artdmx_packet(std::uint16_t port_address, std::uint8_t sequence, DmxData data);
// The parts of it, for a sender that keeps its packets and patches them: the check of the port
// address (the same error), and the 18 header bytes for a valid one, the data following them.
util::Status check_artdmx_port_address(std::uint16_t port_address);
void write_artdmx_header(std::span<std::uint8_t, kArtDmxHeaderSize> out, std::uint16_t port_address,
                         std::uint8_t sequence);

// Node discovery:

inline constexpr std::size_t kArtPollPacketSize = 14;
inline constexpr std::size_t kArtPollReplySize = 239;
using ArtPollPacket = std::array<std::uint8_t, kArtPollPacketSize>;
using ArtPollReplyPacket = std::array<std::uint8_t, kArtPollReplySize>;

// The poll a discovery sends: flags 0, diagnostics priority 0x80.
ArtPollPacket build_artpoll_packet();

// This program's answer to a poll: `ip` (host byte order) is its address on the poller's subnet or
// 0.0.0.0; the version numbers are cut to 8 bits.
ArtPollReplyPacket build_artpoll_reply(std::uint32_t ip, std::uint32_t version_major, std::uint32_t version_minor);

// What a datagram on the Art-Net port asks for. Anything that is not a readable ArtPoll or a full
// ArtPollReply (other opcodes, short packets, other IDs) is Ignored.
enum class ArtNetPacketKind { Ignored, Poll, PollReply };
ArtNetPacketKind classify_artnet_packet(std::span<const std::uint8_t> datagram);

// One Art-Net node as heard on the network; the field names are those of its JSON form.
struct ArtNetNodeInfo {
    std::string ip_adresse;
    std::uint16_t port = kArtNetPort;
    std::string kurzname;
    std::string langname;
    std::string mac_adresse;
    std::string firmware_version;
    std::vector<std::uint16_t> universen_eingang;
    std::vector<std::uint16_t> universen_ausgang;
    std::uint16_t anzahl_ports = 0;

    bool operator==(const ArtNetNodeInfo&) const = default;
};

// Reads an ArtPollReply of at least 239 bytes (only the first 239 are read); none for anything
// shorter or not a reply. `from` (host byte order) names the node when its IP field is 0.0.0.0.
std::optional<ArtNetNodeInfo> parse_artpoll_reply(std::span<const std::uint8_t> datagram, std::uint32_t from);

// A fixed-size name field as text: the bytes before the first zero byte, invalid UTF-8 replaced,
// white space trimmed at both ends.
std::string node_field_text(std::span<const std::uint8_t> field);

}  // namespace lumavant::protocol

/*
 * Lays out a fixed-size E1.31 packet in which each field has a constant byte offset. The header
 * writer fills everything before the DMX slots, and the packet builder calls it and then copies
 * the slots in behind it. Because the offsets and lengths do not depend on the content, a finished
 * header stays valid from frame to frame with only its sequence byte patched.
 */
#include "protocol/sacn.h"

#include <algorithm>
#include <cstring>

namespace lumavant::protocol {

namespace {

void put16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 8);
    out[1] = static_cast<std::uint8_t>(value & 0xFF);
}

void put32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>((value >> 16) & 0xFF);
    out[2] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    out[3] = static_cast<std::uint8_t>(value & 0xFF);
}

// Flags 0x7 in the top nibble, the PDU length (from the field itself to the packet's end) below.
std::uint16_t flags_and_length(std::size_t offset) {
    // At offset 16 the length is 638 - 16 = 622 (0x26E), so the field reads 0x726E. Lengths must
    // stay below 0x1000 or they would run into the flags.
    return static_cast<std::uint16_t>(0x7000 | (kE131PacketSize - offset));
}

constexpr char kAcnPacketId[12] = {'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', '\0', '\0', '\0'};

}  // namespace

void write_e131_header(std::span<std::uint8_t, kE131HeaderSize> header, const E131Source& source,
                       std::uint8_t sequence, std::uint16_t universe) {
    std::uint8_t* out = header.data();
    // Clears whatever the buffer held before, so that the unused end of the source name is zero
    // even when a longer name stood there.
    std::fill(header.begin(), header.end(), std::uint8_t{0});
    // Root layer.
    put16(out + 0, 0x0010);
    put16(out + 2, 0x0000);
    std::memcpy(out + 4, kAcnPacketId, sizeof kAcnPacketId);
    put16(out + 16, flags_and_length(16));
    put32(out + 18, 0x00000004);
    std::copy(source.cid.begin(), source.cid.end(), out + 22);
    // Framing layer.
    put16(out + 38, flags_and_length(38));
    put32(out + 40, 0x00000002);
    // Stopping at 63 bytes leaves the last byte of the 64-byte field zero, so the name is always
    // terminated.
    std::size_t name_length = std::min(source.source_name.size(), kE131SourceNameSize - 1);
    std::memcpy(out + 44, source.source_name.data(), name_length);
    out[108] = source.priority;
    put16(out + 109, 0);  // synchronization address
    out[kE131SequenceOffset] = sequence;
    out[112] = 0;  // options
    put16(out + 113, universe);
    // DMP layer.
    put16(out + 115, flags_and_length(115));
    out[117] = 0x02;
    out[118] = 0xA1;
    put16(out + 119, 0x0000);
    put16(out + 121, 0x0001);
    // The count includes the start code at offset 125 as well as the slots, hence the extra one.
    put16(out + 123, static_cast<std::uint16_t>(kDmxUniverseSize + 1));
    out[125] = 0;  // DMX start code
}

E131Packet build_e131_packet(const E131Source& source, std::uint8_t sequence, std::uint16_t universe, DmxData data) {
    E131Packet p{};
    write_e131_header(std::span<std::uint8_t, kE131HeaderSize>(p.data(), kE131HeaderSize), source, sequence, universe);
    // The slots start at byte 126, right after the start code.
    std::copy(data.begin(), data.end(), p.begin() + kE131HeaderSize);
    return p;
}

}  // namespace lumavant::protocol

/*
 * Frames a byte stream as a single TPM2.net packet, with the payload length stored high byte
 * first.
 */
#include "protocol/tpm2net.h"

#include <fmt/format.h>

namespace lumavant::protocol {

util::Status build_tpm2net_packet(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& packet) {
    packet.clear();
    // Checked before anything is written, so the length below fits its two bytes. A 600-byte
    // stream (0x0258) stores 0x02, 0x58. The stream must not point into the packet, which is
    // already cleared here.
    if (stream.size() > kTpm2NetMaxPayload) {
        return util::err(fmt::format("TPM2.net payload of {} bytes exceeds the {} bytes of one datagram",
                                     stream.size(), kTpm2NetMaxPayload));
    }
    packet.reserve(kTpm2NetHeaderSize + stream.size());
    packet.push_back(0x9C);  // start byte
    packet.push_back(0xDA);  // data frame
    packet.push_back(static_cast<std::uint8_t>(stream.size() >> 8));
    packet.push_back(static_cast<std::uint8_t>(stream.size() & 0xFF));
    packet.push_back(1);  // packet number
    packet.push_back(1);  // packet count
    packet.insert(packet.end(), stream.begin(), stream.end());
    return {};
}

}  // namespace lumavant::protocol

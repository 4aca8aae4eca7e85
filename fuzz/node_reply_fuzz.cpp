// libFuzzer target for the parsers of replies from the network: ArtPollReply, Advatek Mk1/Mk2 and
// Advatek Mk3 (ADAR, with its JSON). Any datagram must give a record or none, never a crash or a read
// past its end (AddressSanitizer watches), and what a parser accepts must be consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocol/advatek.h"
#include "protocol/artnet.h"
#include "protocol/udp_socket.h"

using namespace lumavant::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so that any read past the datagram hits the sanitizer.
    std::vector<std::uint8_t> datagram(data, data + size);
    std::span<const std::uint8_t> bytes(datagram);

    ArtNetPacketKind kind = classify_artnet_packet(bytes);
    auto node = parse_artpoll_reply(bytes, ipv4(127, 0, 0, 2));
    if (node.has_value() != (kind == ArtNetPacketKind::PollReply)) std::abort();
    if (node && (node->universen_eingang.size() > 4 || node->universen_ausgang.size() > 4)) std::abort();

    if (auto row = parse_advatek_mk12_reply(bytes, ipv4(127, 0, 0, 3))) {
        std::size_t p = 25 + std::size_t{bytes[19]} + bytes[24 + bytes[19]];
        if (size < p + 24 || row->generation != "Mk1/Mk2") std::abort();
    }
    if (auto row = parse_advatek_mk3_reply(bytes, "127.0.0.4")) {
        if (size < 13 || row->generation != "Mk3" || row->anzahl_outputs != 0) std::abort();
    }
    return 0;
}

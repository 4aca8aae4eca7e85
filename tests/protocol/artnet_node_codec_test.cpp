/*
 * Pins the bytes that the ArtPoll and ArtPollReply builders produce, and what the classifier, the
 * reply parser and the text field decoder make of given bytes. Expected packets are spelled out
 * byte by byte, while input for the parser starts as our own built reply and is patched at fixed
 * offsets to look like another node's. Everything runs on byte vectors in memory, without a
 * socket.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/artnet.h"
#include "protocol/text.h"
#include "protocol/udp_socket.h"

namespace lumavant::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

TEST(ArtPoll, FourteenBytes) {
    EXPECT_EQ(bytes(build_artpoll_packet()),
              (Bytes{'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x20, 0x00, 0x0E, 0x00, 0x80}));
}

TEST(ArtPollReply, EveryFieldOfOurReply) {
    ArtPollReplyPacket p = build_artpoll_reply(ipv4(192, 168, 1, 10), 0x102, 3);
    // Starting from 239 zero bytes also checks the gaps: an offset not set below, such as the rest
    // of a name field, must be zero in the built reply.
    Bytes expected(239, 0);
    std::string id = "Art-Net";
    std::copy(id.begin(), id.end(), expected.begin());
    expected[8] = 0x00;
    expected[9] = 0x21;
    expected[10] = 192;
    expected[11] = 168;
    expected[12] = 1;
    expected[13] = 10;
    // The port goes out low byte first: 6454 is 0x1936, so 0x36 comes before 0x19.
    expected[14] = 0x36;
    expected[15] = 0x19;
    expected[16] = 0x02;  // major version cut to 8 bits
    expected[17] = 3;
    expected[20] = 0x2E;
    expected[21] = 0xAB;
    expected[23] = 0xD0;
    std::string short_name = "LumavantStudio";
    std::copy(short_name.begin(), short_name.end(), expected.begin() + 26);
    std::string long_name = "Lumavant Studio by Halvorn";
    std::copy(long_name.begin(), long_name.end(), expected.begin() + 44);
    expected[200] = 1;
    EXPECT_EQ(bytes(p), expected);
}

TEST(ArtNetClassify, OnlyPollsAndFullReplies) {
    Bytes poll = bytes(build_artpoll_packet());
    Bytes reply = bytes(build_artpoll_reply(0, 1, 0));
    std::array<std::uint8_t, 512> data{};
    Bytes dmx = bytes(*build_artdmx_packet(1, 1, data));
    Bytes bad_id = poll;
    // Index 7 is the zero that ends "Art-Net", so the id has to match over all eight bytes,
    // terminator included.
    bad_id[7] = 'x';
    Bytes long_reply = reply;
    long_reply.resize(300, 0xEE);

    struct Case {
        const char* name;
        Bytes datagram;
        ArtNetPacketKind kind;
    };
    // The limits are exact at the short end and open at the long end: a 14-byte poll cut to 13 is
    // ignored, as is a reply cut below 239, yet 300 bytes still count as a reply.
    for (const Case& c : {
             Case{"poll", poll, ArtNetPacketKind::Poll},
             Case{"poll of 13 bytes", Bytes(poll.begin(), poll.end() - 1), ArtNetPacketKind::Ignored},
             Case{"reply", reply, ArtNetPacketKind::PollReply},
             Case{"longer reply", long_reply, ArtNetPacketKind::PollReply},
             Case{"reply without filler", Bytes(reply.begin(), reply.begin() + 213), ArtNetPacketKind::Ignored},
             Case{"reply of 207 bytes", Bytes(reply.begin(), reply.begin() + 207), ArtNetPacketKind::Ignored},
             Case{"ArtDmx of another sender", dmx, ArtNetPacketKind::Ignored},
             Case{"other id", bad_id, ArtNetPacketKind::Ignored},
             Case{"empty", Bytes{}, ArtNetPacketKind::Ignored},
         }) {
        EXPECT_EQ(classify_artnet_packet(c.datagram), c.kind) << c.name;
    }
}

// A reply as another node would send it.
Bytes node_reply(std::uint32_t ip, std::uint16_t num_ports, std::array<std::uint8_t, 4> port_types,
                 std::uint8_t net = 0, std::uint8_t sub = 0) {
    Bytes p = bytes(build_artpoll_reply(ip, 4, 7));
    p[18] = net;
    p[19] = sub;
    // The port count is stored high byte first, unlike the port number in the same packet.
    p[172] = static_cast<std::uint8_t>(num_ports >> 8);
    p[173] = static_cast<std::uint8_t>(num_ports & 0xFF);
    for (int k = 0; k < 4; ++k) {
        p[174 + k] = port_types[static_cast<std::size_t>(k)];
        p[186 + k] = static_cast<std::uint8_t>(0x10 | k);      // SwIn: high nibble ignored
        p[190 + k] = static_cast<std::uint8_t>(0x20 | (4 + k));  // SwOut
    }
    for (int k = 0; k < 6; ++k) p[201 + k] = static_cast<std::uint8_t>(0xA0 + k);
    return p;
}

TEST(ArtPollReplyParse, NodeFields) {
    // In the port types 0x80 marks an output and 0x40 an input. Port 0 (0xC0) is both, port 1 an
    // output, port 2 an input and port 3 neither, so the inputs are 0 and 2 and the outputs 4 and
    // 5.
    auto node = parse_artpoll_reply(node_reply(ipv4(10, 0, 0, 7), 6, {0xC0, 0x80, 0x40, 0x00}), ipv4(127, 0, 0, 2));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->ip_adresse, "10.0.0.7");
    EXPECT_EQ(node->port, 6454);
    EXPECT_EQ(node->kurzname, "LumavantStudio");
    EXPECT_EQ(node->langname, "Lumavant Studio by Halvorn");
    EXPECT_EQ(node->mac_adresse, "A0:A1:A2:A3:A4:A5");
    EXPECT_EQ(node->firmware_version, "4.7");
    EXPECT_EQ(node->universen_eingang, (std::vector<std::uint16_t>{0, 2}));
    EXPECT_EQ(node->universen_ausgang, (std::vector<std::uint16_t>{4, 5}));
    EXPECT_EQ(node->anzahl_ports, 6);
}

TEST(ArtPollReplyParse, NetAndSubNetBitsAndSenderAddress) {
    // Net keeps its low seven bits (0x81 gives 1), Sub-Net and SwOut their low nibble (0x12 gives
    // 2, 0x24 gives 4), which together make 0x0124. The IP field is 0, so the sender's address
    // takes its place.
    auto node = parse_artpoll_reply(node_reply(0, 1, {0x80, 0, 0, 0}, 0x81, 0x12), ipv4(127, 0, 0, 9));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->ip_adresse, "127.0.0.9");
    EXPECT_EQ(node->universen_ausgang, (std::vector<std::uint16_t>{0x0124}));
    EXPECT_TRUE(node->universen_eingang.empty());

    Bytes short_reply = node_reply(0, 1, {});
    // One byte below the full 239 is already refused.
    short_reply.resize(238);
    EXPECT_FALSE(parse_artpoll_reply(short_reply, 0));
    EXPECT_FALSE(parse_artpoll_reply(bytes(build_artpoll_packet()), 0));
}

TEST(NodeFieldText, ZeroTerminatedTrimmedLossy) {
    struct Case {
        const char* name;
        Bytes field;
        std::string text;
    };
    Bytes full(18, 'N');
    // A truncated but so far valid sequence becomes a single replacement character, while the
    // encoded surrogate yields one for each of its three bytes, as 0xA0 may not follow 0xED. The
    // literal ending in "b" is split because the hex escape would otherwise swallow that letter.
    for (const Case& c : {
             Case{"stops at the first zero", Bytes{'a', 'b', 0, 'c'}, "ab"},
             Case{"without a zero every byte", full, std::string(18, 'N')},
             Case{"trimmed", Bytes{' ', ' ', 'x', ' ', '\t', 0}, "x"},
             Case{"invalid UTF-8 replaced", Bytes{'a', 0xFF, 'b'}, "a\xEF\xBF\xBD" "b"},
             Case{"valid UTF-8 kept", Bytes{0xC3, 0xA4}, "\xC3\xA4"},
             Case{"truncated sequence", Bytes{0xE2, 0x82}, "\xEF\xBF\xBD"},
             Case{"surrogate refused", Bytes{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
             Case{"all blank", Bytes{' ', ' '}, ""},
         }) {
        EXPECT_EQ(node_field_text(c.field), c.text) << c.name;
    }
}

}  // namespace
}  // namespace lumavant::protocol

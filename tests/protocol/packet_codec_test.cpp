/*
 * Builds Art-Net, sACN (E1.31) and TPM2.NET packets and compares them byte by byte with values
 * written out by hand. The expected headers are spelled as literals, so a wrong offset, byte order
 * or length field shows up as a mismatch. Patterned data follows the header in the layout tests,
 * which catches payload that is shifted or cut. The remaining tests cover range limits, truncation
 * and refused input.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "protocol/artnet.h"
#include "protocol/sacn.h"
#include "protocol/tpm2net.h"

namespace lumavant::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 512> ramp() {
    std::array<std::uint8_t, 512> data{};
    // The cast wraps modulo 256. Since 7 is odd, 256 consecutive entries hold 256 different
    // values, so data copied with a shift does not compare equal.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    return data;
}

Bytes head(std::span<const std::uint8_t> packet, std::size_t n) { return Bytes(packet.begin(), packet.begin() + n); }

TEST(ArtDmx, HeaderAndDataBytes) {
    auto data = ramp();
    auto packet = build_artdmx_packet(258, 42, data);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->size(), 530u);
    // The two 16-bit fields at the end have opposite byte orders: port address 258 is 0x0102 and
    // goes low byte first (0x02, 0x01), while the length 512 is 0x0200 and goes high byte first.
    EXPECT_EQ(head(*packet, 18), (Bytes{'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50, 0x00, 0x0E, 42, 0,
                                        0x02, 0x01, 0x02, 0x00}));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), packet->begin() + 18));
}

TEST(ArtDmx, PortAddressRange) {
    std::array<std::uint8_t, 512> data{};
    struct Case {
        std::uint16_t port_address;
        std::uint8_t sub_uni;
        std::uint8_t net;
    };
    // The low eight bits land in byte 14 and the upper seven in byte 15: 32767 is 0x7FFF, giving
    // 255 and 127. The next value, 32768, needs a sixteenth bit and is refused.
    for (Case c : {Case{0, 0, 0}, Case{255, 255, 0}, Case{256, 0, 1}, Case{32767, 255, 127}}) {
        auto packet = build_artdmx_packet(c.port_address, 1, data);
        ASSERT_TRUE(packet) << c.port_address;
        EXPECT_EQ((*packet)[14], c.sub_uni) << c.port_address;
        EXPECT_EQ((*packet)[15], c.net) << c.port_address;
    }
    auto refused = build_artdmx_packet(32768, 1, data);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Invalid universe address 32768: ")) << refused.error();
    EXPECT_NE(refused.error().find("32767"), std::string::npos);
}

TEST(E131, EveryHeaderByte) {
    E131Source source;
    for (std::uint8_t i = 0; i < 16; ++i) source.cid[i] = static_cast<std::uint8_t>(0xA0 + i);
    source.source_name = "Lumavant Studio";
    source.priority = 150;
    auto data = ramp();
    E131Packet p = build_e131_packet(source, 7, 0x8000, data);

    // Each length field is 0x7000 plus the bytes from that field to the end of the 638-byte
    // packet: 638 - 16 = 622 = 0x26E gives 0x72, 0x6E here, and the layers at 38 and 115 give
    // 0x7258 and 0x720B.
    Bytes expected = {0x00, 0x10, 0x00, 0x00, 'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0,
                      0x72, 0x6E, 0x00, 0x00, 0x00, 0x04};
    for (int i = 0; i < 16; ++i) expected.push_back(static_cast<std::uint8_t>(0xA0 + i));
    for (std::uint8_t b : {0x72, 0x58, 0x00, 0x00, 0x00, 0x02}) expected.push_back(b);
    std::string name = "Lumavant Studio";
    expected.insert(expected.end(), name.begin(), name.end());
    // The name starts at 22 + 16 + 6 = 44 and its field is 64 bytes long, so zero padding runs up
    // to offset 108.
    expected.resize(108, 0);
    for (std::uint8_t b : {150, 0x00, 0x00, 7, 0x00, 0x80, 0x00, 0x72, 0x0B, 0x02, 0xA1, 0x00, 0x00, 0x00, 0x01,
                           0x02, 0x01, 0x00}) {
        expected.push_back(b);
    }
    ASSERT_EQ(expected.size(), 126u);
    EXPECT_EQ(head(p, 126), expected);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), p.begin() + 126));
}

TEST(E131, SourceNameKeepsAtMost63BytesAndATerminator) {
    std::string long_name(80, 'x');
    E131Source source;
    source.source_name = long_name;
    std::array<std::uint8_t, 512> data{};
    E131Packet p = build_e131_packet(source, 0, 1, data);
    EXPECT_EQ(p[44 + 62], 'x');
    EXPECT_EQ(p[44 + 63], 0);
    // Priority was not set here, so this byte shows the default of 100.
    EXPECT_EQ(p[108], 100);
}

TEST(Tpm2Net, HeaderThenWholeStream) {
    Bytes stream(600);
    std::iota(stream.begin(), stream.end(), 0);
    Bytes packet;
    ASSERT_TRUE(build_tpm2net_packet(stream, packet));
    ASSERT_EQ(packet.size(), 606u);
    EXPECT_EQ(head(packet, 6), (Bytes{0x9C, 0xDA, 0x02, 0x58, 0x01, 0x01}));
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), packet.begin() + 6));
}

TEST(Tpm2Net, PayloadLimit) {
    Bytes packet;
    Bytes largest(kTpm2NetMaxPayload, 1);
    ASSERT_TRUE(build_tpm2net_packet(largest, packet));
    // The largest payload is 65,507 - 6 = 65,501 bytes, which is 0xFFDD, high byte first.
    EXPECT_EQ(packet[2], 0xFF);
    EXPECT_EQ(packet[3], 0xDD);
    EXPECT_EQ(packet.size(), 65507u);

    Bytes too_long(kTpm2NetMaxPayload + 1, 1);
    auto refused = build_tpm2net_packet(too_long, packet);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("65502"), std::string::npos) << refused.error();
    // The buffer still held the previous packet, so a refusal must clear it rather than leave old
    // bytes to be sent.
    EXPECT_TRUE(packet.empty());

    ASSERT_TRUE(build_tpm2net_packet({}, packet));
    EXPECT_EQ(packet, (Bytes{0x9C, 0xDA, 0, 0, 1, 1}));
}

}  // namespace
}  // namespace lumavant::protocol

/*
 * Pins down that a number is split into its lowest N bytes, lowest first, both as a returned array
 * and when written through a pointer into a larger buffer.
 */
#include "util/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

using lumavant::util::little_endian;
using lumavant::util::write_little_endian;

TEST(LittleEndian, LowByteFirstAndHighBytesDropped) {
    EXPECT_EQ(little_endian<2>(0x1234), (std::array<std::uint8_t, 2>{0x34, 0x12}));
    EXPECT_EQ(little_endian<2>(0xABCDEF), (std::array<std::uint8_t, 2>{0xEF, 0xCD}));
    EXPECT_EQ(little_endian<4>(0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(little_endian<4>(0xFFFFFFFFu), (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
    // Bit 32 is set here, so the argument must not be narrowed before the call; the leading 0x01
    // is dropped.
    EXPECT_EQ(little_endian<4>(0x1'0203'0405ull), (std::array<std::uint8_t, 4>{0x05, 0x04, 0x03, 0x02}));
    EXPECT_EQ(little_endian<8>(0x0102'0304'0506'0708ull),
              (std::array<std::uint8_t, 8>{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
    // Evaluated by the compiler, so little_endian has to stay constexpr.
    static_assert(little_endian<1>(0x1FF)[0] == 0xFF);
}

TEST(LittleEndian, WritesOnlyItsOwnBytes) {
    // The 0xAA filler exposes stray writes: indexes 0 and 7 must keep it.
    std::vector<std::uint8_t> buffer(8, 0xAA);
    // 600 is 0x0258, so index 1 gets 0x58 and index 2 gets 0x02.
    write_little_endian<2>(buffer.data() + 1, 600);
    write_little_endian<4>(buffer.data() + 3, 0x11223344);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{0xAA, 0x58, 0x02, 0x44, 0x33, 0x22, 0x11, 0xAA}));
}

// The TPM2 and WLED writers and the buffered writer below them, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/export_writer.h"
#include "export/memory_writer.h"
#include "export/tpm2_file.h"
#include "export/wled_file.h"

namespace lumavant::exports {
namespace {

using testing::Memory;

// The flush is needed before the bytes are read, since small frames otherwise stay in the writer's
// buffer. EXPECT is used because ASSERT returns without a value and cannot stand in a function
// that returns one.
std::vector<std::uint8_t> tpm2(bool net, const Frames& frames) {
    Memory memory;
    ExportWriter writer = memory.writer();
    EXPECT_TRUE(write_tpm2_frames(writer, net, frames));
    EXPECT_TRUE(flush_export_writer(writer));
    return memory.bytes;
}

// There is no range check: at + n must not exceed the size, which is why the callers assert the
// size first.
std::vector<std::uint8_t> header_of(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t n) {
    return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// A block is two start bytes, the length with its high byte first, the data and the end byte 0x36,
// so it is five bytes longer than its frame. An empty frame still gets its block.
TEST(Tpm2File, SerialBlocks) {
    EXPECT_EQ(tpm2(false, {{0xAA, 0xBB, 0xCC}}), (std::vector<std::uint8_t>{0xC9, 0xDA, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0x36}));
    EXPECT_EQ(tpm2(false, {{}}), (std::vector<std::uint8_t>{0xC9, 0xDA, 0x00, 0x00, 0x36}));
    auto two = tpm2(false, {{1}, {2, 3}});
    EXPECT_EQ(two, (std::vector<std::uint8_t>{0xC9, 0xDA, 0, 1, 1, 0x36, 0xC9, 0xDA, 0, 2, 2, 3, 0x36}));
}

// 3000 bytes split into 1460 + 1460 + 80, and three headers of six bytes bring the total to 3018.
// A header holds two start bytes, the payload length high byte first (0x05B4 is 1460, 0x50 is 80),
// the packet's number from 1 and the packet count. No end byte follows.
TEST(Tpm2File, NetPackets) {
    Frame big(3000);
    // Each byte is its own index modulo 256, so a payload taken from the wrong place shows: index
    // 1460 holds 180 and index 2999 holds 183.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
    auto bytes = tpm2(true, {big});
    ASSERT_EQ(bytes.size(), 3018u);
    EXPECT_EQ(header_of(bytes, 0, 6), (std::vector<std::uint8_t>{0x9C, 0xDA, 0x05, 0xB4, 0x01, 0x03}));
    EXPECT_EQ(header_of(bytes, 1466, 6), (std::vector<std::uint8_t>{0x9C, 0xDA, 0x05, 0xB4, 0x02, 0x03}));
    EXPECT_EQ(header_of(bytes, 2932, 6), (std::vector<std::uint8_t>{0x9C, 0xDA, 0x00, 0x50, 0x03, 0x03}));
    EXPECT_EQ(bytes[6], 0);
    EXPECT_EQ(bytes[1472], static_cast<std::uint8_t>(1460));  // packet 2 starts with frame byte 1460
    EXPECT_EQ(bytes[3017], static_cast<std::uint8_t>(2999));

    // A frame that exactly fills a packet gets no empty second one.
    auto exact = tpm2(true, {Frame(1460, 7)});
    ASSERT_EQ(exact.size(), 1466u);
    EXPECT_EQ(header_of(exact, 0, 6), (std::vector<std::uint8_t>{0x9C, 0xDA, 0x05, 0xB4, 0x01, 0x01}));
    // An empty frame needs no packets, so unlike the serial form nothing is written.
    EXPECT_TRUE(tpm2(true, {Frame{}}).empty());
}

TEST(Tpm2File, FrameSizeLimits) {
    struct Case {
        bool net;
        std::size_t size;
        std::string error;  // empty: accepted
    };
    // 65535 is the largest length two bytes can hold. For the net form 255 packets of 1460 bytes
    // carry 372300; one byte more needs packet 256, which a one-byte count cannot express.
    const std::vector<Case> cases = {
        {false, 65535, ""},
        {false, 65536, "Frame 1 ist 65536 Byte gross, TPM2 erlaubt max. 65535 Byte/Frame"},
        {true, 372300, ""},
        {true, 372301, "Frame 1 benoetigt 256 Packets, TPM2.Net erlaubt max. 255"},
    };
    for (const Case& c : cases) {
        Memory memory;
        ExportWriter writer = memory.writer();
        util::Status written = write_tpm2_frames(writer, c.net, Frames{Frame{1}, Frame(c.size, 9)});
        // Flushed even when the second frame was refused, so that the first one reaches the memory
        // and can be counted.
        ASSERT_TRUE(flush_export_writer(writer));
        if (c.error.empty()) {
            EXPECT_TRUE(written) << c.size;
            // The net total is 6 + 1 bytes for the first frame, then the data with 255 headers of
            // six bytes; the serial total adds five bytes to each frame.
            EXPECT_EQ(memory.bytes.size(), c.net ? 7 + c.size + 6 * 255 : 6 + c.size + 5) << c.size;
        } else {
            ASSERT_FALSE(written) << c.size;
            EXPECT_EQ(written.error(), c.error);
            EXPECT_EQ(memory.bytes.size(), c.net ? 7u : 6u);  // the frame before stays written
        }
    }
}

TEST(Tpm2File, WriteFailuresNameTheirStep) {
    struct Case {
        bool net;
        std::size_t frame_size;
        std::size_t fail_after;
        std::string error;
    };
    const std::string cause = "No space left on device (os error 28)";
    // Frames of 10,000 bytes go past the buffer directly, so each step meets the sink.
    const std::vector<Case> cases = {
        {false, 10000, 0, "TPM2-Serial Frame 0 schreiben fehlgeschlagen: " + cause},  // the header goes with the data
        {false, 10000, 4, "TPM2-Serial Frame 0 schreiben fehlgeschlagen: " + cause},
        {true, 10000, 0, "TPM2.Net Payload schreiben fehlgeschlagen (Frame 0, Pkt 6): " + cause},  // five packets fit the buffer
    };
    for (const Case& c : cases) {
        Memory memory;
        memory.fail_after = c.fail_after;
        ExportWriter writer = memory.writer();
        util::Status written = write_tpm2_frames(writer, c.net, Frames{Frame(c.frame_size, 1)});
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), c.error);
    }
    // A small frame only meets the sink at the flush.
    Memory memory;
    memory.fail_after = 0;
    ExportWriter writer = memory.writer();
    // The eight bytes of this block stay in the buffer, so the write reports success; a caller
    // learns of the full disk only from the result of the flush, which carries no step name.
    EXPECT_TRUE(write_tpm2_frames(writer, false, Frames{Frame{1, 2, 3}}));
    util::Status flushed = flush_export_writer(writer);
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error(), cause);
}

TEST(ExportWriter, GathersSmallWritesAndPassesLargeOnes) {
    Memory memory;
    ExportWriter writer = memory.writer();
    ASSERT_TRUE(writer.write(std::vector<std::uint8_t>(8000, 1)));
    EXPECT_TRUE(memory.writes.empty());
    ASSERT_TRUE(writer.write(std::vector<std::uint8_t>(192, 2)));  // exactly fills the buffer
    EXPECT_TRUE(memory.writes.empty());
    ASSERT_TRUE(writer.write_u8(3));  // no room: the buffer goes out first
    EXPECT_EQ(memory.writes, (std::vector<std::size_t>{8192}));
    // The one byte still buffered must go out before the large block, or the output would be out
    // of order; hence the separate write of size 1.
    ASSERT_TRUE(writer.write(std::vector<std::uint8_t>(8192, 4)));  // as large as the buffer: direct
    EXPECT_EQ(memory.writes, (std::vector<std::size_t>{8192, 1, 8192}));
    ASSERT_TRUE(flush_export_writer(writer));
    ASSERT_TRUE(flush_export_writer(writer));  // nothing left: no empty write
    EXPECT_EQ(memory.writes, (std::vector<std::size_t>{8192, 1, 8192}));
    // The count covers what the writer has accepted, 16385 bytes here, and equals what the sink
    // holds once everything is flushed.
    EXPECT_EQ(writer.bytes_written(), 8000u + 192u + 1u + 8192u);
    EXPECT_EQ(memory.bytes.size(), writer.bytes_written());
}

// The optional status lets a test look at a refusal; without it a caller judges by the bytes
// alone.
std::vector<std::uint8_t> wled(const WledHeader& header, const Frames& frames, util::Status* status = nullptr) {
    Memory memory;
    ExportWriter writer = memory.writer();
    util::Status written = write_wled_file(writer, header, frames);
    if (status) *status = written;
    EXPECT_TRUE(flush_export_writer(writer));
    return memory.bytes;
}

TEST(WledFile, HeaderAndFrames) {
    // After the four letters come 30, the format byte 0, two LEDs, one frame and the CRC
    // 0xC622F71D, the multi-byte numbers low byte first. Four zero bytes end the 20-byte header,
    // and the frame follows unchanged.
    EXPECT_EQ(wled(WledHeader{2, 30, 0}, {{0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00}}),
              (std::vector<std::uint8_t>{0x57, 0x4C, 0x45, 0x44, 0x1E, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1D,
                                         0xF7, 0x22, 0xC6, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00}));
    // 300 LEDs are 0x012C, stored as 2C 01. Without frames the frame count and the CRC are both 0.
    EXPECT_EQ(wled(WledHeader{300, 40, 1}, {}),
              (std::vector<std::uint8_t>{'W', 'L', 'E', 'D', 40, 1, 0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(frames_crc32(Frames{}), 0u);
    EXPECT_EQ(frames_crc32(Frames{{}, {}}), 0u);
    // The CRC runs over the frames as one stream.
    EXPECT_EQ(frames_crc32(Frames{{0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}}), 0xC622F71Du);
}

TEST(WledFile, EveryFrameMustHaveTheHeadersSize) {
    struct Case {
        WledHeader header;
        Frames frames;
        std::string error;  // empty: accepted
    };
    // The last header value sets the bytes per LED: 1 means four, 0 means three, so ten LEDs need
    // 40 or 30. The first case has a good frame before the bad one, which shows that all sizes are
    // checked before the header is written.
    const std::vector<Case> cases = {
        {{10, 30, 1}, {Frame(40), Frame(30)}, "Frame 1 hat ungueltige Groesse: 30 (erwartet 40)"},
        {{10, 30, 0}, {Frame(40)}, "Frame 0 hat ungueltige Groesse: 40 (erwartet 30)"},
        {{0, 30, 0}, {Frame{}, Frame{}}, ""},
        {{0, 30, 0}, {Frame{1}}, "Frame 0 hat ungueltige Groesse: 1 (erwartet 0)"},
    };
    for (const Case& c : cases) {
        util::Status status;
        auto bytes = wled(c.header, c.frames, &status);
        if (c.error.empty()) {
            EXPECT_TRUE(status);
            EXPECT_EQ(bytes.size(), kWledHeaderSize);
        } else {
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error(), c.error);
            EXPECT_TRUE(bytes.empty());  // nothing written before the check
        }
    }
}

TEST(WledFile, AFailedFrameWriteNamesTheFrameData) {
    Memory memory;
    // 4000 LEDs of three bytes match the 12000-byte frame, so the size check passes. The 20 header
    // bytes fit under the limit of 100, and the frame, too large for the buffer, then fails in the
    // sink.
    memory.fail_after = 100;
    ExportWriter writer = memory.writer();
    util::Status written = write_wled_file(writer, WledHeader{4000, 30, 0}, Frames{Frame(12000, 1)});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Frame-Daten schreiben fehlgeschlagen: No space left on device (os error 28)");
}

}  // namespace
}  // namespace lumavant::exports

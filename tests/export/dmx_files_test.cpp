// The Art-Net stream recording and the scn file, byte for byte, and the scn layout rules.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "export/artnet_stream.h"
#include "export/memory_writer.h"
#include "export/scn_file.h"
#include "export/scn_layout.h"

namespace lumavant::exports {
namespace {

using testing::Memory;
using Bytes = std::vector<std::uint8_t>;

// Reads a little-endian number. Each byte is widened to 32 bits before the shift, because a shift
// by 24 in plain int could run into the sign bit. The caller makes sure that at + 3 lies inside
// bytes.
std::uint32_t u32_at(const Bytes& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}
std::uint16_t u16_at(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
// Takes exactly n bytes and does not stop at a zero, so a terminator that belongs to the format
// can be compared as well.
std::string text_at(const Bytes& bytes, std::size_t at, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + at), n);
}

// Frame f is filled with fill + f, so a byte read back from a record tells which frame it came
// from. The value wraps at 256 in longer recordings.
ArtNetStreamUniverse universe(std::uint16_t port, std::size_t frames, std::uint8_t fill = 0) {
    ArtNetStreamUniverse u{port, {}};
    for (std::size_t f = 0; f < frames; ++f) u.frames.push_back(Frame(512, static_cast<std::uint8_t>(fill + f)));
    return u;
}

// Flushes whatever the result was, so memory.bytes shows everything the call had put into the
// writer's buffer. Without the flush a short recording would still sit in that buffer, and the
// checks for an empty file would prove nothing.
util::Result<std::uint64_t> stream(Memory& memory, std::uint8_t fps, const std::vector<ArtNetStreamUniverse>& universes) {
    ExportWriter writer = memory.writer();
    auto records = write_artnet_stream(writer, fps, universes);
    EXPECT_TRUE(flush_export_writer(writer));
    return records;
}

TEST(ArtNetStream, RecordsGoFrameByFrameWithASequencePerUniverse) {
    Memory memory;
    auto records = stream(memory, 40, {universe(0x0102, 3, 10), universe(7, 3, 50)});
    ASSERT_TRUE(records);
    EXPECT_EQ(*records, 6u);
    // The header has 12 bytes. Each record is a 2-byte length and a packet of 18 + 512 = 530
    // bytes, so six records make 12 + 6 × 532 = 3204.
    ASSERT_EQ(memory.bytes.size(), 3204u);
    EXPECT_EQ(text_at(memory.bytes, 0, 4), "LVAN");
    EXPECT_EQ(memory.bytes[4], 1);
    EXPECT_EQ(memory.bytes[5], 40);
    EXPECT_EQ(u32_at(memory.bytes, 6), 3u);
    EXPECT_EQ(u16_at(memory.bytes, 10), 2u);
    // (frame, universe): (0, 0), (0, 1), (1, 0), …; both universes count 1, 2, 3.
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> order = {{0x0102, 10}, {7, 50}, {0x0102, 11},
                                                                       {7, 51},      {0x0102, 12}, {7, 52}};
    for (std::size_t r = 0; r < order.size(); ++r) {
        const std::size_t at = 12 + r * 532;
        SCOPED_TRACE(r);
        EXPECT_EQ(u16_at(memory.bytes, at), 530u);
        // The length 8 is given explicitly so that the zero after the name is compared too.
        EXPECT_EQ(text_at(memory.bytes, at + 2, 8), std::string("Art-Net\0", 8));
        // Two universes alternate, so records 0 and 1 both carry sequence 1, and records 2 and 3
        // carry sequence 2.
        EXPECT_EQ(memory.bytes[at + 2 + 12], r / 2 + 1);               // sequence
        EXPECT_EQ(memory.bytes[at + 2 + 14], order[r].first & 0xFF);   // SubUni
        EXPECT_EQ(memory.bytes[at + 2 + 15], order[r].first >> 8);     // Net
        EXPECT_EQ(memory.bytes[at + 2 + 18], order[r].second);         // first DMX byte
        EXPECT_EQ(memory.bytes[at + 2 + 529], order[r].second);
    }
    EXPECT_EQ(memory.bytes[12 + 2 + 14], 0x02);
    EXPECT_EQ(memory.bytes[12 + 2 + 15], 0x01);
}

TEST(ArtNetStream, SequenceNumbersSkipZero) {
    Memory memory;
    ASSERT_TRUE(stream(memory, 30, {universe(1, 300)}));
    for (std::size_t f = 0; f < 300; ++f) {
        // Frame 254 has sequence 255 and frame 255 starts again at 1. In Art-Net a sequence of 0
        // tells the receiver not to reorder packets, so a counter that passed through 0 would
        // switch ordering off for that packet.
        const std::uint8_t expected = static_cast<std::uint8_t>(f < 255 ? f + 1 : f - 254);
        ASSERT_EQ(memory.bytes[12 + f * 532 + 2 + 12], expected) << "frame " << f;
    }
}

TEST(ArtNetStream, ChecksComeBeforeTheFirstByte) {
    Memory empty;
    auto none = stream(empty, 25, {});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    // No universes is not an error: the result is the header alone, with frame count and universe
    // count both 0.
    EXPECT_EQ(empty.bytes, (Bytes{'L', 'V', 'A', 'N', 1, 25, 0, 0, 0, 0, 0, 0}));

    struct Case {
        std::uint8_t fps;
        std::vector<ArtNetStreamUniverse> universes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {0, {universe(1, 1)}, "Framerate muss > 0 sein"},
        {25, {universe(1, 10), universe(2, 9)}, "Universum 2 hat 9 Frames, erwartet 10 (frame-synchron erforderlich)"},
        {25, {universe(1, 1), universe(32768, 1)}, ""},  // build_artdmx_packet's own text, after the header
    };
    for (const Case& c : cases) {
        Memory memory;
        auto records = stream(memory, c.fps, c.universes);
        ASSERT_FALSE(records);
        // 32768 is one past the largest 15-bit port address. It is noticed only when its packet is
        // built, after bytes have gone to the writer, so this branch does not expect an empty
        // memory.
        if (c.error.empty()) {
            EXPECT_NE(records.error().find("32768"), std::string::npos) << records.error();
        } else {
            EXPECT_EQ(records.error(), c.error);
            EXPECT_TRUE(memory.bytes.empty());
        }
    }
    // The universe count is stored in 16 bits, so 65535 is the largest that fits. These universes
    // have no frames at all and so agree in length, which leaves their number as the only thing to
    // reject.
    std::vector<ArtNetStreamUniverse> many(65536);
    Memory memory;
    auto records = stream(memory, 25, many);
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error(), "Zu viele Universen: 65536 (max. 65535)");
    EXPECT_TRUE(memory.bytes.empty());
}

TEST(ArtNetStream, AFailedWriteNamesItsStep) {
    // The writer's buffer is filled up to `prefill` bytes first, so the step that overflows it is
    // the one whose bytes reach the (failing) sink.
    struct Case {
        std::size_t prefill;
        std::string error;
    };
    const std::string cause = "No space left on device (os error 28)";
    // The prefills fit a buffer of 8192 bytes and the step sizes 4, 2, 4, 2, 2 and 530. With 8188
    // the magic fills the buffer exactly and the two header bytes overflow it. With 8179 the whole
    // header ends at 8191, and the 2-byte record length is the first that does not fit.
    const std::vector<Case> cases = {
        {8190, "ArtNet-Stream Magic schreiben fehlgeschlagen: "},
        {8188, "ArtNet-Stream Header schreiben fehlgeschlagen: "},
        {8186, "ArtNet-Stream frame_count schreiben fehlgeschlagen: "},
        {8182, "ArtNet-Stream universe_count schreiben fehlgeschlagen: "},
        {8179, "ArtNet-Stream Record-Laenge schreiben fehlgeschlagen (Frame 0, Uni 9): "},
        {8178, "ArtNet-Stream Record schreiben fehlgeschlagen (Frame 0, Uni 9): "},
    };
    for (const Case& c : cases) {
        Memory memory;
        memory.fail_after = 0;
        ExportWriter writer = memory.writer();
        // This write has to succeed although the sink fails from the first byte: the prefill stays
        // in the buffer and does not reach the sink yet.
        ASSERT_TRUE(writer.write(Bytes(c.prefill, 0)));
        const std::vector<ArtNetStreamUniverse> one = {universe(9, 1)};
        auto records = write_artnet_stream(writer, 25, one);
        ASSERT_FALSE(records);
        EXPECT_EQ(records.error(), c.error + cause);
    }
}

ScnLayout scn_layout(std::vector<ScnPort> ports, std::uint8_t width_code = 0, std::uint8_t rule = kScnRulePixelsWhole,
                     std::uint64_t min_blocks = 1, std::uint32_t fps = 30) {
    ScnLayout layout;
    // The count is read before ports is moved from on the next line; afterwards the vector's size
    // could no longer be relied on.
    layout.port_count = ports.size();
    layout.ports = std::move(ports);
    layout.min_blocks = min_blocks;
    layout.fps = fps;
    layout.pixel_width_code = width_code;
    layout.channel_align = rule;
    return layout;
}

Bytes scn(const ScnLayout& layout, const Frames& pixel, const std::optional<Frames>& aux = std::nullopt) {
    Memory memory;
    ExportWriter writer = memory.writer();
    std::optional<std::span<const Frame>> aux_span;
    // The span only views the caller's aux frames, which outlive the write. Without aux the
    // optional stays empty, which is not the same as an empty list of aux frames.
    if (aux) aux_span = std::span<const Frame>(*aux);
    EXPECT_TRUE(write_scn_file(writer, layout, pixel, aux_span));
    return memory.bytes;  // write_scn_file flushes
}

TEST(ScnFile, HeaderRecordsAndTrailer) {
    const ScnLayout layout = scn_layout({{170, 0, 0}});
    const Bytes empty = scn(layout, {});
    // A file without frames is the header block and the trailer block, 512 bytes each.
    ASSERT_EQ(empty.size(), 1024u);
    EXPECT_EQ(text_at(empty, 4, 4), "Scen");
    EXPECT_EQ(u32_at(empty, 8), 0u);
    EXPECT_EQ(u32_at(empty, 12), 0u);

    Frame pixels(510);
    // The values run from 1 to 251 and are never 0, so pixel bytes cannot be mistaken for padding.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 251 + 1);
    const Bytes file = scn(layout, {pixels, pixels, pixels});
    // Two blocks are header and trailer; each of the three records is one block of record header
    // and one of data.
    ASSERT_EQ(file.size(), 512u * (2 + 3 * 2));
    EXPECT_EQ(file[0], 0);
    EXPECT_EQ(file[1], 1);  // blocks per record
    EXPECT_EQ(file[2], 0);
    EXPECT_EQ(u32_at(file, 8), 100u);  // three frames at 30 fps
    EXPECT_EQ(u32_at(file, 12), 3u);
    EXPECT_EQ(file[16], 1);
    EXPECT_EQ(file[17], 0);
    EXPECT_EQ(u16_at(file, 18), 0u);
    EXPECT_EQ(u16_at(file, 20), 0u);
    EXPECT_EQ(u16_at(file, 22), 170u);
    EXPECT_EQ(file[210], kScnRulePixelsWhole);
    // At 30 fps frame 1 is due at 33.3 ms and frame 2 at 66.7 ms. Each time is rounded from the
    // frame number, so rounding errors do not add up.
    const std::vector<std::uint32_t> times = {0, 33, 67};
    for (std::size_t j = 0; j < 3; ++j) {
        const std::size_t at = 512 + j * 1024;
        EXPECT_EQ(text_at(file, at, 4), "Fram");
        EXPECT_EQ(u32_at(file, at + 4), times[j]);
        EXPECT_EQ(u32_at(file, at + 8), 0u);
        EXPECT_EQ(u32_at(file, at + 12), 512u);
        EXPECT_EQ(text_at(file, at + 16, 4), "Pixs");
        EXPECT_EQ(Bytes(file.begin() + at + 512, file.begin() + at + 1022), pixels);
        // 170 RGB pixels use 510 bytes; the last two bytes of the block are padding.
        EXPECT_EQ(file[at + 1022], 0);
        EXPECT_EQ(file[at + 1023], 0);
    }
    const std::size_t trailer = file.size() - 512;
    EXPECT_EQ(text_at(file, trailer, 4), "Scen");
    EXPECT_EQ(u32_at(file, trailer + 4), 100u);
    EXPECT_EQ(u32_at(file, trailer + 8), 3u);
    EXPECT_EQ(u32_at(file, trailer + 12), 512u);
    // From byte 16 on the trailer repeats the header; only the first 16 bytes are laid out
    // differently.
    EXPECT_EQ(Bytes(file.begin() + trailer + 16, file.end()), Bytes(file.begin() + 16, file.begin() + 512));
}

TEST(ScnFile, BlocksPerRecord) {
    struct Case {
        const char* what;
        ScnLayout layout;
        std::uint64_t blocks;
    };
    std::vector<ScnPort> far_ports(300, ScnPort{1, 0, 0});
    far_ports[299] = ScnPort{1, 0, 7};  // beyond the 32 descriptors, still counted
    // With whole pixels a block holds 170 RGB pixels, so 341 need three blocks; run on, their 1023
    // bytes fit in two. Width code 1 means four bytes, and 128 × 4 = 512 fills one block exactly.
    // A port on universe 2 needs blocks 0 to 2. A port without pixels adds nothing, even on
    // universe 9, but the result does not drop below 1.
    const std::vector<Case> cases = {
        {"170 RGB", scn_layout({{170, 0, 0}}), 1},
        {"341 RGB whole pixels", scn_layout({{341, 0, 0}}), 3},
        {"341 RGB run on", scn_layout({{341, 0, 0}}, 0, kScnRuleChannelsRunOn), 2},
        {"128 RGBW whole pixels", scn_layout({{128, 0, 0}}, 1), 1},
        {"128 RGBW run on", scn_layout({{128, 0, 0}}, 1, kScnRuleChannelsRunOn), 1},
        {"min_blocks above every need", scn_layout({{10, 0, 0}}, 0, kScnRulePixelsWhole, 4), 4},
        {"a port on universe 2 at channel 10", scn_layout({{1, 10, 2}}), 3},
        {"no pixels at all", scn_layout({{0, 0, 9}}, 0, kScnRulePixelsWhole, 0), 1},
        {"300 ports", scn_layout(far_ports), 8},
    };
    for (const Case& c : cases) EXPECT_EQ(scn_blocks_per_frame(c.layout), c.blocks) << c.what;
}

TEST(ScnFile, PaddingManyPortsAuxAndLargeRecords) {
    // min_blocks pads every record with zeros.
    const Bytes padded = scn(scn_layout({{2, 0, 0}}, 0, kScnRulePixelsWhole, 3), {Frame{1, 2, 3, 4, 5, 6}});
    ASSERT_EQ(padded.size(), 512u * (2 + 1 + 3));
    EXPECT_EQ(padded[1], 3);
    // The record announces its padded size, 3 × 512 = 1536, of which 6 bytes are pixels and 1530
    // are zeros.
    EXPECT_EQ(u32_at(padded, 512 + 12), 1536u);
    EXPECT_EQ(Bytes(padded.begin() + 1024, padded.begin() + 1030), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Bytes(padded.begin() + 1030, padded.begin() + 2560), Bytes(1530, 0));

    // 300 ports: byte 16 caps at 255, only 32 descriptors are written.
    std::vector<ScnPort> ports;
    // Every port has its own pixel count and channel, so the last written descriptor, index 31,
    // can be recognised by count 32 and channel 31. The 32 entries of 6 bytes end at 18 + 192 =
    // 210, where the rule byte follows.
    for (std::uint64_t i = 0; i < 300; ++i) ports.push_back(ScnPort{i + 1, i, 0});
    const Bytes many = scn(scn_layout(ports), {});
    EXPECT_EQ(many[16], 255);
    EXPECT_EQ(u16_at(many, 18 + 6 * 31 + 4), 32u);
    EXPECT_EQ(u16_at(many, 18 + 6 * 31 + 2), 31u);
    EXPECT_EQ(many[210], kScnRulePixelsWhole);  // right after the 32nd entry

    // Aux records follow their pixel record with the same timestamp and double the record count.
    ScnLayout with_aux = scn_layout({{1, 0, 0}});
    with_aux.aux_count = 1;
    const Bytes aux = scn(with_aux, {Frame{9, 9, 9}, Frame{8, 8, 8}}, Frames{Frame(512, 7), Frame(512, 6)});
    ASSERT_EQ(aux.size(), 512u * (2 + 2 * 2 + 2 * 2));
    EXPECT_EQ(aux[17], 1);
    EXPECT_EQ(u32_at(aux, 12), 4u);
    const std::vector<std::pair<std::string, std::uint8_t>> records = {{"Pixs", 9}, {"Aux1", 7}, {"Pixs", 8}, {"Aux1", 6}};
    // Every record here takes 1024 bytes, header block and one data block. Records 0 and 1 belong
    // to frame 0 and records 2 and 3 to frame 1, hence the change from 0 to 33 ms at r = 2.
    for (std::size_t r = 0; r < records.size(); ++r) {
        const std::size_t at = 512 + r * 1024;
        EXPECT_EQ(text_at(aux, at + 16, 4), records[r].first);
        EXPECT_EQ(u32_at(aux, at + 4), r < 2 ? 0u : 33u);
        EXPECT_EQ(aux[at + 512], records[r].second);
    }

    // More than 255 blocks: byte 1 reads 255, the records and the trailer carry the full size.
    const Bytes large = scn(scn_layout({{60000, 0, 0}}, 0, kScnRuleChannelsRunOn), {Frame{1}});
    const std::uint64_t blocks = (60000 * 3 + 511) / 512;
    ASSERT_GT(blocks, 255u);
    EXPECT_EQ(large[1], 255);
    EXPECT_EQ(u32_at(large, 512 + 12), blocks * 512);
    EXPECT_EQ(u32_at(large, large.size() - 512 + 12), blocks * 512);
    EXPECT_EQ(large.size(), 512 * (2 + 1 + blocks));
}

TEST(ScnFile, TimestampsRoundHalfAwayFromZero) {
    EXPECT_EQ((std::vector<std::uint32_t>{scn_time_ms(0, 30), scn_time_ms(1, 30), scn_time_ms(2, 30), scn_time_ms(3, 30)}),
              (std::vector<std::uint32_t>{0, 33, 67, 100}));
    EXPECT_EQ((std::vector<std::uint32_t>{scn_time_ms(0, 120), scn_time_ms(1, 120), scn_time_ms(2, 120),
                                          scn_time_ms(3, 120), scn_time_ms(4, 120)}),
              (std::vector<std::uint32_t>{0, 8, 17, 25, 33}));
    EXPECT_EQ(scn_time_ms(1, 16), 63u);  // 62.5
    // A time that does not fit in 32 bits stops at the largest value instead of wrapping round to
    // a small one.
    EXPECT_EQ(scn_time_ms(std::uint64_t{1} << 40, 1), 4294967295u);
}

TEST(ScnFile, TheFirstFailingWriteStopsIt) {
    Memory memory;
    memory.fail_after = 0;  // the first buffer that goes out fails
    ExportWriter writer = memory.writer();
    // Forty records of 1024 bytes are far more than the writer buffers, so the sink is reached,
    // and fails, while records are still being written.
    Frames frames(40, Frame(512, 1));
    auto written = write_scn_file(writer, scn_layout({{170, 0, 0}}), frames, std::nullopt);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "No space left on device (os error 28)");
    EXPECT_TRUE(memory.bytes.empty());
}

TEST(ScnLayout, ByteRunsUniversesAndCoverage) {
    // Three RGB LEDs from address 511 of universe 1: without channel_align they start universe 2.
    FixtureUniverses moved = fixture_universes(FixtureDmxMapping{3, 3, 1, 511, false}, 1);
    EXPECT_EQ(moved.runs, (std::vector<ByteRun>{{512, 521}}));
    EXPECT_EQ(moved.universes, (std::vector<std::uint32_t>{2}));
    // Counted from base 0, universe 1 begins at 512, so the run starts at 512 + 510 = 1022 and
    // touches both universes.
    FixtureUniverses split = fixture_universes(FixtureDmxMapping{3, 3, 1, 511, true}, 0);
    EXPECT_EQ(split.runs, (std::vector<ByteRun>{{1022, 1031}}));
    EXPECT_EQ(split.universes, (std::vector<std::uint32_t>{1, 2}));
    // 171 LEDs without channel_align: a gap at the end of universe 0 opens a second run.
    EXPECT_EQ(fixture_universes(FixtureDmxMapping{171, 3, 0, 1, false}, 0).runs,
              (std::vector<ByteRun>{{0, 510}, {512, 515}}));
    EXPECT_TRUE(fixture_universes(FixtureDmxMapping{0, 3, 4, 1, false}, 0).universes.empty());

    // The input may be unsorted. Ranges that only touch are joined as well: {0, 10} and {10, 15}
    // become {0, 15}, while {20, 30} and {25, 40} overlap.
    EXPECT_EQ(merge_universe_ranges({{20, 30}, {0, 10}, {10, 15}, {25, 40}, {50, 60}}),
              (std::vector<ByteRun>{{0, 15}, {20, 40}, {50, 60}}));
    EXPECT_TRUE(merge_universe_ranges({}).empty());
}

}  // namespace
}  // namespace lumavant::exports

/*
 * Turns rendered frames into an scn byte stream: a header, one pixel record per frame with an
 * optional aux record behind it, and a trailer. write_scn_file first sizes the pixel block through
 * scn_blocks_per_frame, because the header, record heads and trailer all depend on that one size.
 * It then streams each record as build_scn_record assembles it, stamped by scn_time_ms from the
 * frame index. The functions share no state beyond their arguments.
 */
#include "export/scn_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "util/bytes.h"

namespace lumavant::exports {

namespace {

// Saturates instead of wrapping: 300 is stored as 255, where a plain cast would give 44.
std::uint8_t capped_u8(std::uint64_t value) { return static_cast<std::uint8_t>(std::min<std::uint64_t>(value, 255)); }

constexpr std::array<char, 4> kPixelTag = {'P', 'i', 'x', 's'};
constexpr std::array<char, 4> kAuxTag = {'A', 'u', 'x', '1'};

}  // namespace

std::uint64_t scn_blocks_per_frame(const ScnLayout& layout) {
    const std::uint64_t bpp = std::uint64_t{layout.pixel_width_code} + 3;
    std::uint64_t blocks = 0;
    for (const ScnPort& port : layout.ports) {
        if (port.pixel_count == 0) continue;
        std::uint64_t pos = port.universe * kScnUnit + port.start_channel;
        if (layout.channel_align == kScnRulePixelsWhole) {
            for (std::uint64_t n = 0; n < port.pixel_count; ++n) {
                // A 3-byte pixel can start at channel 509 at the latest; position 510 jumps to
                // 512. So 341 pixels from channel 0 need 3 blocks here, but only 2 (1023 bytes)
                // when channels run on.
                if (pos % kScnUnit > kScnUnit - bpp) pos = (pos / kScnUnit + 1) * kScnUnit;
                pos += bpp;
            }
        } else {
            pos += port.pixel_count * bpp;
        }
        blocks = std::max(blocks, (pos + kScnUnit - 1) / kScnUnit);
    }
    return std::max<std::uint64_t>({blocks, layout.min_blocks, 1});
}

std::uint32_t scn_time_ms(std::uint64_t frame, std::uint32_t fps) {
    if (fps == 0) return 0;
    const double period = 1000.0 / static_cast<double>(fps);
    const double ms = std::round(static_cast<double>(frame) * period);  // halves away from zero
    // The clamp has to come before the cast, since converting an out-of-range double to an integer
    // is undefined.
    return static_cast<std::uint32_t>(std::clamp(ms, 0.0, double{std::numeric_limits<std::uint32_t>::max()}));
}

std::vector<std::uint8_t> build_scn_record(std::uint32_t timestamp_ms, const std::array<char, 4>& tag,
                                           std::span<const std::uint8_t> data, std::uint64_t data_size) {
    std::array<std::uint8_t, kScnUnit> head{};
    std::memcpy(head.data(), "Fram", 4);
    util::write_little_endian<4>(head.data() + 4, timestamp_ms);
    util::write_little_endian<4>(head.data() + 12, data_size);
    std::memcpy(head.data() + 16, tag.data(), 4);
    std::vector<std::uint8_t> record(kScnUnit + static_cast<std::size_t>(data_size), 0);
    std::copy(head.begin(), head.end(), record.begin());
    // Longer data is cut at data_size; shorter data keeps the zeros the record was created with.
    const std::size_t n = std::min<std::size_t>(data.size(), static_cast<std::size_t>(data_size));
    std::copy_n(data.begin(), n, record.begin() + kScnUnit);
    return record;
}

util::Status write_scn_file(ExportWriter& writer, const ScnLayout& layout, std::span<const Frame> pixel_frames,
                            const std::optional<std::span<const Frame>>& aux_frames) {
    const std::uint64_t blocks = scn_blocks_per_frame(layout);
    const std::uint64_t pixel_bytes = blocks * kScnUnit;
    const std::uint64_t frames = pixel_frames.size();
    const std::uint64_t records = frames + (aux_frames ? aux_frames->size() : 0);
    // The time just past the last frame, so the full length: 100 frames at 40 fps give 2500, while
    // the last record is stamped 2475.
    const std::uint32_t duration = scn_time_ms(frames, layout.fps);

    std::array<std::uint8_t, kScnUnit> header{};
    header[1] = capped_u8(blocks);
    header[2] = layout.pixel_width_code;
    std::memcpy(header.data() + 4, "Scen", 4);
    util::write_little_endian<4>(header.data() + 8, duration);
    util::write_little_endian<4>(header.data() + 12, records);
    header[16] = capped_u8(std::max<std::uint64_t>(layout.ports.size(), layout.port_count));
    header[17] = capped_u8(layout.aux_count);
    // Entries without a port stay zero. 32 entries of 6 bytes from byte 18 end at byte 209,
    // directly before the rule byte at 210.
    for (std::size_t i = 0; i < kScnDescriptors && i < layout.ports.size(); ++i) {
        std::uint8_t* entry = header.data() + 18 + 6 * i;
        util::write_little_endian<2>(entry, layout.ports[i].universe);
        util::write_little_endian<2>(entry + 2, layout.ports[i].start_channel);
        util::write_little_endian<2>(entry + 4, layout.ports[i].pixel_count);
    }
    header[210] = layout.channel_align;
    if (auto s = writer.write(header); !s) return s;

    for (std::size_t j = 0; j < frames; ++j) {
        const std::uint32_t time = scn_time_ms(j, layout.fps);
        if (auto s = writer.write(build_scn_record(time, kPixelTag, pixel_frames[j], pixel_bytes)); !s) return s;
        if (aux_frames && j < aux_frames->size()) {
            if (auto s = writer.write(build_scn_record(time, kAuxTag, (*aux_frames)[j], kScnUnit)); !s) return s;
        }
    }

    std::array<std::uint8_t, kScnUnit> trailer = header;
    // These four fields replace bytes 0 to 15 completely, so only the header's bytes from 16 on
    // survive in the copy.
    std::memcpy(trailer.data(), "Scen", 4);
    util::write_little_endian<4>(trailer.data() + 4, duration);
    util::write_little_endian<4>(trailer.data() + 8, records);
    util::write_little_endian<4>(trailer.data() + 12, pixel_bytes);
    if (auto s = writer.write(trailer); !s) return s;
    return flush_export_writer(writer);
}

}  // namespace lumavant::exports

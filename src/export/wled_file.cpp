/*
 * Checks and checksums a set of equally sized frames, then writes them behind a fixed header. The
 * header goes out first and is not revisited, so the frame count and checksum must be known before
 * the first write. A failed write ends the job and leaves the bytes before it in the writer.
 */
#include "export/wled_file.h"

#include <array>
#include <limits>

#include <fmt/format.h>
#include <zlib.h>

#include "util/bytes.h"

namespace lumavant::exports {

std::uint32_t frames_crc32(std::span<const Frame> frames) {
    // A null buffer asks zlib for its starting value. The loop below makes no call for an empty
    // frame, whose data pointer may be null and would reset the running checksum.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (const Frame& frame : frames) {
        // zlib takes lengths as uInt: long frames go in pieces.
        std::size_t done = 0;
        while (done < frame.size()) {
            std::size_t piece = std::min<std::size_t>(frame.size() - done, std::numeric_limits<uInt>::max());
            crc = ::crc32(crc, frame.data() + done, static_cast<uInt>(piece));
            done += piece;
        }
    }
    return static_cast<std::uint32_t>(crc);
}

util::Status write_wled_file(ExportWriter& writer, const WledHeader& header, std::span<const Frame> frames) {
    // With 100 LEDs and flags 1 this is (3 + 1) × 100 = 400 bytes.
    const std::size_t expected = (3u + header.flags) * std::size_t{header.led_count};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].size() != expected) {
            return util::err(
                fmt::format("Frame {} hat ungueltige Groesse: {} (erwartet {})", i, frames[i].size(), expected));
        }
    }
    const std::uint32_t crc = frames_crc32(frames);
    // The count field is 32 bits wide; the command's size limit keeps real exports far below it.
    const auto frame_count = static_cast<std::uint32_t>(frames.size());

    auto step = [](util::Status s, const char* what) -> util::Status {
        if (!s) return util::err(fmt::format("{} schreiben fehlgeschlagen: {}", what, s.error()));
        return {};
    };
    // The header fields have no tags, so their order is the format: 4 + 1 + 1 + 2 + 4 + 4 + 4 = 20
    // bytes.
    if (auto s = step(writer.write(std::string_view("WLED")), "Magic-Bytes"); !s) return s;
    if (auto s = step(writer.write_u8(header.fps), "FPS"); !s) return s;
    if (auto s = step(writer.write_u8(header.flags), "Flags"); !s) return s;
    if (auto s = step(writer.write(util::little_endian<2>(header.led_count)), "LED-Count"); !s) return s;
    if (auto s = step(writer.write(util::little_endian<4>(frame_count)), "Frame-Count"); !s) return s;
    if (auto s = step(writer.write(util::little_endian<4>(crc)), "CRC32"); !s) return s;
    if (auto s = step(writer.write(util::little_endian<4>(0)), "Reserved-Bytes"); !s) return s;
    for (const Frame& frame : frames) {
        if (auto s = step(writer.write(frame), "Frame-Daten"); !s) return s;
    }
    return {};
}

}  // namespace lumavant::exports

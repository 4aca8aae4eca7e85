#pragma once
// The WLED animation file: a 20-byte header ("WLED", fps, flags, led_count u16 LE, frame_count
// u32 LE, the CRC-32 of all frame bytes u32 LE, four zero bytes), then the frames of
// (3 + flags) × led_count bytes each.
#include <cstdint>
#include <span>

#include "export/export_writer.h"
#include "export/frames.h"
#include "util/result.h"

namespace lumavant::exports {

inline constexpr std::size_t kWledHeaderSize = 20;

struct WledHeader {
    std::uint16_t led_count = 0;
    std::uint8_t fps = 0;
    std::uint8_t flags = 0;  // 0: R, G, B per LED; 1: R, G, B, W
};

// Every frame's size is checked before anything is written. Neither flushes nor closes the writer.
util::Status write_wled_file(ExportWriter& writer, const WledHeader& header, std::span<const Frame> frames);

// The zlib CRC-32 over the frames' bytes in order; 0 over no bytes.
std::uint32_t frames_crc32(std::span<const Frame> frames);

}  // namespace lumavant::exports

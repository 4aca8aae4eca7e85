#pragma once
// scn show files for stand-alone pixel controllers: 512-byte units throughout.
//
//   header (512) | per frame: pixel record ("Fram" … "Pixs") [aux record ("Fram" … "Aux1")] | trailer (512)
//
// The header says how the controller's outputs read a pixel record (up to 32 descriptors of
// universe, start channel and pixel count), the pixel width and the pixel-to-universe rule; a
// record is a 512-byte head (tag, timestamp, data size) and its data; the trailer repeats the
// duration and record count, gives one frame's pixel bytes and copies header bytes 16 to 511.
// Little-endian throughout.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "export/export_writer.h"
#include "export/frames.h"
#include "util/result.h"

namespace lumavant::exports {

inline constexpr std::size_t kScnUnit = 512;
inline constexpr std::size_t kScnDescriptors = 32;
inline constexpr std::uint8_t kScnRulePixelsWhole = 1;   // a pixel never straddles a universe end
inline constexpr std::uint8_t kScnRuleChannelsRunOn = 2;  // channels continue across universe ends

struct ScnPort {
    std::uint64_t pixel_count = 0;    // 0: the output carries no pixels
    std::uint64_t start_channel = 0;  // 0-based, inside its universe
    std::uint64_t universe = 0;       // counted from the first universe of the pixel block
};

struct ScnLayout {
    std::vector<ScnPort> ports;
    std::uint64_t port_count = 0;  // header byte 16 is the larger of this and ports.size()
    std::uint64_t min_blocks = 0;  // universes of the pixel block
    std::uint64_t aux_count = 0;
    std::uint32_t fps = 0;
    std::uint8_t pixel_width_code = 0;  // bytes per pixel − 3
    std::uint8_t channel_align = kScnRulePixelsWhole;
};

// 512-byte blocks of every pixel record: what the farthest-reaching output needs, at least
// min_blocks and at least 1.
std::uint64_t scn_blocks_per_frame(const ScnLayout& layout);

// round(frame × 1000 / fps), halves away from zero, clamped to the u32 range.
std::uint32_t scn_time_ms(std::uint64_t frame, std::uint32_t fps);

// One record: the 512-byte head with `tag` and then `data_size` bytes, the data's first bytes and
// zeros after them.
std::vector<std::uint8_t> build_scn_record(std::uint32_t timestamp_ms, const std::array<char, 4>& tag,
                                           std::span<const std::uint8_t> data, std::uint64_t data_size);

// Header, records, trailer, then a flush. `aux_frames`, when given, holds one 512-byte frame per
// pixel frame. The first failing write is returned and nothing more is written. Checks nothing:
// the export refuses what the file cannot carry before it gets here.
util::Status write_scn_file(ExportWriter& writer, const ScnLayout& layout, std::span<const Frame> pixel_frames,
                            const std::optional<std::span<const Frame>>& aux_frames);

}  // namespace lumavant::exports

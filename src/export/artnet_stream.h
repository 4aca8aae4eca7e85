#pragma once
// The Art-Net stream recording: for every frame the ArtDmx packets a stand-alone player sends, one
// per universe, each behind its length, so that playback reads a record and sends it unchanged.
//
//   "LVAN" | version 1 | fps | frame_count u32 | universe_count u16 | records…
//   record: length u16 (530) | ArtDmx packet
//
// Integers are little-endian. Records go frame by frame, within a frame in the universe list's
// order; each universe counts its own sequence numbers 1 … 255, 1, … (0 is never written).
#include <cstddef>
#include <cstdint>
#include <span>

#include "export/export_writer.h"
#include "export/frames.h"
#include "util/result.h"

namespace lumavant::exports {

inline constexpr std::uint8_t kArtNetStreamVersion = 1;
inline constexpr std::size_t kArtNetStreamHeaderSize = 12;
inline constexpr std::size_t kArtNetStreamMaxUniverses = 65535;

struct ArtNetStreamUniverse {
    std::uint16_t port_address = 0;  // net, sub-net and universe in 15 bits
    Frames frames;                   // 512 bytes each, one per frame
};

// The bytes a stream of `frame_count` frames of `universe_count` universes takes.
std::uint64_t artnet_stream_size(std::uint64_t frame_count, std::uint64_t universe_count);

// Writes the whole stream and returns the number of records. Checks before the first byte: fps 0
// ("Framerate muss > 0 sein"), universes of unequal frame counts, more than 65535 universes. A
// failed write ends it with its step's text; neither flushes nor closes the writer.
util::Result<std::uint64_t> write_artnet_stream(ExportWriter& writer, std::uint8_t fps,
                                                std::span<const ArtNetStreamUniverse> universes);

}  // namespace lumavant::exports

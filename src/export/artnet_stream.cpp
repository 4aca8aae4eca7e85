/*
 * Serialises per-universe frame lists into one recording by way of the ExportWriter. All checks on
 * the input run before the first write; then come the header and the records, with frames in the
 * outer loop and universes in the inner one. A failing step returns at once, so the bytes written
 * before it stay with the writer.
 */
#include "export/artnet_stream.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "protocol/artnet.h"
#include "util/bytes.h"

namespace lumavant::exports {

// Each record adds a 2-byte length to its packet: 40 frames of 2 universes take 12 + 80 * 532 =
// 42572 bytes.
std::uint64_t artnet_stream_size(std::uint64_t frame_count, std::uint64_t universe_count) {
    return kArtNetStreamHeaderSize + frame_count * universe_count * (2 + protocol::kArtDmxPacketSize);
}

util::Result<std::uint64_t> write_artnet_stream(ExportWriter& writer, std::uint8_t fps,
                                                std::span<const ArtNetStreamUniverse> universes) {
    if (fps == 0) return util::err("Framerate muss > 0 sein");
    // The first universe sets the expected count, and the check below makes frames[f] valid for
    // each universe later on. Without universes the result is a header with both counts 0 and no
    // records.
    const std::size_t frame_count = universes.empty() ? 0 : universes.front().frames.size();
    for (const ArtNetStreamUniverse& universe : universes) {
        if (universe.frames.size() != frame_count) {
            return util::err(fmt::format("Universum {} hat {} Frames, erwartet {} (frame-synchron erforderlich)",
                                         universe.port_address, universe.frames.size(), frame_count));
        }
    }
    // The header stores the universe count in 16 bits, so a larger number could not be
    // represented.
    if (universes.size() > kArtNetStreamMaxUniverses) {
        return util::err(fmt::format("Zu viele Universen: {} (max. {})", universes.size(), kArtNetStreamMaxUniverses));
    }

    // The header fields must add up to kArtNetStreamHeaderSize, which artnet_stream_size relies
    // on: 4 + 1 + 1 + 4 + 2 = 12 bytes.
    if (auto s = writer.write(std::string_view("LVAN")); !s) {
        return util::err(fmt::format("ArtNet-Stream Magic schreiben fehlgeschlagen: {}", s.error()));
    }
    if (auto s = writer.write(std::array<std::uint8_t, 2>{kArtNetStreamVersion, fps}); !s) {
        return util::err(fmt::format("ArtNet-Stream Header schreiben fehlgeschlagen: {}", s.error()));
    }
    if (auto s = writer.write(util::little_endian<4>(frame_count)); !s) {
        return util::err(fmt::format("ArtNet-Stream frame_count schreiben fehlgeschlagen: {}", s.error()));
    }
    if (auto s = writer.write(util::little_endian<2>(universes.size())); !s) {
        return util::err(fmt::format("ArtNet-Stream universe_count schreiben fehlgeschlagen: {}", s.error()));
    }

    std::vector<std::uint8_t> sequences(universes.size(), 1);
    std::uint64_t records = 0;
    for (std::size_t f = 0; f < frame_count; ++f) {
        for (std::size_t u = 0; u < universes.size(); ++u) {
            const ArtNetStreamUniverse& universe = universes[u];
            // Zeroed anew for each record, so a shorter frame leaves the remaining channels at 0
            // and a longer one is cut off: 300 bytes fill channels 1 to 300, and 301 to 512 are
            // sent as 0.
            std::array<std::uint8_t, protocol::kDmxUniverseSize> data{};
            const Frame& frame = universe.frames[f];
            std::copy_n(frame.begin(), std::min(frame.size(), data.size()), data.begin());
            auto packet = protocol::build_artdmx_packet(universe.port_address, sequences[u], data);
            if (!packet) return util::err(packet.error());
            const std::size_t length = packet->size();
            if (length > 65535) {
                return util::err(fmt::format("ArtDmx-Paket ist {} Byte gross, max. {} erlaubt", length, 65535));
            }
            if (auto s = writer.write(util::little_endian<2>(length)); !s) {
                return util::err(fmt::format("ArtNet-Stream Record-Laenge schreiben fehlgeschlagen (Frame {}, Uni {}): {}",
                                             f, universe.port_address, s.error()));
            }
            if (auto s = writer.write(*packet); !s) {
                return util::err(fmt::format("ArtNet-Stream Record schreiben fehlgeschlagen (Frame {}, Uni {}): {}", f,
                                             universe.port_address, s.error()));
            }
            // In Art-Net a sequence number of 0 switches off the receiver's ordering, so the count
            // skips it: the frame with index 254 carries 255, the next one 1.
            sequences[u] = sequences[u] == 255 ? 1 : static_cast<std::uint8_t>(sequences[u] + 1);
            ++records;
        }
    }
    return records;
}

}  // namespace lumavant::exports

/*
 * Turns frames into a TPM2 byte stream, handing each one to the serial or the network writer as
 * the caller's flag says. Both check the frame's size before its first byte goes out, then write
 * header and data and stop at the first failed write with a message naming the step. A write that
 * fails midway leaves part of a frame in the writer, so the output is complete only when the whole
 * call succeeds.
 */
#include "export/tpm2_file.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace lumavant::exports {

namespace {

// An empty frame still gives a block: size 0, no data, then the end byte.
util::Status write_serial_frame(ExportWriter& writer, std::size_t index, const Frame& frame) {
    const std::size_t n = frame.size();
    if (n > kTpm2SerialMaxFrame) {
        return util::err(fmt::format("Frame {} ist {} Byte gross, TPM2 erlaubt max. {} Byte/Frame", index, n,
                                     kTpm2SerialMaxFrame));
    }
    // High byte first: 300 bytes are 0x012C and give 0x01, 0x2C. The limit above keeps n within
    // these 16 bits.
    const std::array<std::uint8_t, 4> header = {0xC9, 0xDA, static_cast<std::uint8_t>(n >> 8),
                                                static_cast<std::uint8_t>(n & 0xFF)};
    if (auto s = writer.write(header); !s) {
        return util::err(fmt::format("TPM2-Serial Header schreiben fehlgeschlagen: {}", s.error()));
    }
    if (auto s = writer.write(frame); !s) {
        return util::err(fmt::format("TPM2-Serial Frame {} schreiben fehlgeschlagen: {}", index, s.error()));
    }
    if (auto s = writer.write_u8(0x36); !s) {
        return util::err(fmt::format("TPM2-Serial Frame-Ende schreiben fehlgeschlagen: {}", s.error()));
    }
    return {};
}

// An empty frame needs 0 packets, so it leaves no trace in the output and still succeeds.
util::Status write_net_frame(ExportWriter& writer, std::size_t index, const Frame& frame) {
    const std::size_t n = frame.size();
    // Rounds up: 3000 bytes give (3000 + 1459) / 1460 = 3 packets, of 1460, 1460 and 80 bytes.
    const std::size_t packets = (n + kTpm2NetFilePayload - 1) / kTpm2NetFilePayload;
    if (packets > kTpm2NetMaxPackets) {
        return util::err(fmt::format("Frame {} benoetigt {} Packets, TPM2.Net erlaubt max. {}", index, packets,
                                     kTpm2NetMaxPackets));
    }
    // Packets count from 1; the check above keeps number and count within their single header
    // bytes.
    for (std::size_t p = 1; p <= packets; ++p) {
        const std::size_t from = kTpm2NetFilePayload * (p - 1);
        const std::size_t size = std::min(n, kTpm2NetFilePayload * p) - from;
        const std::array<std::uint8_t, 6> header = {0x9C,
                                                    0xDA,
                                                    static_cast<std::uint8_t>(size >> 8),
                                                    static_cast<std::uint8_t>(size & 0xFF),
                                                    static_cast<std::uint8_t>(p),
                                                    static_cast<std::uint8_t>(packets)};
        if (auto s = writer.write(header); !s) {
            return util::err(
                fmt::format("TPM2.Net Header schreiben fehlgeschlagen (Frame {}, Pkt {}): {}", index, p, s.error()));
        }
        if (auto s = writer.write(std::span<const std::uint8_t>(frame).subspan(from, size)); !s) {
            return util::err(
                fmt::format("TPM2.Net Payload schreiben fehlgeschlagen (Frame {}, Pkt {}): {}", index, p, s.error()));
        }
    }
    return {};
}

}  // namespace

util::Status write_tpm2_frames(ExportWriter& writer, bool net, std::span<const Frame> frames) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        util::Status written = net ? write_net_frame(writer, i, frames[i]) : write_serial_frame(writer, i, frames[i]);
        if (!written) return written;
    }
    return {};
}

}  // namespace lumavant::exports

#pragma once
// TPM2 show files: the frames back to back, without header or trailer, either as serial data
// blocks (C9 DA size-hi size-lo data… 36) or as the TPM2.net packets a player would send
// (9C DA size-hi size-lo packet-number packet-count payload…, at most 1460 payload bytes each).
#include <cstddef>
#include <span>

#include "export/export_writer.h"
#include "export/frames.h"
#include "util/result.h"

namespace lumavant::exports {

inline constexpr std::size_t kTpm2SerialMaxFrame = 65535;
inline constexpr std::size_t kTpm2NetFilePayload = 1460;
inline constexpr std::size_t kTpm2NetMaxPackets = 255;

// Writes every frame in order; each frame's size limit is checked just before it is written, so a
// failure leaves the frames before it in the writer. Neither flushes nor closes the writer.
util::Status write_tpm2_frames(ExportWriter& writer, bool net, std::span<const Frame> frames);

}  // namespace lumavant::exports

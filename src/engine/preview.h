#pragma once
// The LED preview stream: one binary PreviewFrame per previewed frame, sent on the byte channel the
// user interface subscribed with. Layout, little-endian, 16 + 3 × n bytes:
//   0: kind 1 | 1: 0 | 2..3: 0 | 4..7: n (u32) | 8..15: time in ms (u64) | 16..: r, g, b per LED
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/color.h"
#include "util/buffer_pool.h"
#include "util/result.h"

namespace lumavant::engine {

// The byte channel to the user interface. send() is called on the render thread and must not wait;
// its error text goes into the log line that ends the stream.
class PreviewSink {
public:
    virtual ~PreviewSink() = default;
    virtual util::Status send(std::vector<std::uint8_t> message) = 0;

    // The bytes a sink puts in front of every message on its way out. A sender may leave that many
    // bytes at the front of a message and give it to send_with_room(), which writes them in place
    // rather than copying the whole message behind them (a preview frame is megabytes). A sink
    // that overrides one overrides both. The message's buffer goes back to its pool when the sink
    // (or whatever it hands the message on to) drops it, so it must not be kept for long.
    virtual std::size_t room_before() const { return 0; }
    virtual util::Status send_with_room(util::PooledBuffer message) { return send(std::move(message).release()); }
    // Bytes sent to the sink that have not left it yet; a sender of many ordered messages waits
    // while this is high instead of piling them up. 0 for a sink that holds nothing back.
    virtual std::size_t unsent_bytes() const { return 0; }
};

using PreviewSinkPtr = std::shared_ptr<PreviewSink>;

inline constexpr std::size_t kPreviewHeaderBytes = 16;

// The 8-bit colour of one LED: r, g, b times alpha, plus the white channel tinted by ct (warm adds
// (1, 0.6, 0.2), cool (0.9, 0.95, 1) times a × w, limited to 1), each clamped and truncated to a byte.
std::array<std::uint8_t, 3> preview_led_bytes(const model::LinRgba& pixel);

// The bytes of the frame of `pixels`.
inline std::size_t preview_frame_size(std::size_t pixels) { return kPreviewHeaderBytes + 3 * pixels; }

// Writes the frame into `out`, which holds exactly preview_frame_size(pixels.size()) bytes.
void encode_preview_frame_into(std::span<const model::LinRgba> pixels, std::uint64_t time_ms,
                               std::span<std::uint8_t> out);

// The frame, after `room_before` bytes (zero) left free for a sink's own header.
std::vector<std::uint8_t> encode_preview_frame(std::span<const model::LinRgba> pixels, std::uint64_t time_ms,
                                               std::size_t room_before = 0);

// Frames between previews with the automatic interval: 1 below 30,001 LEDs, 2 below 150,001, else 4.
std::uint8_t automatic_preview_interval(std::size_t led_count);

// What SetPreviewInterval stores for a manual interval: 0 gives 1, above 60 gives 60.
std::uint8_t manual_preview_interval(std::uint8_t frames);

}  // namespace lumavant::engine

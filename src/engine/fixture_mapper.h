#pragma once
// From the engine's float pixels to the channel bytes the LED chips read: one ChannelMapper per LED
// type, the shared gamma table, a fixture's colour order, and the writing of fixture slices into a
// 512-byte DMX universe or a TPM2.net byte stream.
//
// Everything here runs per LED per frame on the render thread and allocates nothing. Outputs map a
// run of LEDs at once (`map_pixels`); `map_pixel` serves callers that want a single LED, and both
// give the same bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/color.h"
#include "model/fixture.h"

namespace lumavant::engine {

// The most channel bytes one LED ever yields, after its colour order too.
inline constexpr std::size_t kMaxLedBytes = 5;

class ChannelMapper {
public:
    virtual ~ChannelMapper() = default;
    // Writes the LED's channel bytes to the start of `out` (at most out.size() of them) and returns
    // how many it wrote.
    virtual std::size_t map_pixel(const model::LinRgba& pixel, std::span<std::uint8_t> out) const = 0;
    // Maps every pixel of `pixels`, in order, to channel_count() bytes each, written one LED after
    // the other from the start of `out`, which holds at least pixels.size() × channel_count() bytes.
    virtual void map_pixels(std::span<const model::LinRgba> pixels, std::span<std::uint8_t> out) const = 0;
    std::vector<std::uint8_t> map_pixel_to_vec(const model::LinRgba& pixel) const;
    virtual std::size_t channel_count() const = 0;
    // Channel names in output order ("Red", "Green", ...).
    virtual std::span<const std::string_view> channel_names() const = 0;
};

// The mapper of an LED type; only the RGBCCT mapper keeps the colour temperature (kelvin).
std::unique_ptr<ChannelMapper> create_channel_mapper(model::LedType type, std::uint16_t color_temperature_kelvin);

// Entry i = round((i / 255) ^ 2.2 × 255) in single precision, halves away from zero; a constant.
const std::array<std::uint8_t, 256>& gamma_table();
// gamma[round(clamp(x, 0, 1) × 255)]; NaN gives entry 0.
std::uint8_t gamma_byte(float x);

// Reorders one LED's bytes `mapped` by `order` into `out` and returns the count. An empty order
// keeps the bytes; otherwise every chunk of order.size() bytes yields order.size() bytes, byte
// order[k] of the chunk or 0 past its end. The result is cut to kMaxLedBytes: an order whose
// chunking would give more never writes past the LED's bytes.
std::size_t apply_color_order(std::span<const std::uint8_t> mapped, std::span<const std::uint8_t> order,
                              std::span<std::uint8_t, kMaxLedBytes> out);

// Where an LED's bytes come from once its colour order is applied: byte k of the LED is byte
// source[k] of the mapper's bytes, or 0 where source[k] is kZeroByte. Worked out once per slice, it
// gives the same bytes as apply_color_order.
struct LedLayout {
    static constexpr std::uint8_t kZeroByte = 0xFF;
    std::array<std::uint8_t, kMaxLedBytes> source{};
    std::size_t bytes = 0;           // per LED after the colour order, at most kMaxLedBytes
    std::size_t mapped_bytes = 0;    // per LED from the mapper
    bool natural = false;            // the mapper's bytes unchanged
};
LedLayout led_layout(std::size_t mapped_bytes, std::span<const std::uint8_t> order);

// The part of one fixture that falls into one output.
struct FixtureSlice {
    std::vector<std::uint8_t> color_order;  // empty: the mapper's natural order
    std::string fixture_id;
    std::unique_ptr<ChannelMapper> mapper;
    std::size_t first_led = 0;      // index in the pixel buffer of the slice's first LED
    std::size_t led_count = 0;
    std::size_t skip_channels = 0;  // leading bytes of the first LED already sent in the previous universe
    std::uint16_t start_channel = 1;  // 1-based DMX address of the first written byte; 0 counts as 1
    std::uint64_t matrix_breite = 0;
    bool matrix_serpentin = true;
    bool matrix_vertikal = false;
    model::MatrixStart matrix_start = model::MatrixStart::ObenLinks;
    bool reverse = false;  // LEDs taken from the end of the range backwards
};

inline constexpr std::size_t kUniverseChannels = 512;

// Writes `slices` in order into `universe`, which the caller has zeroed; later slices overwrite
// earlier ones. Slices reaching past the pixel buffer are cut at its end.
void map_fixtures_to_channels(std::span<const FixtureSlice> slices, std::span<const model::LinRgba> pixels,
                              std::span<std::uint8_t, kUniverseChannels> universe);

// The byte stream of a TPM2.net device: every LED of every slice, in order, without start channels
// or a 512-byte limit. Replaces the content of `stream` (its capacity is reused).
void collect_udp_stream(std::span<const FixtureSlice> slices, std::span<const model::LinRgba> pixels,
                        std::vector<std::uint8_t>& stream);

// What mapping a list of slices needs that stays the same from frame to frame, worked out once
// when the routing is installed rather than in every frame.
struct SlicesPlan {
    std::vector<LedLayout> layouts;  // one per slice, in order
    // Every slice of the universe starts at or after the last channel the one before can write,
    // so each channel is written at most once and the ones between slices are known.
    bool in_order = false;
};
SlicesPlan plan_slices(std::span<const FixtureSlice> slices);

// The same bytes as map_fixtures_to_channels into a zeroed universe, in a universe that need not
// be zeroed: in order, only the channels no slice writes are cleared. `plan` is
// plan_slices(slices); one made for another list (of another length) is not used.
void map_universe(std::span<const FixtureSlice> slices, const SlicesPlan& plan, std::span<const model::LinRgba> pixels,
                  std::span<std::uint8_t, kUniverseChannels> universe);
void collect_udp_stream(std::span<const FixtureSlice> slices, const SlicesPlan& plan,
                        std::span<const model::LinRgba> pixels, std::vector<std::uint8_t>& stream);

}  // namespace lumavant::engine

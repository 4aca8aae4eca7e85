#pragma once
// The rearrangements the file formats want of the rendered frames, as pure functions: the fixtures'
// colour orders, plain RGB or RGBW per LED, and 512-byte DMX universes.
//
// A rendered frame holds the fixtures in order, each fixture's LEDs in order, each LED's bytes in
// its channel mapper's order (RGB 3, RGBW 4, RGBCCT r g b ww cw 5, CCT brightness and temperature 2).
// The frame-list forms take the frames by value and convert them one at a time, releasing each
// source frame as its result is made, so a conversion never holds two copies of an export.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "export/frames.h"
#include "export/offline_renderer.h"

namespace lumavant::exports {

// One frame in the fixtures' colour orders (one order per fixture; empty keeps the natural order).
// Entry e of an order takes the LED's byte e, or 0 when the LED has no such byte; the LED's bytes
// past the order's length follow unchanged. Fixtures beyond the shorter list are left out, as are
// LEDs whose bytes the frame does not hold in full.
Frame reorder_color_channels(std::span<const std::uint8_t> frame, std::span<const ExportFixture> fixtures,
                             std::span<const std::vector<std::uint8_t>> color_orders);

// reorder_color_channels on every frame; frames pass unchanged when no fixture has an order.
Frames frames_in_device_order(Frames frames, std::span<const ExportFixture> fixtures,
                              std::span<const std::vector<std::uint8_t>> color_orders);

// Three bytes per LED: the white channels added to the colour (capped at 255), a CCT LED tinted by
// its temperature.
Frames frames_to_rgb(Frames frames, std::span<const ExportFixture> fixtures);
// Four bytes per LED: white in the fourth byte (RGBCCT: the mean of both whites, rounded down).
Frames frames_to_rgbw(Frames frames, std::span<const ExportFixture> fixtures);

// Bytes per LED after the colour order: the longer of the order and the LED's own bytes.
std::size_t reordered_bytes_per_led(std::size_t bytes_per_led, std::span<const std::uint8_t> color_order);

// The frames as the wire carries them: every LED in its fixture's colour order but with exactly
// its own bytes, as reorder_color_channels orders them, cut to the LED's width (an entry past the
// LED's bytes gives 0). LEDs keep their places, so the DMX placement of the fixtures holds.
Frames frames_in_wire_order(Frames frames, std::span<const ExportFixture> fixtures,
                            std::span<const std::vector<std::uint8_t>> color_orders);

struct FixtureDmxMapping {
    std::uint64_t led_count = 0;
    std::size_t bytes_per_led = 3;
    std::uint16_t universe = 0;
    std::uint16_t start_address = 1;  // 1-based; 0 or above 512 begins at address 1 of the next universe
    bool channel_align = false;       // set: an LED may run on across a universe boundary
};

// The mapping of a stored fixture: its LED count and type, universe, start address and alignment.
FixtureDmxMapping dmx_mapping_of(const model::LedFixture& fixture);

// The first channel of each LED of `mapping`, counted from channel 0 of universe `reference` (at
// most the mapping's universe), placed as the live output places them: from the start address on,
// an LED that would straddle a universe end moving to the next universe unless channel-aligned.
std::vector<std::uint64_t> led_first_channels(const FixtureDmxMapping& mapping, std::uint16_t reference);

// Where each LED's first channel lies, counted from channel 0 of the base universe, in fixture and
// LED order.
struct DmxPlacement {
    std::uint16_t base_universe = 0;  // the lowest universe of the mappings; 0 without any
    std::size_t universe_count = 1;   // U: enough universes for the last LED's last channel, at least 1
    std::vector<std::vector<std::uint64_t>> led_channels;  // per fixture, per LED
};
DmxPlacement place_dmx_channels(std::span<const FixtureDmxMapping> layouts);

// The universe indices (from the base) that hold at least one channel of an LED, ascending; a
// universe that only carries the tail of an LED split by channel_align is one of them.
std::vector<std::size_t> occupied_universes(const DmxPlacement& placement, std::span<const FixtureDmxMapping> layouts);

struct UniverseFrames {
    Frames frames;  // per rendered frame universe_count × 512 bytes; universe u at (u − base) × 512
    std::uint16_t base_universe = 0;
    std::size_t universe_count = 1;
};

// Every frame cut into the universes of the mappings. A fixture whose bytes the frame does not hold
// in full is skipped; bytes beyond the last universe are dropped.
UniverseFrames frames_to_dmx_universes(Frames frames, std::span<const FixtureDmxMapping> layouts);

}  // namespace lumavant::exports

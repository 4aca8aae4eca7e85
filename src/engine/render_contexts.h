#pragma once
// The builders of an effect's RenderContext: a plain run of LEDs, a matrix, and fixtures placed on
// the canvas. Run and plane positions of runs and matrices come from three process-wide caches
// (filled on first use, never emptied, each behind its own mutex, never two held at once), so a
// context for a known shape costs two lookups and no allocation. Canvas positions are computed on
// every call. Safe on any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "effects/render_context.h"
#include "model/fixture.h"

namespace lumavant::engine {

// One fixture on the canvas, the input of render_context_from_layout.
struct PlacementRecord {
    std::uint64_t width = 0;   // cells
    std::uint64_t height = 0;  // cells
    std::uint64_t led_count = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint16_t rotation = 0;  // degrees; only 90, 180 and 270 turn
    model::MatrixStart start = model::MatrixStart::ObenLinks;
    bool serpentine = true;
    bool vertical = false;
};

// i / (n − 1) in f32 for n ≥ 2; [0] for one LED; empty for none.
effects::RunPositions cached_led_positions(std::uint64_t n);

effects::RenderContext render_context_linear(double time, double delta, std::uint64_t frame, std::uint64_t n);

effects::RenderContext render_context_matrix(double time, double delta, std::uint64_t frame, std::uint64_t n,
                                             std::uint64_t width, std::uint64_t height, bool serpentine,
                                             bool vertical, model::MatrixStart start);

effects::RenderContext render_context_from_layout(double time, double delta, std::uint64_t frame,
                                                  std::uint32_t canvas_width, std::uint32_t canvas_height,
                                                  std::span<const PlacementRecord> placements);

// The (x, y) cell of LED `index` of a width × height matrix; (0, 0) when either side is 0; indices
// past the end take the last cell.
std::pair<std::uint64_t, std::uint64_t> matrix_led_xy(std::uint64_t index, std::uint64_t width,
                                                      std::uint64_t height, bool serpentine, bool vertical,
                                                      model::MatrixStart start);

}  // namespace lumavant::engine

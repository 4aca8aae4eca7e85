#pragma once
// Where an effect's target fixtures lie in the frame, and which render context serves a set of
// them or the whole frame on the canvas.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/render_context.h"
#include "engine/render_contexts.h"
#include "engine/routing.h"

namespace lumavant::engine {

struct TargetRange {
    std::string fixture_id;
    std::uint64_t first_led = 0;  // index into the frame
    std::uint64_t led_count = 0;
    std::uint64_t matrix_breite = 0;
    bool serpentine = true;
    bool vertical = false;
    model::MatrixStart start = model::MatrixStart::ObenLinks;
};

// One range per routed fixture named in `fixture_ids` (exact text match), from its lowest to its
// highest LED over all its slices (Art-Net outputs first, then UDP, then sACN); shape fields from
// its first slice in that order. Sorted by first LED, stable. Unrouted ids give no range.
std::vector<TargetRange> collect_target_ranges(std::span<const std::string> fixture_ids,
                                               std::span<const UniverseOutput> artnet_outputs,
                                               std::span<const UniverseOutput> udp_outputs,
                                               std::span<const UniverseOutput> sacn_outputs);

// The context over the ranges' LEDs: on the canvas when at least one range is placed (unplaced
// ranges then contribute no LEDs); as one matrix when all ranges share a non-zero matrix width and
// start corner and cover at least one line; else a plain run.
effects::RenderContext build_subset_render_context(std::span<const TargetRange> ranges, double time, double delta,
                                                   std::uint64_t frame, const std::optional<RoutingLayout>& layout);

// Every placement of the layout as a placement record, stably sorted by pixel offset: the context
// of an effect drawing the whole frame on the canvas.
std::vector<PlacementRecord> whole_frame_placements(const RoutingLayout& layout);

// The placement record of a placed fixture with `led_count` LEDs. Routing and export placements
// carry the same members.
template <class Placement>
PlacementRecord placement_record(const Placement& placement, std::uint64_t led_count) {
    PlacementRecord record;
    record.width = placement.width;
    record.height = placement.height;
    record.led_count = led_count;
    record.x = placement.x;
    record.y = placement.y;
    record.rotation = placement.rotation;
    record.start = placement.matrix_start;
    record.serpentine = placement.matrix_serpentin;
    record.vertical = placement.matrix_vertikal;
    return record;
}

// A fixture's matrix shape, as the context choice for a whole device reads it.
struct FixtureShape {
    std::uint64_t matrix_breite = 0;  // 0: a strip
    bool serpentine = true;
    bool vertical = false;
    model::MatrixStart start = model::MatrixStart::ObenLinks;
};

struct CanvasSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The context over the `n` LEDs of one device's fixtures, for a renderer outside the loop: on the
// canvas when both the canvas and the placements are given; as one matrix when every fixture has
// the first one's non-zero matrix width and start corner and n covers at least one line (height
// n / width, serpentine and vertical of the first fixture); else a plain run. No audio.
effects::RenderContext build_render_context(double time, double delta, std::uint64_t frame, std::uint64_t n,
                                            std::span<const FixtureShape> fixtures,
                                            const std::optional<CanvasSize>& canvas,
                                            std::optional<std::span<const PlacementRecord>> placements);

}  // namespace lumavant::engine

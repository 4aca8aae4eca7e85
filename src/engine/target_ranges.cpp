/*
 * Condenses the routing's slices into one LED range per fixture and chooses the geometry an effect
 * is rendered with. The ranges from collect_target_ranges are what build_subset_render_context
 * takes, while build_render_context makes the same choice from shapes and ready-made records. Both
 * try the canvas first, then a single matrix, then a linear run, so a later case is reached only
 * when the earlier ones do not apply. No state is kept between calls.
 */
#include "engine/target_ranges.h"

#include <algorithm>

namespace lumavant::engine {

std::vector<TargetRange> collect_target_ranges(std::span<const std::string> fixture_ids,
                                               std::span<const UniverseOutput> artnet_outputs,
                                               std::span<const UniverseOutput> udp_outputs,
                                               std::span<const UniverseOutput> sacn_outputs) {
    // The exclusive end is kept beside the range until every slice is seen: a later slice can
    // still lower first_led, and a count stored earlier would then be off.
    struct Group {
        TargetRange range;
        std::uint64_t end = 0;
    };
    std::vector<Group> groups;  // in order of first appearance; few fixtures per effect
    // Groups are formed from slices, so an id listed twice in fixture_ids still gives one range.
    auto wanted = [&](const std::string& id) {
        return std::find(fixture_ids.begin(), fixture_ids.end(), id) != fixture_ids.end();
    };
    auto walk = [&](std::span<const UniverseOutput> outputs) {
        for (const UniverseOutput& output : outputs) {
            for (const FixtureSlice& slice : output.slices) {
                if (!wanted(slice.fixture_id)) continue;
                auto group = std::find_if(groups.begin(), groups.end(),
                                          [&](const Group& g) { return g.range.fixture_id == slice.fixture_id; });
                std::uint64_t first = slice.first_led;
                std::uint64_t end = slice.first_led + slice.led_count;
                if (group == groups.end()) {
                    // Only a fixture's first slice sets the shape fields, so the order of the
                    // three walk calls below decides which slice that is. The count stays 0 until
                    // the groups are closed.
                    TargetRange range{slice.fixture_id, first, 0, slice.matrix_breite, slice.matrix_serpentin,
                                      slice.matrix_vertikal, slice.matrix_start};
                    groups.push_back(Group{std::move(range), end});
                } else {
                    // Slices may come in any order: 170 to 339 followed by 0 to 169 gives first 0
                    // and end 340. A gap between slices is counted too, so 0 to 9 and 20 to 29
                    // make a range of 30 LEDs.
                    group->range.first_led = std::min(group->range.first_led, first);
                    group->end = std::max(group->end, end);
                }
            }
        }
    };
    walk(artnet_outputs);
    walk(udp_outputs);
    walk(sacn_outputs);

    std::vector<TargetRange> ranges;
    ranges.reserve(groups.size());
    for (Group& group : groups) {
        // The comparison keeps the unsigned subtraction from wrapping; a fixture whose only slice
        // is empty gets 0 LEDs.
        group.range.led_count = group.end > group.range.first_led ? group.end - group.range.first_led : 0;
        ranges.push_back(std::move(group.range));
    }
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const TargetRange& a, const TargetRange& b) { return a.first_led < b.first_led; });
    return ranges;
}

// Sorts pointers, so the layout keeps its own order and no placement is copied; they point into
// `layout` and are used only within the call.
std::vector<PlacementRecord> whole_frame_placements(const RoutingLayout& layout) {
    std::vector<const LayoutPlacement*> sorted;
    sorted.reserve(layout.placements.size());
    for (const LayoutPlacement& placement : layout.placements) sorted.push_back(&placement);
    std::stable_sort(sorted.begin(), sorted.end(), [](const LayoutPlacement* a, const LayoutPlacement* b) {
        return a->pixel_offset < b->pixel_offset;
    });
    std::vector<PlacementRecord> records;
    records.reserve(sorted.size());
    for (const LayoutPlacement* placement : sorted) records.push_back(placement_record(*placement, placement->led_count));
    return records;
}

effects::RenderContext build_subset_render_context(std::span<const TargetRange> ranges, double time, double delta,
                                                   std::uint64_t frame, const std::optional<RoutingLayout>& layout) {
    std::uint64_t n = 0;
    for (const TargetRange& range : ranges) n += range.led_count;

    if (layout) {
        std::vector<PlacementRecord> records;
        for (const TargetRange& range : ranges) {
            auto placed = std::find_if(layout->placements.begin(), layout->placements.end(),
                                       [&](const LayoutPlacement& p) { return p.fixture_id == range.fixture_id; });
            // The LED count comes from the range and not from the placement, so the record
            // describes the LEDs that are routed.
            if (placed != layout->placements.end()) records.push_back(placement_record(*placed, range.led_count));
        }
        // With a layout but no placed range, the choice falls through to the matrix and linear
        // cases over all ranges.
        if (!records.empty()) {
            return render_context_from_layout(time, delta, frame, layout->canvas_width, layout->canvas_height,
                                              records);
        }
    }

    if (!ranges.empty()) {
        const TargetRange& first = ranges.front();
        std::uint64_t width = first.matrix_breite;
        // Serpentine and vertical are not compared; the first range's values go to the whole
        // matrix.
        bool same_shape = std::all_of(ranges.begin(), ranges.end(), [&](const TargetRange& r) {
            return r.matrix_breite == width && r.start == first.start;
        });
        // A width of 0 is ruled out before the division, and n >= width keeps the height at 1 or
        // more: 100 LEDs at width 16 give 6 lines, with n still passed as 100.
        if (width != 0 && same_shape && n >= width) {
            return render_context_matrix(time, delta, frame, n, width, n / width, first.serpentine, first.vertical,
                                         first.start);
        }
    }
    return render_context_linear(time, delta, frame, n);
}

effects::RenderContext build_render_context(double time, double delta, std::uint64_t frame, std::uint64_t n,
                                            std::span<const FixtureShape> fixtures,
                                            const std::optional<CanvasSize>& canvas,
                                            std::optional<std::span<const PlacementRecord>> placements) {
    // Placements that are given but empty still choose the canvas here, unlike in
    // build_subset_render_context. n plays no part in this case.
    if (canvas && placements) {
        return render_context_from_layout(time, delta, frame, canvas->width, canvas->height, *placements);
    }
    if (!fixtures.empty()) {
        const FixtureShape& first = fixtures.front();
        std::uint64_t width = first.matrix_breite;
        bool uniform = std::all_of(fixtures.begin(), fixtures.end(), [&](const FixtureShape& f) {
            return f.matrix_breite == width && f.start == first.start;
        });
        if (width != 0 && uniform && n >= width) {
            return render_context_matrix(time, delta, frame, n, width, n / width, first.serpentine, first.vertical,
                                         first.start);
        }
    }
    return render_context_linear(time, delta, frame, n);
}

}  // namespace lumavant::engine

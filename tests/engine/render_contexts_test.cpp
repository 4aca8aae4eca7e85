/*
 * Checks the geometry effects draw with: where each LED sits on a line, in a matrix or on a layout
 * canvas, scaled to 0 to 1. Cells count from the top left as (x, y) and are divided by size minus
 * one, so the last column or row lands on 1. The last two tests cover the step before: slices from
 * several output lists become one LED range per fixture, and those ranges decide whether a subset
 * is drawn on a layout, as a matrix or as a plain line.
 */
#include <gtest/gtest.h>

#include "engine/render_contexts.h"
#include "engine/target_ranges.h"
#include "routing_fixture.h"

using namespace lumavant::engine;
using lumavant::engine::testing::output_with;
using lumavant::engine::testing::rgb_slice;
using lumavant::engine::testing::slices;
using lumavant::model::MatrixStart;
using Cell = std::pair<std::uint64_t, std::uint64_t>;

TEST(LedPositions, SmallCountsAndSharing) {
    EXPECT_TRUE(cached_led_positions(0)->empty());
    // A single LED would mean dividing by zero and gets position 0 instead; three LEDs give 0/2,
    // 1/2 and 2/2.
    EXPECT_EQ(*cached_led_positions(1), std::vector<float>{0.0f});
    EXPECT_EQ(*cached_led_positions(3), (std::vector<float>{0.0f, 0.5f, 1.0f}));
    EXPECT_EQ(cached_led_positions(77).get(), cached_led_positions(77).get());  // one list per count

    auto one = render_context_linear(0, 0, 0, 1);
    ASSERT_EQ(one.plane_positions().size(), 1u);
    EXPECT_EQ(one.plane_positions()[0], (lumavant::effects::PlanePoint{0.0f, 0.5f}));
    auto none = render_context_linear(0, 0, 0, 0);
    EXPECT_TRUE(none.run_positions().empty());
    EXPECT_TRUE(none.plane_positions().empty());
    EXPECT_EQ(none.led_count, 0u);
    EXPECT_EQ(none.matrix_breite, 0u);
}

TEST(MatrixCells, FourByThree) {
    struct Case {
        std::uint64_t index;
        bool serpentine;
        bool vertical;
        MatrixStart start;
        Cell cell;
    };
    const Case cases[] = {
        {4, true, false, MatrixStart::ObenLinks, {3, 1}},  // the second line runs backwards
        {7, true, false, MatrixStart::ObenLinks, {0, 1}},
        {0, true, false, MatrixStart::UntenRechts, {3, 2}},
        {0, true, false, MatrixStart::ObenRechts, {3, 0}},
        {0, true, false, MatrixStart::UntenLinks, {0, 2}},
        {4, false, true, MatrixStart::ObenLinks, {1, 1}},
        {11, false, true, MatrixStart::ObenLinks, {3, 2}},
        {12, false, true, MatrixStart::ObenLinks, {3, 2}},  // past the end: the last cell
        {99, false, true, MatrixStart::ObenLinks, {3, 2}},
        {4, false, false, MatrixStart::ObenLinks, {0, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matrix_led_xy(c.index, 4, 3, c.serpentine, c.vertical, c.start), c.cell) << c.index;
    }
    // With a side of zero there is no cell, and mirroring from this corner would wrap the unsigned
    // 0 - 1; the answer is (0, 0) instead.
    EXPECT_EQ(matrix_led_xy(5, 0, 3, true, false, MatrixStart::UntenRechts), (Cell{0, 0}));
    EXPECT_EQ(matrix_led_xy(5, 3, 0, true, false, MatrixStart::UntenRechts), (Cell{0, 0}));
}

TEST(MatrixContext, PlanePositionsAndShape) {
    auto context = render_context_matrix(1.5, 0.01, 7, 14, 4, 3, true, false, MatrixStart::ObenLinks);
    EXPECT_EQ(context.led_count, 14u);
    EXPECT_EQ(context.matrix_breite, 4u);
    EXPECT_EQ(context.matrix_hoehe, 3u);
    EXPECT_EQ(context.time, 1.5);
    EXPECT_EQ(context.frame, 7u);
    auto plane = context.plane_positions();
    ASSERT_EQ(plane.size(), 14u);
    // LED 4 lies in cell (3, 1), which gives 3/3 and 1/2.
    EXPECT_EQ(plane[4], (lumavant::effects::PlanePoint{1.0f, 0.5f}));
    EXPECT_EQ(plane[13], plane[11]);  // LEDs beyond the cells take the last one
    EXPECT_TRUE(render_context_matrix(0, 0, 0, 5, 4, 0, true, false, MatrixStart::ObenLinks).plane_positions().empty());
}

TEST(LayoutContext, RotatedStripOnCanvas) {
    PlacementRecord strip;
    strip.width = 8;
    strip.height = 1;
    strip.led_count = 8;
    strip.x = 2;
    strip.y = 0;
    strip.rotation = 90;
    auto context = render_context_from_layout(0, 0, 0, 10, 10, std::span<const PlacementRecord>(&strip, 1));
    EXPECT_EQ(context.led_count, 8u);
    EXPECT_EQ(context.matrix_breite, 10u);
    EXPECT_EQ(context.matrix_hoehe, 10u);
    auto plane = context.plane_positions();
    ASSERT_EQ(plane.size(), 8u);
    for (std::size_t j = 0; j < 8; ++j) {
        // The quarter turn makes the 8 × 1 strip a column: LED j moves to cell (2, j), divided by
        // 10 - 1.
        EXPECT_EQ(plane[j], (lumavant::effects::PlanePoint{2.0f / 9.0f, static_cast<float>(j) / 9.0f})) << j;
    }
}

TEST(LayoutContext, RotationsAndClamping) {
    struct Case {
        std::uint16_t rotation;
        lumavant::effects::PlanePoint first;  // position of LED 0 of a 3 × 2 matrix at (0, 0) on 4 × 4
    };
    // LED 0 starts in cell (0, 0). A turn by 90 sends it to (height - 1, 0) = (1, 0), by 180 to
    // (2, 1) and by 270 to (0, width - 1) = (0, 2), each then divided by 3.
    const Case cases[] = {
        {0, {0.0f, 0.0f}},
        {90, {1.0f / 3.0f, 0.0f}},
        {180, {2.0f / 3.0f, 1.0f / 3.0f}},
        {270, {0.0f, 2.0f / 3.0f}},
        {45, {0.0f, 0.0f}},  // other values do not turn
        {450, {0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        PlacementRecord m;
        m.width = 3;
        m.height = 2;
        m.led_count = 6;
        m.rotation = c.rotation;
        m.serpentine = false;
        auto context = render_context_from_layout(0, 0, 0, 4, 4, std::span<const PlacementRecord>(&m, 1));
        EXPECT_EQ(context.plane_positions()[0], c.first) << c.rotation;
    }
    PlacementRecord outside;
    outside.width = 2;
    outside.height = 1;
    outside.led_count = 2;
    outside.x = -5;
    outside.y = 40;
    // A 1 × 1 canvas makes size minus one zero, yet the result must stay a usable number: LED 1 at
    // x -4 is held to 0 and y 40 to 1.
    auto clamped = render_context_from_layout(0, 0, 0, 1, 1, std::span<const PlacementRecord>(&outside, 1));
    EXPECT_EQ(clamped.plane_positions()[1], (lumavant::effects::PlanePoint{0.0f, 1.0f}));
}

TEST(TargetRanges, GroupedAcrossOutputsAndSorted) {
    std::vector<UniverseOutput> artnet;
    // "split" covers LEDs 100 to 269 in universe 0 and 270 to 299 in universe 1, which join to 200
    // LEDs.
    artnet.push_back(output_with("a:1", 0, slices(rgb_slice("split", 100, 170), rgb_slice("m", 0, 100, 10))));
    artnet.push_back(output_with("a:1", 1, slices(rgb_slice("split", 270, 30))));
    std::vector<UniverseOutput> sacn;
    sacn.push_back(output_with("s:1", 5, slices(rgb_slice("late", 500, 4))));
    std::vector<std::string> wanted{"late", "split", "m", "absent"};
    // The result is ordered by first LED, not by the order of the wanted ids, and an id without a
    // slice is left out.
    auto ranges = collect_target_ranges(wanted, artnet, {}, sacn);
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].fixture_id, "m");
    EXPECT_EQ(ranges[0].matrix_breite, 10u);
    EXPECT_EQ(ranges[1].fixture_id, "split");  // one range over both universes
    EXPECT_EQ(ranges[1].first_led, 100u);
    EXPECT_EQ(ranges[1].led_count, 200u);
    EXPECT_EQ(ranges[2].first_led, 500u);
    std::vector<std::string> nobody{"absent"};
    EXPECT_TRUE(collect_target_ranges(nobody, artnet, {}, sacn).empty());
}

TEST(TargetRanges, SubsetContextChoice) {
    auto range = [](std::string id, std::uint64_t first, std::uint64_t count, std::uint64_t width,
                    MatrixStart start = MatrixStart::ObenLinks) {
        return TargetRange{std::move(id), first, count, width, true, false, start};
    };
    // Equal width, corner and wiring let both ranges stack as one matrix: 512 / 16 = 32 lines.
    std::vector<TargetRange> matrices{range("a", 0, 256, 16), range("b", 256, 256, 16)};
    auto matrix = build_subset_render_context(matrices, 0, 0, 0, std::nullopt);
    EXPECT_EQ(matrix.led_count, 512u);
    EXPECT_EQ(matrix.matrix_breite, 16u);
    EXPECT_EQ(matrix.matrix_hoehe, 32u);

    // A differing width or corner, or a range that does not fill its lines (10 LEDs at width 16),
    // rules the matrix out; width 0 marks a plain line.
    std::vector<TargetRange> widths{range("a", 0, 256, 16), range("b", 256, 256, 8)};
    EXPECT_EQ(build_subset_render_context(widths, 0, 0, 0, std::nullopt).matrix_breite, 0u);
    std::vector<TargetRange> corners{range("a", 0, 256, 16), range("b", 256, 256, 16, MatrixStart::UntenLinks)};
    EXPECT_EQ(build_subset_render_context(corners, 0, 0, 0, std::nullopt).matrix_breite, 0u);
    std::vector<TargetRange> short_line{range("a", 0, 10, 16)};
    EXPECT_EQ(build_subset_render_context(short_line, 0, 0, 0, std::nullopt).matrix_breite, 0u);

    RoutingLayout layout;
    layout.canvas_width = 20;
    layout.canvas_height = 5;
    layout.placements.push_back(LayoutPlacement{"b", 16, 16, 256, 256, 0, 0});
    // The layout wins over the matrix shape that the same ranges gave above, and "a", which has no
    // placement, drops out.
    auto placed = build_subset_render_context(matrices, 0, 0, 0, layout);
    EXPECT_EQ(placed.led_count, 256u);  // only the placed range contributes
    EXPECT_EQ(placed.matrix_breite, 20u);
}

/*
 * Checks how output slices and fixture shapes become the ranges and matrix geometry that effects
 * are rendered with. The first test spreads one fixture over two outputs and looks at the single
 * range that comes back. The second builds render contexts from fixture shapes and shows the
 * precedence: a placed canvas decides the size, then a matrix shared by all fixtures, then a plain
 * run with width and height 0.
 */
#include "engine/target_ranges.h"

#include <gtest/gtest.h>

#include "routing_fixture.h"

using namespace lumavant::engine;
using lumavant::engine::testing::output_with;
using lumavant::engine::testing::rgb_slice;
using lumavant::engine::testing::slices;
using lumavant::model::MatrixStart;

TEST(TargetRanges, ShapeComesFromTheFirstSliceInWalkingOrder) {
    // The same fixture on a UDP output (matrix) and an Art-Net output (strip): Art-Net is walked first.
    std::vector<UniverseOutput> artnet;
    artnet.push_back(output_with("a:1", 0, slices(rgb_slice("f", 40, 10, 0))));
    std::vector<UniverseOutput> udp;
    udp.push_back(output_with("u:1", 0, slices(rgb_slice("f", 0, 20, 8, MatrixStart::UntenRechts))));
    std::vector<std::string> wanted{"f"};
    auto ranges = collect_target_ranges(wanted, artnet, udp, {});
    // Both slices carry the id f, so they collapse into one range. It runs from the lowest LED, 0,
    // to the highest end, 40 + 10 = 50, and so spans LEDs 20 to 39 although neither slice holds
    // them.
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].first_led, 0u);
    EXPECT_EQ(ranges[0].led_count, 50u);
    EXPECT_EQ(ranges[0].matrix_breite, 0u);
    EXPECT_EQ(ranges[0].start, MatrixStart::ObenLinks);
}

TEST(DeviceContext, CanvasThenUniformMatrixThenRun) {
    FixtureShape matrix16{16, true, false, MatrixStart::ObenLinks};
    FixtureShape matrix16_vertical{16, false, true, MatrixStart::ObenLinks};
    FixtureShape matrix8{8, true, false, MatrixStart::ObenLinks};
    FixtureShape turned16{16, true, false, MatrixStart::UntenLinks};
    FixtureShape strip{};

    struct Case {
        const char* name;
        std::vector<FixtureShape> fixtures;
        std::uint64_t n;
        std::uint64_t width;
        std::uint64_t height;
    };
    // Fixtures count as one matrix when width and start corner agree; the serpentine and vertical
    // flags may differ. The height is the whole lines that fit, 512 / 16 = 32, while 10 LEDs give
    // 10 / 16 = 0 lines and fall back to a run.
    const Case cases[] = {
        {"two 16-wide matrices", {matrix16, matrix16_vertical}, 512, 16, 32},
        {"widths differ", {matrix16, matrix8}, 384, 0, 0},
        {"corners differ", {matrix16, turned16}, 512, 0, 0},
        {"shorter than a line", {matrix16}, 10, 0, 0},
        {"a strip first", {strip, matrix16}, 300, 0, 0},
        {"no fixtures", {}, 30, 0, 0},
    };
    for (const Case& c : cases) {
        auto context = build_render_context(1.25, 0.04, 3, c.n, c.fixtures, std::nullopt, std::nullopt);
        EXPECT_EQ(context.led_count, c.n) << c.name;
        EXPECT_EQ(context.matrix_breite, c.width) << c.name;
        EXPECT_EQ(context.matrix_hoehe, c.height) << c.name;
        EXPECT_EQ(context.time, 1.25) << c.name;
        EXPECT_EQ(context.frame, 3u) << c.name;
        EXPECT_FALSE(context.audio.has_value()) << c.name;
    }
    // Serpentine and vertical are the first fixture's.
    auto vertical = build_render_context(0, 0, 0, 32, std::vector<FixtureShape>{matrix16_vertical, matrix16},
                                         std::nullopt, std::nullopt);
    auto expected = render_context_matrix(0, 0, 0, 32, 16, 2, false, true, MatrixStart::ObenLinks);
    EXPECT_EQ(vertical.positions_2d, expected.positions_2d);  // the same cached list

    PlacementRecord placed;
    placed.width = 4;
    placed.height = 1;
    placed.led_count = 4;
    std::vector<PlacementRecord> placements{placed};
    // The canvas size wins although the fixture is 16 wide and the placement only 4 × 1.
    auto canvas = build_render_context(0, 0, 0, 4, std::vector<FixtureShape>{matrix16}, CanvasSize{7, 3},
                                       std::span<const PlacementRecord>(placements));
    EXPECT_EQ(canvas.matrix_breite, 7u);
    EXPECT_EQ(canvas.matrix_hoehe, 3u);
    // A canvas without placements in fixture order does not count.
    auto unplaced = build_render_context(0, 0, 0, 4, std::vector<FixtureShape>{strip}, CanvasSize{7, 3}, std::nullopt);
    EXPECT_EQ(unplaced.matrix_breite, 0u);
}

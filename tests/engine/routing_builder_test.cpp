/*
 * Checks how a fixture is cut into slices that fit universes of 512 channels, and how the box
 * around the placed fixtures is found. Each split case is turned into a fixture, split, and
 * reduced to a list of pieces that is compared as a whole. Two more split tests look at what those
 * pieces leave out: the copied fixture fields and the log line. Start channels count from 1, LEDs
 * from 0.
 */
#include "engine/routing_builder.h"

#include <gtest/gtest.h>

#include "logging/capture.h"

namespace lumavant::engine {
namespace {


struct Piece {
    std::uint16_t universe;
    std::uint16_t start_channel;
    std::size_t first_led;
    std::size_t led_count;
    std::size_t skip_channels;

    bool operator==(const Piece&) const = default;
};

// GoogleTest prints a mismatch through this operator and finds it by argument-dependent lookup, so
// it has to stay in Piece's namespace.
std::ostream& operator<<(std::ostream& out, const Piece& p) {
    return out << "{u" << p.universe << " @" << p.start_channel << " first " << p.first_led << " n " << p.led_count
               << " skip " << p.skip_channels << "}";
}

struct SplitCase {
    const char* name;
    model::LedType type;
    std::uint64_t led_count;
    std::uint16_t universe;
    std::uint16_t start_address;
    bool channel_align;
    bool reverse;
    // Added to every first_led, so that base 40 turns LED 170 of the fixture into 210.
    std::size_t base;
    std::vector<Piece> expected;
};

model::LedFixture fixture_of(const SplitCase& c) {
    model::LedFixture fixture;
    fixture.id = "f";
    fixture.name = "F";
    fixture.led_type = c.type;
    fixture.led_count = c.led_count;
    fixture.universe = c.universe;
    fixture.start_address = c.start_address;
    fixture.channel_align = c.channel_align;
    fixture.reverse = c.reverse;
    return fixture;
}

TEST(SplitFixtureSlices, CutsFixturesIntoUniverses) {
    using model::LedType;
    // 512 channels hold 170 whole RGB LEDs, so 200 split into 170 and 30. Aligned, the two
    // channels left carry the start of LED 170: it counts in both pieces (171 and 30), and the
    // second skips the 2 channels already sent. With five channels, LED 102 is shared the same
    // way; the second universe sends its last 3 channels, 101 whole LEDs and 4 channels of LED
    // 204, hence 103 LEDs and a skip of 4. Reversed, the first piece takes the far end: 10 + 200 -
    // 171 = 39.
    const std::vector<SplitCase> cases = {
        {"200 RGB, whole LEDs", LedType::RGB, 200, 0, 1, false, false, 0, {{0, 1, 0, 170, 0}, {1, 1, 170, 30, 0}}},
        {"200 RGB at base 40", LedType::RGB, 200, 0, 1, false, false, 40, {{0, 1, 40, 170, 0}, {1, 1, 210, 30, 0}}},
        {"200 RGB, channel-aligned", LedType::RGB, 200, 0, 1, true, false, 0, {{0, 1, 0, 171, 0}, {1, 1, 170, 30, 2}}},
        {"200 RGB, aligned and reversed", LedType::RGB, 200, 0, 1, true, true, 10, {{0, 1, 39, 171, 0}, {1, 1, 10, 30, 2}}},
        {"200 RGB, reversed", LedType::RGB, 200, 0, 1, false, true, 0, {{0, 1, 30, 170, 0}, {1, 1, 0, 30, 0}}},
        {"170 RGB fill a universe exactly", LedType::RGB, 170, 4, 1, false, false, 0, {{4, 1, 0, 170, 0}}},
        {"128 RGBW end on channel 512", LedType::RGBW, 128, 0, 1, false, false, 0, {{0, 1, 0, 128, 0}}},
        {"start address 0 begins in the next universe", LedType::RGB, 10, 2, 0, false, false, 0, {{3, 1, 0, 10, 0}}},
        {"start address 513 begins in the next universe", LedType::RGB, 10, 2, 513, false, false, 0, {{3, 1, 0, 10, 0}}},
        {"300 RGBCCT, whole LEDs", LedType::RGBCCT, 300, 0, 1, false, false, 0,
         {{0, 1, 0, 102, 0}, {1, 1, 102, 102, 0}, {2, 1, 204, 96, 0}}},
        {"300 RGBCCT, channel-aligned", LedType::RGBCCT, 300, 0, 1, true, false, 0,
         {{0, 1, 0, 103, 0}, {1, 1, 102, 103, 2}, {2, 1, 204, 96, 4}}},
        {"no LEDs", LedType::RGB, 0, 0, 1, false, false, 0, {}},
        {"two channels left move the LED on", LedType::RGB, 2, 0, 511, false, false, 0, {{1, 1, 0, 2, 0}}},
        {"two channels left, aligned", LedType::RGB, 2, 0, 511, true, false, 0, {{0, 511, 0, 1, 0}, {1, 1, 0, 2, 2}}},
        {"the last universe stays the last", LedType::RGB, 200, 65535, 1, false, false, 0,
         {{65535, 1, 0, 170, 0}, {65535, 1, 170, 30, 0}}},
        {"CCT at address 500", LedType::CCT, 10, 7, 500, false, false, 0, {{7, 500, 0, 6, 0}, {8, 1, 6, 4, 0}}},
    };
    // Addresses 0 and 513 both start at channel 1 of the next universe. At address 511 two
    // channels are left, too few for a whole RGB LED, so unaligned output moves on. After universe
    // 65535 the number stays put and does not wrap to 0.
    for (const SplitCase& c : cases) {
        model::LedFixture fixture = fixture_of(c);
        std::vector<Piece> got;
        for (const UniverseSlice& piece : split_fixture_slices(fixture, c.base, c.channel_align)) {
            got.push_back({piece.universe, piece.slice.start_channel, piece.slice.first_led, piece.slice.led_count,
                           piece.slice.skip_channels});
            EXPECT_EQ(piece.slice.fixture_id, "f") << c.name;
            EXPECT_EQ(piece.slice.reverse, c.reverse) << c.name;
            ASSERT_TRUE(piece.slice.mapper) << c.name;
            EXPECT_EQ(piece.slice.mapper->channel_count(), model::channels_per_led(c.type)) << c.name;
        }
        // Comparing the whole list also catches a missing or extra piece; the fixture without LEDs
        // is checked only here, as the loop above has nothing to visit.
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(SplitFixtureSlices, CopiesTheFixtureFieldsIntoEverySlice) {
    model::LedFixture fixture;
    fixture.id = "m";
    fixture.led_type = model::LedType::RGBCCT;
    fixture.color_temperature_kelvin = 2700;
    fixture.led_count = 400;
    fixture.color_order = {4, 3, 2, 1, 0};
    fixture.matrix_breite = 20;
    fixture.matrix_serpentin = false;
    fixture.matrix_vertikal = true;
    fixture.matrix_start = model::MatrixStart::UntenRechts;
    auto pieces = split_fixture_slices(fixture, 0, false);
    // 400 LEDs at 102 per universe make three full pieces and one of 94.
    ASSERT_EQ(pieces.size(), 4u);
    for (const UniverseSlice& piece : pieces) {
        EXPECT_EQ(piece.slice.color_order, fixture.color_order);
        EXPECT_EQ(piece.slice.matrix_breite, 20u);
        EXPECT_FALSE(piece.slice.matrix_serpentin);
        EXPECT_TRUE(piece.slice.matrix_vertikal);
        EXPECT_EQ(piece.slice.matrix_start, model::MatrixStart::UntenRechts);
    }
    // These two slices hold separate mapper objects, not one shared between them.
    EXPECT_NE(pieces[0].slice.mapper.get(), pieces[1].slice.mapper.get());
}

TEST(SplitFixtureSlices, LogsOnceForAFixtureThatSpansUniverses) {
    logging::ScopedCapture capture;
    model::LedFixture fixture;
    fixture.name = "Dach";
    fixture.led_count = 200;
    (void)split_fixture_slices(fixture, 0, false);
    fixture.channel_align = true;
    // 1500 channels reach into a third universe and still log a single line; 170 LEDs need 510
    // channels and log none.
    fixture.led_count = 500;
    (void)split_fixture_slices(fixture, 0, true);
    fixture.led_count = 170;
    (void)split_fixture_slices(fixture, 0, true);

    auto lines = capture.find(logging::Level::Info, "exceeds universe");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].target, "lumavant_studio_lib::commands::device_commands");
    EXPECT_EQ(lines[0].message,
              "Fixture 'Dach' (RGB, 200 LEDs, 3 ch/LED) exceeds universe 0 from addr 1 \u2192 split across multiple "
              "universes");
    EXPECT_EQ(lines[1].message,
              "Fixture 'Dach' (RGB, 500 LEDs, 3 ch/LED) exceeds universe 0 from addr 1 \u2192 split across multiple "
              "universes (channel-aligned)");
}

TEST(LayoutBoundingBox, BoxesThePlacedFixturesWithPadding) {
    model::CanvasConfig canvas;
    canvas.polsterung = 2;
    canvas.platzierungen = {{"a", {-5, 3, 0}}, {"b", {10, -4, 90}}, {"c", {0, 0, 450}}};
    struct Case {
        const char* name;
        std::vector<PlacedExtent> extents;
        std::optional<std::array<std::int64_t, 4>> box;  // width, height, offset x, offset y
    };
    // "a" covers x -5 to 25 and y 3 to 4; padding of 2 on every side makes that 34 by 5 with its
    // corner at (-7, 1). Adding the turned "b" stretches y to -4 to 4, so the height becomes 8 + 4
    // = 12. "z" has no placement and is ignored.
    const std::vector<Case> cases = {
        {"nothing given", {}, std::nullopt},
        {"nothing placed", {{"z", 4, 4}}, std::nullopt},
        {"one strip", {{"a", 30, 1}}, std::array<std::int64_t, 4>{34, 5, -7, 1}},
        // b turned by 90 degrees: 8 wide and 6 high becomes 6 wide and 8 high.
        {"a strip and a turned matrix", {{"a", 30, 1}, {"b", 8, 6}, {"z", 100, 100}},
         std::array<std::int64_t, 4>{34, 12, -7, -6}},
        {"450 degrees count as 90", {{"c", 8, 6}}, std::array<std::int64_t, 4>{10, 12, -2, -2}},
    };
    for (const Case& c : cases) {
        auto box = layout_bounding_box(canvas, c.extents);
        // Ends the test when only one side has a box, since the lines below read both.
        ASSERT_EQ(box.has_value(), c.box.has_value()) << c.name;
        if (!box) continue;
        EXPECT_EQ(box->canvas_width, (*c.box)[0]) << c.name;
        EXPECT_EQ(box->canvas_height, (*c.box)[1]) << c.name;
        EXPECT_EQ(box->offset_x, (*c.box)[2]) << c.name;
        EXPECT_EQ(box->offset_y, (*c.box)[3]) << c.name;
    }
}

}  // namespace
}  // namespace lumavant::engine

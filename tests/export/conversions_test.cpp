/*
 * Checks the steps that turn rendered frames into export bytes: colour channels are reordered, LED
 * types are converted to RGB or RGBW, and LED bytes are placed into 512-channel DMX universes.
 * Each step walks the fixtures in order and consumes their bytes from the frame one after the
 * other, so orders and DMX mappings have to be in the same sequence as the fixtures. The cases are
 * small tables of literal bytes, with most attention on data that is too short, out of range or
 * empty.
 */
#include "export/conversions.h"

#include <gtest/gtest.h>

#include "export/export_test_support.h"

namespace lumavant::exports {
namespace {

using testing::fixture;

TEST(ReorderColorChannels, OrdersOfAnyLength) {
    const std::vector<ExportFixture> fixtures = {fixture("a", 1)};
    struct Case {
        std::vector<std::uint8_t> order;
        Frame expected;
    };
    // Each entry names the source channel for its position, and positions past the end of the
    // order keep their own channel, so {2} turns 10, 20, 30 into 30, 20, 30. A longer order widens
    // the LED: entry 5 has no source channel and yields a fourth byte of 0.
    const std::vector<Case> cases = {
        {{}, {10, 20, 30}},
        {{1, 0, 2}, {20, 10, 30}},
        {{2}, {30, 20, 30}},
        {{0, 1, 2, 5}, {10, 20, 30, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<std::vector<std::uint8_t>> orders = {c.order};
        EXPECT_EQ(reorder_color_channels(Frame{10, 20, 30}, fixtures, orders), c.expected) << c.order.size();
        EXPECT_EQ(reordered_bytes_per_led(3, c.order), c.expected.size());
    }
}

TEST(ReorderColorChannels, OnTheWireEveryLedKeepsItsOwnBytes) {
    const std::vector<ExportFixture> fixtures = {fixture("a", 2), fixture("b", 1)};
    struct Case {
        std::vector<std::uint8_t> order;
        Frame first_two;  // the first fixture's LEDs; the second fixture's LED follows unchanged
    };
    // On the wire an LED stays 3 bytes wide, so the fourth entry of {0, 1, 2, 5} is dropped here
    // instead of adding a byte. Were it added, the second fixture's LED would shift. Entries
    // without a source channel, such as 7, still give 0.
    const std::vector<Case> cases = {
        {{}, {10, 20, 30, 11, 21, 31}},
        {{1, 0, 2}, {20, 10, 30, 21, 11, 31}},
        {{2}, {30, 20, 30, 31, 21, 31}},
        {{0, 1, 2, 5}, {10, 20, 30, 11, 21, 31}},
        {{7, 7, 7}, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<std::vector<std::uint8_t>> orders = {c.order, {}};
        Frame expected = c.first_two;
        expected.insert(expected.end(), {40, 50, 60});
        EXPECT_EQ(frames_in_wire_order({Frame{10, 20, 30, 11, 21, 31, 40, 50, 60}}, fixtures, orders), Frames{expected})
            << c.order.size();
    }
}

TEST(ReorderColorChannels, WalksFixturesAndWholeLeds) {
    const std::vector<ExportFixture> fixtures = {fixture("a", 2), fixture("w", 1, 2, model::LedType::RGBW)};
    const std::vector<std::vector<std::uint8_t>> orders = {{2, 1, 0}, {3, 0, 1, 2}};
    // The two RGB LEDs use up bytes 1 to 6 and the RGBW LED takes 7 to 10. Its order {3, 0, 1, 2}
    // puts the last channel first, giving 10, 7, 8, 9.
    EXPECT_EQ(reorder_color_channels(Frame{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, fixtures, orders),
              (Frame{3, 2, 1, 6, 5, 4, 10, 7, 8, 9}));
    // A frame that ends inside an LED loses that LED; fixtures without an order are left out.
    EXPECT_EQ(reorder_color_channels(Frame{1, 2, 3, 4, 5}, fixtures, orders), (Frame{3, 2, 1}));
    const std::vector<std::vector<std::uint8_t>> one = {{}};
    EXPECT_EQ(reorder_color_channels(Frame{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, fixtures, one), (Frame{1, 2, 3, 4, 5, 6}));

    Frames device = frames_in_device_order({Frame{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, Frame(10, 0)}, fixtures, orders);
    EXPECT_EQ(device, (Frames{Frame{3, 2, 1, 6, 5, 4, 10, 7, 8, 9}, Frame(10, 0)}));
    const std::vector<std::vector<std::uint8_t>> natural = {{}, {}};
    EXPECT_EQ(frames_in_device_order({Frame{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, fixtures, natural),
              (Frames{Frame{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}));
}

TEST(WledConversion, EveryLedTypeAsRgbAndRgbw) {
    struct Case {
        model::LedType type;
        Frame rendered;
        Frame rgb;
        Frame rgbw;
    };
    // For RGB output, white is added to each colour and stops at 255: 250 + 10 becomes 255. The
    // two whites of RGBCCT are averaged and rounded down, (255 + 254) / 2 = 254 and (3 + 0) / 2 =
    // 1. For CCT the first byte becomes white, while a second byte of 0 gives 63 red and one of
    // 255 gives 63 blue, even when white is 0.
    const std::vector<Case> cases = {
        {model::LedType::RGB, {1, 2, 3}, {1, 2, 3}, {1, 2, 3, 0}},
        {model::LedType::RGBW, {250, 10, 0, 10}, {255, 20, 10}, {250, 10, 0, 10}},
        {model::LedType::RGBCCT, {0, 0, 0, 255, 254}, {254, 254, 254}, {0, 0, 0, 254}},
        {model::LedType::RGBCCT, {10, 20, 30, 3, 0}, {11, 21, 31}, {10, 20, 30, 1}},
        {model::LedType::CCT, {200, 0}, {255, 200, 200}, {63, 0, 0, 200}},
        {model::LedType::CCT, {0, 255}, {0, 0, 63}, {0, 0, 63, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<ExportFixture> fixtures = {fixture("f", 1, 0, c.type)};
        EXPECT_EQ(frames_to_rgb({c.rendered}, fixtures), Frames{c.rgb}) << model::led_type_name(c.type);
        EXPECT_EQ(frames_to_rgbw({c.rendered}, fixtures), Frames{c.rgbw}) << model::led_type_name(c.type);
    }
    // Mixed fixtures follow each other; a partial LED at the end is dropped.
    const std::vector<ExportFixture> mixed = {fixture("a", 1), fixture("c", 2, 1, model::LedType::CCT)};
    // The RGB LED takes 3 bytes and the first CCT LED takes 200 and 0. The second CCT LED has only
    // the 9 left, one byte of the two it needs.
    EXPECT_EQ(frames_to_rgbw({Frame{1, 2, 3, 200, 0, 9}}, mixed), (Frames{Frame{1, 2, 3, 0, 63, 0, 0, 200}}));
}

// The arguments follow the order in which a DMX patch is read, which differs from the member order
// of FixtureDmxMapping; bytes is the size of one LED.
FixtureDmxMapping mapping(std::uint16_t universe, std::uint16_t address, std::uint64_t leds, bool align,
                          std::size_t bytes = 3) {
    return FixtureDmxMapping{leds, bytes, universe, address, align};
}

TEST(DmxUniverses, LedsMoveToTheNextUniverseUnlessChannelAligned) {
    Frame rgb{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Address 511 is channel index 510, which leaves two channels in the universe. An RGB LED
    // needs three, so the run starts at index 512, and 510 and 511 stay 0.
    const std::vector<FixtureDmxMapping> whole = {mapping(1, 511, 3, false)};
    UniverseFrames moved = frames_to_dmx_universes({rgb}, whole);
    EXPECT_EQ(moved.base_universe, 1);
    ASSERT_EQ(moved.universe_count, 2u);
    ASSERT_EQ(moved.frames[0].size(), 1024u);
    EXPECT_EQ(moved.frames[0][510], 0);
    EXPECT_EQ(Frame(moved.frames[0].begin() + 512, moved.frames[0].begin() + 521), rgb);

    const std::vector<FixtureDmxMapping> aligned = {mapping(1, 511, 3, true)};
    UniverseFrames split = frames_to_dmx_universes({rgb}, aligned);
    ASSERT_EQ(split.universe_count, 2u);
    EXPECT_EQ(Frame(split.frames[0].begin() + 510, split.frames[0].begin() + 519), rgb);
    // With alignment on, the channels simply run on: the first LED has indices 510 and 511 in the
    // first universe and 512 in the second.
    EXPECT_EQ(place_dmx_channels(aligned).led_channels[0], (std::vector<std::uint64_t>{510, 513, 516}));
}

TEST(DmxUniverses, TheLowestUniverseIsTheBase) {
    // The base is the lowest universe named by a mapping, here 3, even though the LED mapped there
    // moves on to universe 4. The first 512 bytes therefore stay 0, and universe 5 begins at (5 -
    // 3) × 512 = 1024.
    const std::vector<FixtureDmxMapping> layouts = {mapping(5, 1, 1, false), mapping(3, 0, 1, false)};
    UniverseFrames universes = frames_to_dmx_universes({Frame{1, 2, 3, 4, 5, 6}}, layouts);
    EXPECT_EQ(universes.base_universe, 3);
    ASSERT_EQ(universes.universe_count, 3u);
    Frame expected(3 * 512, 0);
    expected[1024] = 1, expected[1025] = 2, expected[1026] = 3;  // universe 5
    expected[512] = 4, expected[513] = 5, expected[514] = 6;     // address 0: universe 4 from its start
    EXPECT_EQ(universes.frames[0], expected);

    // Without layouts there is still one universe of zeros, so a frame has at least 512 bytes.
    EXPECT_EQ(place_dmx_channels({}).universe_count, 1u);
    EXPECT_EQ(frames_to_dmx_universes({Frame{}}, {}).frames[0], Frame(512, 0));
    // A fixture whose bytes the frame does not hold in full is skipped; the one before is copied.
    // Start addresses that are no DMX address begin at the next universe, as on the wire.
    EXPECT_EQ(led_first_channels(mapping(2, 600, 2, false), 1), (std::vector<std::uint64_t>{1024, 1027}));
    EXPECT_EQ(led_first_channels(mapping(2, 0, 1, false), 2), (std::vector<std::uint64_t>{512}));
    // The first fixture takes 3 of the 7 bytes. The second needs 6 and finds 4, so not even its
    // first LED is copied.
    const std::vector<FixtureDmxMapping> two = {mapping(0, 1, 1, false), mapping(0, 7, 2, false)};
    Frame partial = frames_to_dmx_universes({Frame{1, 2, 3, 4, 5, 6, 7}}, two).frames[0];
    EXPECT_EQ(Frame(partial.begin(), partial.begin() + 12), (Frame{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DmxUniverses, EveryUniverseAnLedReachesIsOccupied) {
    struct Case {
        std::vector<FixtureDmxMapping> layouts;
        std::vector<std::size_t> occupied;
    };
    // The expected numbers are indices from the base, not universe numbers: universes 3 and 5 give
    // 0 and 2. 170 RGB LEDs fill 510 channels, so LED 170 either straddles the border or moves
    // over it whole.
    const std::vector<Case> cases = {
        {{mapping(0, 1, 171, true)}, {0, 1}},   // LED 170's blue alone in universe 1
        {{mapping(0, 1, 171, false)}, {0, 1}},  // LED 170 starts universe 1
        {{mapping(0, 1, 170, false)}, {0}},
        {{mapping(3, 1, 1, false), mapping(5, 1, 1, false)}, {0, 2}},  // universe 4 holds nothing
        {{mapping(0, 1, 0, false)}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(occupied_universes(place_dmx_channels(c.layouts), c.layouts), c.occupied) << c.layouts.size();
    }
}

}  // namespace
}  // namespace lumavant::exports

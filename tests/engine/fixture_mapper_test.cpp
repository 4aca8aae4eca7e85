/*
 * Follows pixels on their way to output bytes. A channel mapper turns one linear pixel into the
 * bytes of its LED type, applying alpha and, except for the CCT temperature, the gamma table;
 * apply_color_order then rearranges the bytes of each LED. map_fixtures_to_channels places slices
 * of LEDs in a 512-channel universe, and collect_udp_stream packs them end to end without that
 * limit. Many expected bytes come from gamma_byte or gamma_table, so the gamma tests come first
 * and the later ones build on them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/fixture_mapper.h"

namespace lumavant::engine {
namespace {

using model::LedType;
using model::LinRgba;
using Bytes = std::vector<std::uint8_t>;

LinRgba px(float r, float g, float b, float a = 1.0f, float w = 0.0f, float ct = 0.5f) {
    return LinRgba{r, g, b, a, w, ct};
}

Bytes map(LedType type, const LinRgba& pixel, std::uint16_t kelvin = 4000) {
    return create_channel_mapper(type, kelvin)->map_pixel_to_vec(pixel);
}

std::uint8_t gamma_at(std::size_t i) { return gamma_table()[i]; }

TEST(Gamma, TableAndClamping) {
    EXPECT_EQ(gamma_at(0), 0);
    EXPECT_EQ(gamma_at(128), 56);
    EXPECT_EQ(gamma_at(255), 255);
    // Neighbours may be equal, but the table must never fall, or a brighter pixel could give a
    // darker byte.
    for (std::size_t i = 1; i < 256; ++i) EXPECT_LE(gamma_at(i - 1), gamma_at(i)) << i;

    struct Case {
        float x;
        std::uint8_t expected;
    };
    // 0.5 × 255 = 127.5 rounds away from zero to 128, and entry 128 is 56. NaN counts as 0, and
    // infinity clamps to 1.
    for (Case c : {Case{-1.0f, 0}, Case{0.0f, 0}, Case{0.5f, 56}, Case{1.0f, 255}, Case{7.0f, 255},
                   Case{std::numeric_limits<float>::quiet_NaN(), 0},
                   Case{std::numeric_limits<float>::infinity(), 255}}) {
        EXPECT_EQ(gamma_byte(c.x), c.expected) << c.x;
    }
}

// Every float rounds as clamp(x, 0, 1) × 255 in single precision, halves away from zero: the
// values whose product lies just below, at and just above each k + 0.5, and the odd ones.
TEST(Gamma, RoundingOfTheNeighboursOfEveryHalf) {
    // Reference rounding that looks at the fraction instead of adding 0.5, because that sum can
    // itself round up to the next integer. For x = 0.5: t = 127.5, whole = 127, the fraction is
    // 0.5, so the level is 128.
    auto level = [](float x) {
        float t = x > 0.0f ? x : 0.0f;  // NaN gives 0
        t = (t < 1.0f ? t : 1.0f) * 255.0f;
        int whole = static_cast<int>(t);
        return static_cast<std::uint8_t>(t - static_cast<float>(whole) >= 0.5f ? whole + 1 : whole);
    };
    std::vector<float> xs;
    // For each half, starts eight floats below the computed quotient and takes 16 in a row. The
    // division and the later product both round, so the value where the level changes may lie a
    // few steps from x.
    for (int k = 0; k < 255; ++k) {
        float x = (static_cast<float>(k) + 0.5f) / 255.0f;
        for (int step = 0; step < 8; ++step) x = std::nextafter(x, 0.0f);
        for (int step = 0; step < 16; ++step, x = std::nextafter(x, 1.0f)) xs.push_back(x);
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (float x : {0.0f, -0.0f, 1.0f, std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f), -1e-30f, 2.5f, inf,
                    -inf, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                    std::nextafter(std::numeric_limits<float>::min(), 0.0f), -std::numeric_limits<float>::denorm_min(),
                    std::numeric_limits<float>::max(), 0.5f / 255.0f, std::nextafter(0.5f / 255.0f, 0.0f)}) {
        xs.push_back(x);
    }
    xs.push_back(0x1.0101p-9f);  // 0.49999997 × 255: t + 0.5 would round it up
    auto cct = create_channel_mapper(LedType::CCT, 4000);
    for (float x : xs) {
        ASSERT_EQ(gamma_byte(x), gamma_at(level(x))) << std::hexfloat << x;
        // The temperature channel is the level itself, without gamma.
        if (std::fabs(x - 0.5f) > 0.01f) {
            ASSERT_EQ(cct->map_pixel_to_vec(px(0, 0, 0, 1, 1, x))[1], level(x)) << std::hexfloat << x;
        }
    }

    // The mappers give each channel times alpha the same byte, lane by lane.
    auto rgb = create_channel_mapper(LedType::RGB, 4000);
    auto rgbw = create_channel_mapper(LedType::RGBW, 4000);
    // Four consecutive values fill red, green, blue and white, so each value lands in different
    // channels over the run. Writing i + 3 < size also keeps the bound from wrapping, as size - 3
    // could on a short list.
    for (std::size_t i = 0; i + 3 < xs.size(); ++i) {
        for (float a : {1.0f, 0.5f, xs[i + 3], -1.0f}) {
            LinRgba p = px(xs[i], xs[i + 1], xs[i + 2], a, xs[i + 3]);
            // The product is formed before clamping, and the order shows: 2.5 × 0.5 = 1.25 gives
            // 255, while clamping 2.5 to 1 first would give 56. Likewise -inf × -1 gives full
            // level, not 0.
            Bytes channels{gamma_byte(p.r * a), gamma_byte(p.g * a), gamma_byte(p.b * a)};
            ASSERT_EQ(rgb->map_pixel_to_vec(p), channels) << i;
            channels.push_back(gamma_byte(p.w * a));
            ASSERT_EQ(rgbw->map_pixel_to_vec(p), channels) << i;
        }
    }
}

TEST(Mapper, ChannelCountsAndNames) {
    struct Case {
        LedType type;
        std::size_t count;
        std::string_view last_name;
    };
    for (Case c : {Case{LedType::RGB, 3, "Blue"}, Case{LedType::RGBW, 4, "White"},
                   Case{LedType::RGBCCT, 5, "Cold White"}, Case{LedType::CCT, 2, "Color Temperature"}}) {
        auto mapper = create_channel_mapper(c.type, 4000);
        EXPECT_EQ(mapper->channel_count(), c.count);
        // ASSERT, because back() on an empty list below would be undefined.
        ASSERT_EQ(mapper->channel_names().size(), c.count);
        EXPECT_EQ(mapper->channel_names().back(), c.last_name);
        EXPECT_EQ(mapper->map_pixel_to_vec(px(1, 1, 1)).size(), c.count);
    }
    EXPECT_EQ(create_channel_mapper(LedType::CCT, 4000)->channel_names().front(), "Brightness");
}

TEST(Mapper, RgbAndRgbwApplyAlphaAndGamma) {
    EXPECT_EQ(map(LedType::RGB, px(1, 0.5f, 0)), (Bytes{255, 56, 0}));
    // Alpha scales the linear value before gamma: 1 × 0.5 gives 56, not half of 255, and 0.5 × 0.5
    // × 255 = 63.75 rounds to table entry 64.
    EXPECT_EQ(map(LedType::RGB, px(1, 0.5f, 0, 0.5f)), (Bytes{56, gamma_at(64), 0}));
    EXPECT_EQ(map(LedType::RGB, px(2, -1, std::nanf(""))), (Bytes{255, 0, 0}));
    EXPECT_EQ(map(LedType::RGBW, px(0, 0, 0, 1, 0.5f)), (Bytes{0, 0, 0, 56}));
    EXPECT_EQ(map(LedType::RGBW, px(0, 0, 0, 0, 1)), (Bytes{0, 0, 0, 0}));
}

TEST(Mapper, RgbcctWhiteMix) {
    struct Case {
        const char* name;
        float ct;
        std::uint16_t kelvin;
        float mix;  // share of the white on the cold channel
    };
    // A ct near 0.5 counts as unset, and the fixture's kelvin then sets the cold share, linear
    // from 2700 K (0) to 6500 K (1). 4000 K gives 1300 / 3800, about 0.34. Any other ct is clamped
    // to 0..1 and used as the share itself.
    for (Case c : {Case{"neutral, warm fixture", 0.5f, 2700, 0.0f}, Case{"neutral, cold fixture", 0.5f, 6500, 1.0f},
                   Case{"neutral, 4000 K", 0.5f, 4000, (4000.0f - 2700.0f) / 3800.0f},
                   Case{"effect's temperature wins", 0.9f, 2700, 0.9f},
                   Case{"0.505 counts as unset", 0.505f, 2700, 0.0f},
                   Case{"below 2700 K clamps", 0.5f, 1000, 0.0f}, Case{"above 6500 K clamps", 0.5f, 9000, 1.0f},
                   Case{"effect's temperature clamps", -3.0f, 6500, 0.0f}}) {
        Bytes got = map(LedType::RGBCCT, px(1, 0, 0, 1, 1, c.ct), c.kelvin);
        // Warm and cold pass through gamma separately after the split, so the two bytes need not
        // add up to 255.
        EXPECT_EQ(got, (Bytes{255, 0, 0, gamma_byte((1.0f - c.mix) * 1.0f * 1.0f), gamma_byte(c.mix * 1.0f * 1.0f)}))
            << c.name;
    }
    EXPECT_EQ(map(LedType::RGBCCT, px(0, 0, 0, 1, 1), 2700), (Bytes{0, 0, 0, 255, 0}));
    EXPECT_EQ(map(LedType::RGBCCT, px(0, 0, 0, 1, 1), 6500), (Bytes{0, 0, 0, 0, 255}));
    EXPECT_EQ(map(LedType::RGBCCT, px(0, 0, 0, 0.5f, 1), 2700), (Bytes{0, 0, 0, 56, 0}));
}

TEST(Mapper, CctBrightnessAndTemperature) {
    struct Case {
        const char* name;
        LinRgba pixel;
        Bytes expected;
    };
    // Brightness is the white channel when there is white, otherwise the luminance 0.2126 r +
    // 0.7152 g + 0.0722 b. Without a ct from the effect, the balance of red and blue sets the
    // temperature: only red gives 0, only blue 255, equal amounts 128, and so does a pixel with
    // neither. A given ct is scaled without gamma: 0.2 × 255 = 51.
    for (const Case& c : {
             Case{"pure red", px(1, 0, 0), Bytes{gamma_byte(0.2126f), 0}},
             Case{"pure blue", px(0, 0, 1), Bytes{gamma_byte(0.0722f), 255}},
             Case{"black", px(0, 0, 0), Bytes{0, 128}},
             Case{"green has no blue share", px(0, 1, 0), Bytes{gamma_byte(0.7152f), 128}},
             Case{"white channel gives brightness", px(1, 1, 1, 1, 0.5f), Bytes{56, 128}},
             Case{"effect's temperature, linear", px(0, 0, 0, 1, 1, 0.2f), Bytes{255, 51}},
             Case{"temperature clamps", px(0, 0, 0, 1, 1, 1.7f), Bytes{255, 255}},
             Case{"even red and blue", px(1, 0, 1), Bytes{gamma_byte(0.2126f + 0.0722f), 128}},
         }) {
        EXPECT_EQ(map(LedType::CCT, c.pixel), c.expected) << c.name;
    }
}

TEST(ColorOrder, ChunksPadsAndCuts) {
    struct Case {
        const char* name;
        Bytes mapped;
        Bytes order;
        Bytes expected;
    };
    // The mapped bytes are split into chunks as long as the order, and each order entry picks a
    // byte from its chunk, or 0 past the chunk's end. RGBCCT by {2, 1, 0}: {1, 2, 3} gives 3, 2,
    // 1; {4, 5} gives 0, 5, 4; the sixth byte, 4, is cut.
    for (const Case& c : {
             Case{"empty order keeps", {1, 2, 3}, {}, {1, 2, 3}},
             Case{"swap red and green", {1, 2, 3}, {1, 0, 2}, {2, 1, 3}},
             Case{"reverse", {1, 2, 3}, {2, 1, 0}, {3, 2, 1}},
             Case{"longer order pads", {1, 2, 3}, {0, 1, 2, 3}, {1, 2, 3, 0}},
             Case{"index past the chunk gives 0", {1, 2, 3}, {0, 9, 2}, {1, 0, 3}},
             Case{"two chunks of two", {1, 2, 3, 4}, {1, 0}, {2, 1, 4, 3}},
             Case{"RGBCCT by three is cut to five", {1, 2, 3, 4, 5}, {2, 1, 0}, {3, 2, 1, 0, 5}},
             Case{"RGBW by three is cut to five", {1, 2, 3, 4}, {0, 1, 2}, {1, 2, 3, 4, 0}},
             Case{"seven entries are cut to five", {1, 2, 3}, {0, 1, 2, 0, 1, 2, 0}, {1, 2, 3, 1, 2}},
         }) {
        std::array<std::uint8_t, kMaxLedBytes> out{};
        std::size_t n = apply_color_order(c.mapped, c.order, out);
        // Only the first n bytes belong to the result; the rest of out is still zero from its
        // initialisation.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), c.expected) << c.name;
    }
}

// start is a 1-based channel, so the slice's first byte lands at index start - 1. skip counts
// bytes, not LEDs, dropped from the front of the slice.
FixtureSlice slice(LedType type, std::size_t first, std::size_t count, std::uint16_t start, std::size_t skip = 0,
                   bool reverse = false, Bytes order = {}) {
    FixtureSlice s;
    s.color_order = std::move(order);
    s.fixture_id = std::string(1, 'f');
    s.mapper = create_channel_mapper(type, 4000);
    s.first_led = first;
    s.led_count = count;
    s.skip_channels = skip;
    s.start_channel = start;
    s.reverse = reverse;
    return s;
}

// Pixel i is red at (200 + i) / 255, so its red byte is red_of(i), distinct for every i below 56.
std::vector<LinRgba> numbered(std::size_t n) {
    std::vector<LinRgba> pixels(n);
    for (std::size_t i = 0; i < n; ++i) pixels[i] = px(static_cast<float>(200 + i) / 255.0f, 0, 0);
    return pixels;
}

// Holds because (200 + i) / 255 × 255 rounds back to 200 + i. Past i = 55 the index would leave
// the 256-entry table.
std::uint8_t red_of(std::size_t i) { return gamma_at(200 + i); }

using Universe = std::array<std::uint8_t, kUniverseChannels>;

// Starts from a zeroed universe, so a byte no slice wrote reads as 0.
Universe universe_of(std::span<const FixtureSlice> slices, std::span<const LinRgba> pixels) {
    Universe u{};
    map_fixtures_to_channels(slices, pixels, u);
    return u;
}

// Moves the slice in, where an initializer list would have to copy it.
std::vector<FixtureSlice> one(FixtureSlice s) {
    std::vector<FixtureSlice> v;
    v.push_back(std::move(s));
    return v;
}

TEST(MapFixtures, SliceAtChannel511DropsWhatPasses512) {
    auto pixels = std::vector<LinRgba>(4, px(1, 0.5f, 1));
    // Channel 511 is index 510, leaving room for the red and green of LED 0. Its blue and the
    // other three LEDs are dropped and must not wrap round to the start.
    Universe u = universe_of(one(slice(LedType::RGB, 0, 4, 511)), pixels);
    EXPECT_EQ(u[510], 255);
    EXPECT_EQ(u[511], 56);
    EXPECT_EQ(std::count(u.begin(), u.begin() + 510, 0), 510);
}

TEST(MapFixtures, SkipChannelsDropsLeadingBytesOfTheFirstLed) {
    auto pixels = std::vector<LinRgba>{px(0.1f, 0.2f, 1), px(1, 1, 1)};
    Universe u = universe_of(one(slice(LedType::RGB, 0, 2, 5, 2)), pixels);
    EXPECT_EQ(u[3], 0);
    // The skipped red and green leave no gap: the blue moves up to channel 5, index 4, and LED 1
    // follows directly.
    EXPECT_EQ(u[4], 255);  // the blue of LED 0 at the start channel
    EXPECT_EQ((Bytes{u[5], u[6], u[7]}), (Bytes{255, 255, 255}));
    EXPECT_EQ(u[8], 0);

    // Skipping as many bytes as the LED has writes nothing for it.
    Universe all = universe_of(one(slice(LedType::RGB, 0, 2, 1, 3)), pixels);
    // With all three bytes skipped, LED 1 takes the start channel.
    EXPECT_EQ((Bytes{all[0], all[1], all[2], all[3]}), (Bytes{255, 255, 255, 0}));
}

TEST(MapFixtures, ReverseTakesPixelsFromTheEnd) {
    auto pixels = numbered(13);
    Universe u = universe_of(one(slice(LedType::RGB, 10, 3, 1, 0, true)), pixels);
    EXPECT_EQ((Bytes{u[0], u[3], u[6]}), (Bytes{red_of(12), red_of(11), red_of(10)}));

    // The slice wants pixels 10 to 12 but the buffer ends at 11. The range is cut first and then
    // reversed, so the output starts with pixel 11 and the empty place comes last.
    auto fewer = numbered(12);
    Universe cut = universe_of(one(slice(LedType::RGB, 10, 3, 1, 0, true)), fewer);
    EXPECT_EQ((Bytes{cut[0], cut[3], cut[6]}), (Bytes{red_of(11), red_of(10), 0}));
}

TEST(MapFixtures, RangesAreClampedToThePixelBuffer) {
    auto pixels = numbered(5);
    std::vector<FixtureSlice> slices;
    slices.push_back(slice(LedType::RGB, 5, 3, 1));  // starts at the end: nothing
    // Adding first_led to this count would wrap round to 2, so the clamp must not rely on that
    // sum. Pixels 3 and 4 are what remains.
    slices.push_back(slice(LedType::RGB, 3, std::numeric_limits<std::size_t>::max(), 100));
    Universe u = universe_of(slices, pixels);
    EXPECT_EQ(u[99], red_of(3));
    EXPECT_EQ(u[102], red_of(4));
    // The two red bytes are the only ones lit: 512 - 2 = 510 zeros.
    EXPECT_EQ(std::count(u.begin(), u.end(), 0), 510);
}

TEST(MapFixtures, StartChannelZeroCountsAsOneAndLaterSlicesWin) {
    auto pixels = std::vector<LinRgba>{px(1, 0, 0), px(0, 1, 0)};
    std::vector<FixtureSlice> slices;
    slices.push_back(slice(LedType::RGB, 0, 1, 0));
    slices.push_back(slice(LedType::RGB, 1, 1, 2));
    Universe u = universe_of(slices, pixels);
    // The first slice writes 255, 0, 0 from index 0, the second 0, 255, 0 from index 1. They
    // overlap at indices 1 and 2, where the second slice's red 0 and green 255 remain.
    EXPECT_EQ((Bytes{u[0], u[1], u[2], u[3]}), (Bytes{255, 0, 255, 0}));
}

TEST(MapFixtures, ColorOrderPerLed) {
    auto pixels = std::vector<LinRgba>(2, px(1, 0.5f, 0));
    // The order restarts for each LED, so both come out as blue, green, red; reversing the slice
    // as a whole is the job of the reverse flag.
    Universe u = universe_of(one(slice(LedType::RGB, 0, 2, 1, 0, false, {2, 1, 0})), pixels);
    EXPECT_EQ((Bytes{u[0], u[1], u[2], u[3], u[4], u[5]}), (Bytes{0, 56, 255, 0, 56, 255}));
}

TEST(UdpStream, AllSlicesWithoutChannelLimit) {
    auto pixels = std::vector<LinRgba>(200, px(1, 1, 1));
    pixels[199] = px(0, 0, 1);
    std::vector<FixtureSlice> slices;
    slices.push_back(slice(LedType::RGB, 0, 199, 400));  // the start channel plays no part
    // Only pixel 199 is left of the five LEDs asked for, and skipping two bytes leaves just its
    // blue.
    slices.push_back(slice(LedType::RGB, 199, 5, 1, 2));
    Bytes stream;
    collect_udp_stream(slices, pixels, stream);
    // 199 × 3 + 1 = 598 bytes, beyond the 512 of a universe, with no gap for start channel 400.
    ASSERT_EQ(stream.size(), 199u * 3 + 1);
    EXPECT_EQ(stream.back(), 255);
    EXPECT_EQ(stream[199 * 3 - 1], 255);

    // Passes the filled vector again: the call must replace the old contents, not append to them.
    collect_udp_stream({}, pixels, stream);
    EXPECT_TRUE(stream.empty());
}

}  // namespace
}  // namespace lumavant::engine

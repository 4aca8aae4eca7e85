// The run form of the mapping (a span of pixels at once) against the single-LED form: same bytes for
// every LED type, colour order and fixture layout, in a universe and in a TPM2.net stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/fixture_mapper.h"

namespace lumavant::engine {
namespace {

using model::LedType;
using model::LinRgba;
using Bytes = std::vector<std::uint8_t>;

constexpr LedType kTypes[] = {LedType::RGB, LedType::RGBW, LedType::RGBCCT, LedType::CCT};

// Pixels that walk through ordinary values and the awkward ones (out of range, NaN, set and unset
// temperatures, white, alpha).
std::vector<LinRgba> varied_pixels(std::size_t n) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float specials[] = {0.0f, 1.0f, -0.25f, 1.75f, nan, 0.5f, 0.505f, 0.49f, 0.002f, 0.998f};
    std::vector<LinRgba> pixels(n);
    std::uint32_t state = 12345;
    auto next = [&] {
        // Unsigned arithmetic wraps modulo 2^32 and the start value is fixed, so each run gets the
        // same pixels and a failure can be repeated. The upper 24 bits fit a float exactly, which
        // keeps results at or above 0 and below 1.
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    };
    for (std::size_t i = 0; i < n; ++i) {
        LinRgba& p = pixels[i];
        // Brace initialisation evaluates left to right, so the draws happen in a fixed order. A, w
        // and ct use one draw when they get their fixed value, otherwise two.
        p = LinRgba{next(), next(), next(), next() < 0.7f ? 1.0f : next(), next() < 0.5f ? 0.0f : next(),
                    next() < 0.5f ? 0.5f : next()};
        // The strides 7, 11, 13 and 17 share no factor, so special values occur alone and
        // together. For example, i = 31 gives 31 % 7 = 3 and entry 4, NaN, in red.
        if (i % 7 == 3) p.r = specials[(i / 7) % std::size(specials)];
        if (i % 11 == 5) p.ct = specials[(i / 11) % std::size(specials)];
        if (i % 13 == 6) p.w = specials[(i / 13) % std::size(specials)];
        if (i % 17 == 8) p.a = specials[(i / 17) % std::size(specials)];
    }
    return pixels;
}

// The mapping of one slice LED by LED, as the single-LED operations spell it out.
void reference_slice(const FixtureSlice& slice, std::span<const LinRgba> pixels, Bytes& out,
                     std::size_t position, std::size_t limit) {
    std::size_t first = slice.first_led;
    if (first >= pixels.size()) return;
    // Clamped by subtraction, since first + led_count can wrap. With 600 pixels, first 500 and the
    // largest count, min gives 100 and end is 600.
    std::size_t end = first + std::min(slice.led_count, pixels.size() - first);
    for (std::size_t j = 0; first + j < end; ++j) {
        // Reverse runs back from the clamped end, so with pixels short it begins at the last one
        // that exists.
        const LinRgba& pixel = pixels[slice.reverse ? end - 1 - j : first + j];
        std::array<std::uint8_t, kMaxLedBytes> mapped{};
        std::size_t n = slice.mapper->map_pixel(pixel, mapped);
        std::array<std::uint8_t, kMaxLedBytes> ordered{};
        std::size_t m = apply_color_order(std::span<const std::uint8_t>(mapped.data(), n), slice.color_order, ordered);
        // The skip applies to the first LED sent, which in reverse is the last pixel of the range.
        // It is clamped to m, so a skip of 5 on a 3-byte LED drops that LED and nothing of the
        // next.
        for (std::size_t k = j == 0 ? std::min(slice.skip_channels, m) : 0; k < m; ++k) {
            // Checked per byte, because a universe may end inside an LED: from channel 511, a
            // 3-byte LED writes two bytes.
            if (position >= limit) return;
            if (position >= out.size()) out.resize(position + 1);
            out[position++] = ordered[k];
        }
        if (position >= limit) return;
    }
}

Bytes reference_universe(std::span<const FixtureSlice> slices, std::span<const LinRgba> pixels) {
    Bytes universe(kUniverseChannels, 0);
    for (const FixtureSlice& slice : slices) {
        // Channels count from 1 and the buffer from 0; start channel 0 is treated like 1.
        reference_slice(slice, pixels, universe, slice.start_channel == 0 ? 0 : slice.start_channel - 1u,
                        kUniverseChannels);
    }
    return universe;
}

Bytes reference_stream(std::span<const FixtureSlice> slices, std::span<const LinRgba> pixels) {
    Bytes stream;
    for (const FixtureSlice& slice : slices) {
        // Each slice continues where the stream ends, so start_channel has no part here and no
        // limit cuts an LED.
        reference_slice(slice, pixels, stream, stream.size(), std::numeric_limits<std::size_t>::max());
    }
    return stream;
}

TEST(LedRuns, GammaConstantIsTheFormula) {
    for (int i = 0; i < 256; ++i) {
        float v = std::pow(static_cast<float>(i) / 255.0f, 2.2f) * 255.0f;
        int whole = static_cast<int>(v);
        // Rounds half up by hand. For i = 128, v is about 55.98, whole is 55 and the result 56.
        int rounded = v - static_cast<float>(whole) >= 0.5f ? whole + 1 : whole;
        EXPECT_EQ(gamma_table()[static_cast<std::size_t>(i)], std::clamp(rounded, 0, 255)) << i;
    }
}

TEST(LedRuns, RunOfPixelsGivesTheBytesOfEachPixel) {
    auto pixels = varied_pixels(997);
    for (LedType type : kTypes) {
        for (std::uint16_t kelvin : {std::uint16_t{1000}, std::uint16_t{2700}, std::uint16_t{4000},
                                     std::uint16_t{6500}, std::uint16_t{9000}}) {
            auto mapper = create_channel_mapper(type, kelvin);
            std::size_t n = mapper->channel_count();
            // The 0xAA fill makes a byte that map_pixels leaves alone stand out.
            Bytes run(pixels.size() * n, 0xAA);
            mapper->map_pixels(pixels, run);
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                Bytes one = mapper->map_pixel_to_vec(pixels[i]);
                ASSERT_EQ(Bytes(run.begin() + static_cast<std::ptrdiff_t>(i * n),
                                run.begin() + static_cast<std::ptrdiff_t>((i + 1) * n)),
                          one)
                    << "type " << static_cast<int>(type) << " kelvin " << kelvin << " pixel " << i;
            }
        }
    }
}

TEST(LedRuns, LayoutIsTheColourOrderOfEveryByte) {
    const Bytes orders[] = {{}, {0, 1, 2}, {2, 1, 0}, {1, 0}, {0}, {3, 2, 1, 0}, {4, 3, 2, 1, 0}, {0, 9, 2},
                            {0, 1, 2, 3, 4, 5}, {0, 1, 2, 0, 1, 2, 0}};
    for (std::size_t mapped = 2; mapped <= kMaxLedBytes; ++mapped) {
        Bytes bytes;
        // Values start at 10, so a copied byte is not 0 and cannot be taken for a zero byte.
        for (std::size_t i = 0; i < mapped; ++i) bytes.push_back(static_cast<std::uint8_t>(10 + i));
        for (const Bytes& order : orders) {
            std::array<std::uint8_t, kMaxLedBytes> expected{};
            std::size_t n = apply_color_order(bytes, order, expected);
            LedLayout layout = led_layout(mapped, order);
            ASSERT_EQ(layout.bytes, n);
            for (std::size_t k = 0; k < n; ++k) {
                // The layout names, for each byte sent, the mapped byte it is copied from;
                // kZeroByte stands for a byte sent as 0.
                std::uint8_t from = layout.source[k];
                EXPECT_EQ(from == LedLayout::kZeroByte ? 0 : bytes[from], expected[k]);
            }
        }
    }
}

struct Layout {
    const char* name;
    std::size_t first_led;
    std::size_t led_count;
    std::uint16_t start_channel;
    std::size_t skip = 0;
    bool reverse = false;
};

// Chosen for a buffer of 600 pixels. With 3-byte LEDs, 170 fill channels 1 to 510 and the next LED
// has room for two bytes, so the following universe starts at LED 170 and skips 2. The range from
// 590 with 50 LEDs has 10 to draw, and first LED 600 has none.
constexpr Layout kLayouts[] = {
    {"whole universe", 0, 170, 1},
    {"reverse", 0, 170, 1, 0, true},
    {"one LED", 40, 1, 1},
    {"one LED reversed and skipped", 40, 1, 9, 1, true},
    {"start channel 0", 3, 20, 0},
    {"channel-aligned after a gap", 17, 127, 4},
    {"odd start", 5, 60, 7},
    {"cut at the universe end", 0, 300, 1},
    {"cut at the universe end, reversed", 100, 300, 1, 0, true},
    {"starts at 511", 0, 4, 511},
    {"starts at 512", 0, 4, 512},
    {"starts past the universe", 0, 4, 513},
    {"split: rest of an LED from the last universe", 170, 171, 1, 1},
    {"split: two bytes of an LED carried over", 170, 171, 1, 2},
    {"split, reversed", 170, 171, 1, 2, true},
    {"skip the whole first LED", 10, 30, 1, 5},
    {"range past the pixels", 590, 50, 1},
    {"first LED past the pixels", 600, 5, 1},
    {"empty range", 20, 0, 1},
    {"count clamped", 500, std::numeric_limits<std::size_t>::max(), 200, 0, true},
};

FixtureSlice make_slice(LedType type, const Layout& layout, const Bytes& order, std::uint16_t kelvin = 4000) {
    FixtureSlice s;
    s.color_order = order;
    s.fixture_id = layout.name;
    s.mapper = create_channel_mapper(type, kelvin);
    s.first_led = layout.first_led;
    s.led_count = layout.led_count;
    s.skip_channels = layout.skip;
    s.start_channel = layout.start_channel;
    s.reverse = layout.reverse;
    return s;
}

const Bytes kOrders[] = {{},           {0, 1, 2},       {1, 0, 2},       {2, 1, 0},       {2, 0, 1},
                         {0, 1, 2, 3}, {3, 2, 1, 0},    {1, 0},          {0},             {4, 3, 2, 1, 0},
                         {0, 9, 2},    {1, 2, 3, 4, 0}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 0, 1, 2, 0}};

// Calls check(slices, what) with one slice of every LED type, colour order and layout.
template <class Check>
void for_every_slice(Check&& check) {
    for (LedType type : kTypes) {
        for (const Bytes& order : kOrders) {
            for (const Layout& layout : kLayouts) {
                std::vector<FixtureSlice> slices;
                slices.push_back(make_slice(type, layout, order));
                check(slices, std::string(layout.name) + ", type " + std::to_string(static_cast<int>(type)) +
                                  ", order of " + std::to_string(order.size()));
                // A fatal assertion inside check returns from check alone, so the loops have to
                // look for the failure to stop there.
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(LedRuns, EveryTypeOrderAndLayoutMatchesTheSingleLedForm) {
    auto pixels = varied_pixels(600);
    for_every_slice([&](const std::vector<FixtureSlice>& slices, const std::string& what) {
        std::array<std::uint8_t, kUniverseChannels> universe{};
        map_fixtures_to_channels(slices, pixels, universe);
        ASSERT_EQ(Bytes(universe.begin(), universe.end()), reference_universe(slices, pixels)) << what;

        Bytes stream{9, 9, 9};  // replaced, not appended to
        collect_udp_stream(slices, pixels, stream);
        ASSERT_EQ(stream, reference_stream(slices, pixels)) << what;
    });
}

// map_universe writes all 512 bytes itself; a plan of another list of slices is not used.
Bytes whole_universe(std::span<const FixtureSlice> slices, const SlicesPlan& plan, std::span<const LinRgba> pixels) {
    std::array<std::uint8_t, kUniverseChannels> universe;
    // Channels between slices must be cleared by map_universe; one left alone would keep 0xAA
    // where the reference has 0.
    universe.fill(0xAA);
    map_universe(slices, plan, pixels, universe);
    return Bytes(universe.begin(), universe.end());
}

TEST(LedRuns, PlannedSlicesGiveTheSameBytes) {
    auto pixels = varied_pixels(600);
    for_every_slice([&](const std::vector<FixtureSlice>& slices, const std::string& what) {
        SlicesPlan plan = plan_slices(slices);
        Bytes expected = reference_universe(slices, pixels);
        ASSERT_EQ(whole_universe(slices, plan, pixels), expected) << what;
        // A default plan does not describe these slices, so the mapping has to give the same bytes
        // without its help.
        ASSERT_EQ(whole_universe(slices, SlicesPlan{}, pixels), expected) << what;
        Bytes stream{9, 9, 9};
        collect_udp_stream(slices, plan, pixels, stream);
        ASSERT_EQ(stream, reference_stream(slices, pixels)) << what;
    });
}

TEST(LedRuns, SlicesInOrderClearOnlyTheGaps) {
    struct Case {
        const char* name;
        std::vector<Layout> layouts;
        bool in_order;
    };
    // in_order holds when no slice starts before the end of an earlier one; a slice wholly past
    // the universe does not count. Ten RGB LEDs from channel 1 take channels 1 to 30, so a start
    // at 31 is in order and 30 is not. Ends come from led_count, not the pixels: 50 LEDs end at
    // 150 though 10 exist. A skip shortens a slice: 3 × 3 - 2 = 7 bytes end at 7, and 8 may
    // follow.
    const std::vector<Case> cases = {
        {"one slice", {{"a", 0, 10, 1}}, true},
        {"gaps between and after", {{"a", 0, 10, 5}, {"b", 10, 10, 100}, {"c", 20, 3, 300}}, true},
        {"back to back", {{"a", 0, 10, 1}, {"b", 10, 10, 31}}, true},
        {"overlapping", {{"a", 0, 10, 1}, {"b", 10, 10, 30}}, false},
        {"descending", {{"a", 0, 10, 100}, {"b", 10, 10, 1}}, false},
        {"a slice past the universe between", {{"a", 0, 10, 1}, {"z", 0, 4, 600}, {"b", 10, 10, 31}}, true},
        {"cut at the end, then one more at 512", {{"a", 0, 300, 1}, {"b", 0, 1, 512}}, false},
        {"pixels run out before the next", {{"a", 590, 50, 1}, {"b", 0, 4, 151}}, true},
        {"huge count", {{"a", 500, std::numeric_limits<std::size_t>::max(), 1}, {"b", 0, 4, 400}}, false},
        {"split LED, then a fixture on the last channel", {{"a", 170, 171, 1, 2}, {"b", 0, 4, 512}}, true},
        {"split LED ends where the next starts", {{"a", 0, 3, 1, 2}, {"b", 0, 4, 8}}, true},
    };
    auto pixels = varied_pixels(600);
    for (const Case& c : cases) {
        for (LedType type : {LedType::RGB, LedType::CCT}) {
            std::vector<FixtureSlice> slices;
            for (const Layout& layout : c.layouts) slices.push_back(make_slice(type, layout, {}));
            SlicesPlan plan = plan_slices(slices);
            // The channel numbers in the table assume 3 bytes per LED; another width moves the
            // ends, so in_order is checked for RGB alone.
            if (type == LedType::RGB) {
                EXPECT_EQ(plan.in_order, c.in_order) << c.name;
            }
            ASSERT_EQ(plan.layouts.size(), slices.size());
            EXPECT_EQ(whole_universe(slices, plan, pixels), reference_universe(slices, pixels)) << c.name;
            // Fewer pixels than the plan was made for only shortens what the slices write.
            auto few = std::span<const LinRgba>(pixels).first(15);
            // With 15 pixels, slice b of the back-to-back case writes LEDs 10 to 14, channels 31
            // to 45 for RGB. Its planned channels 46 to 60 must still come out as 0.
            EXPECT_EQ(whole_universe(slices, plan, few), reference_universe(slices, few)) << c.name;
        }
    }
}

TEST(LedRuns, SeveralSlicesOverlapAndFollowEachOther) {
    auto pixels = varied_pixels(400);
    std::vector<FixtureSlice> slices;
    slices.push_back(make_slice(LedType::RGB, {"a", 0, 100, 1}, {}));
    // Starts at channel 200 inside a, which runs to 300, so the later slice in the list wins
    // there.
    slices.push_back(make_slice(LedType::RGBW, {"b", 100, 50, 200, 0, true}, {3, 2, 1, 0}));
    slices.push_back(make_slice(LedType::CCT, {"c", 150, 40, 250}, {1, 0}));  // overwrites part of b
    slices.push_back(make_slice(LedType::RGBCCT, {"d", 190, 200, 420, 3}, {2, 1, 0}, 6500));
    // Asks for ten LEDs from 399 of 400 pixels, so one is left, and from channel 511 at most two
    // of its bytes fit the universe.
    slices.push_back(make_slice(LedType::RGB, {"e", 399, 10, 511}, {0, 1, 2, 3}));
    std::array<std::uint8_t, kUniverseChannels> universe{};
    map_fixtures_to_channels(slices, pixels, universe);
    EXPECT_EQ(Bytes(universe.begin(), universe.end()), reference_universe(slices, pixels));
    Bytes stream;
    collect_udp_stream(slices, pixels, stream);
    EXPECT_EQ(stream, reference_stream(slices, pixels));
}

TEST(LedRuns, SliceWithoutMapperWritesNothing) {
    auto pixels = varied_pixels(10);
    std::vector<FixtureSlice> slices;
    slices.push_back(make_slice(LedType::RGB, {"a", 0, 10, 1}, {}));
    slices.push_back(FixtureSlice{});
    // A count above 0 leaves the absent mapper as the reason that this slice writes nothing.
    slices.back().led_count = 10;
    std::array<std::uint8_t, kUniverseChannels> universe{};
    map_fixtures_to_channels(slices, pixels, universe);
    Bytes stream;
    collect_udp_stream(slices, pixels, stream);
    EXPECT_EQ(stream.size(), 30u);
    // Slice a starts at channel 1 with nothing skipped, so its 10 × 3 bytes are the same at the
    // head of both outputs.
    EXPECT_EQ(Bytes(universe.begin(), universe.begin() + 30), stream);
}

}  // namespace
}  // namespace lumavant::engine

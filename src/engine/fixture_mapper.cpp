#include "engine/fixture_mapper.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/channel_levels.h"

namespace lumavant::engine {

namespace {

// NaN fails both comparisons and gives 0.
inline float clamp01(float x) {
    x = x > 0.0f ? x : 0.0f;
    return x < 1.0f ? x : 1.0f;
}

// round((i / 255) ^ 2.2 × 255) for i = 0..255, as std::pow gives it in single precision (the test
// of the table recomputes it).
constexpr std::array<std::uint8_t, 256> kGamma = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6,
    6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 11, 11, 11, 12,
    12, 13, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19,
    20, 20, 21, 22, 22, 23, 23, 24, 25, 25, 26, 26, 27, 28, 28, 29,
    30, 30, 31, 32, 33, 33, 34, 35, 35, 36, 37, 38, 39, 39, 40, 41,
    42, 43, 43, 44, 45, 46, 47, 48, 49, 49, 50, 51, 52, 53, 54, 55,
    56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71,
    73, 74, 75, 76, 77, 78, 79, 81, 82, 83, 84, 85, 87, 88, 89, 90,
    91, 93, 94, 95, 97, 98, 99, 100, 102, 103, 105, 106, 107, 109, 110, 111,
    113, 114, 116, 117, 119, 120, 121, 123, 124, 126, 127, 129, 130, 132, 133, 135,
    137, 138, 140, 141, 143, 145, 146, 148, 149, 151, 153, 154, 156, 158, 159, 161,
    163, 165, 166, 168, 170, 172, 173, 175, 177, 179, 181, 182, 184, 186, 188, 190,
    192, 194, 196, 197, 199, 201, 203, 205, 207, 209, 211, 213, 215, 217, 219, 221,
    223, 225, 227, 229, 231, 234, 236, 238, 240, 242, 244, 246, 248, 251, 253, 255,
};

using kernel::channel_levels;
using kernel::premultiplied_rgb;
using kernel::premultiplied_rgbw;

inline std::uint8_t level_of(float x) {
    return static_cast<std::uint8_t>(_mm_cvtsi128_si32(channel_levels(_mm_set_ss(x))));
}

inline std::uint8_t gamma_of(float x) { return kGamma[level_of(x)]; }

// The gamma bytes of the first kCount lanes of `x`, to out[0..kCount).
template <std::size_t kCount>
inline void write_gamma(__m128 x, std::uint8_t* out) {
    kernel::write_gamma<kCount>(x, kGamma.data(), out);
}

// A colour temperature that is not (close to) the neutral middle was chosen by the effect.
inline bool temperature_is_set(float ct) { return std::fabs(ct - 0.5f) > 0.01f; }

constexpr std::string_view kRgbNames[] = {"Red", "Green", "Blue"};
constexpr std::string_view kRgbwNames[] = {"Red", "Green", "Blue", "White"};
constexpr std::string_view kRgbcctNames[] = {"Red", "Green", "Blue", "Warm White", "Cold White"};
constexpr std::string_view kCctNames[] = {"Brightness", "Color Temperature"};

// One mapper per LED type: `Kind::map_one` writes one LED's kChannels bytes, and both the single-LED
// and the run form call it, so they cannot disagree.
template <class Kind, std::size_t kChannels>
class MapperOf : public ChannelMapper {
public:
    std::size_t map_pixel(const model::LinRgba& p, std::span<std::uint8_t> out) const final {
        std::array<std::uint8_t, kChannels> bytes;
        self().map_one(p, bytes.data());
        std::size_t n = std::min(out.size(), kChannels);
        std::copy_n(bytes.begin(), n, out.begin());
        return n;
    }
    void map_pixels(std::span<const model::LinRgba> pixels, std::span<std::uint8_t> out) const final {
        std::uint8_t* to = out.data();
        const Kind& kind = self();
        for (const model::LinRgba& p : pixels) {
            kind.map_one(p, to);
            to += kChannels;
        }
    }
    std::size_t channel_count() const final { return kChannels; }

private:
    const Kind& self() const { return static_cast<const Kind&>(*this); }
};

class RgbMapper final : public MapperOf<RgbMapper, 3> {
public:
    static void map_one(const model::LinRgba& p, std::uint8_t* out) { write_gamma<3>(premultiplied_rgb(p), out); }
    std::span<const std::string_view> channel_names() const override { return kRgbNames; }
};

class RgbwMapper final : public MapperOf<RgbwMapper, 4> {
public:
    static void map_one(const model::LinRgba& p, std::uint8_t* out) { write_gamma<4>(premultiplied_rgbw(p), out); }
    std::span<const std::string_view> channel_names() const override { return kRgbwNames; }
};

class RgbcctMapper final : public MapperOf<RgbcctMapper, 5> {
public:
    explicit RgbcctMapper(std::uint16_t kelvin)
        : fixture_mix_((static_cast<float>(kelvin) - 2700.0f) / 3800.0f) {}

    void map_one(const model::LinRgba& p, std::uint8_t* out) const {
        float c = clamp01(temperature_is_set(p.ct) ? p.ct : fixture_mix_);
        RgbMapper::map_one(p, out);
        out[3] = gamma_of((1.0f - c) * p.w * p.a);
        out[4] = gamma_of(c * p.w * p.a);
    }
    std::span<const std::string_view> channel_names() const override { return kRgbcctNames; }

private:
    float fixture_mix_;  // 0 warm (2700 K) .. 1 cold (6500 K), unclamped
};

class CctMapper final : public MapperOf<CctMapper, 2> {
public:
    static void map_one(const model::LinRgba& p, std::uint8_t* out) {
        float ra = p.r * p.a;
        float ga = p.g * p.a;
        float ba = p.b * p.a;
        out[0] = p.w > 0.0f ? gamma_of(p.w * p.a) : gamma_of(0.2126f * ra + 0.7152f * ga + 0.0722f * ba);
        float t = 0.5f;
        if (temperature_is_set(p.ct)) {
            t = clamp01(p.ct);
        } else if (ra + ba > 0.0f) {
            t = clamp01(ba / (ra + ba));
        }
        out[1] = level_of(t);
    }
    std::span<const std::string_view> channel_names() const override { return kCctNames; }
};

// One LED of a slice, mapped and reordered into `out`; returns the byte count.
std::size_t led_bytes(const FixtureSlice& slice, const LedLayout& layout, const model::LinRgba& pixel,
                      std::uint8_t* out) {
    std::array<std::uint8_t, kMaxLedBytes> mapped{};
    if (!slice.mapper) return 0;
    slice.mapper->map_pixel(pixel, mapped);
    for (std::size_t k = 0; k < layout.bytes; ++k) {
        std::uint8_t from = layout.source[k];
        out[k] = from == LedLayout::kZeroByte ? 0 : mapped[from];
    }
    return layout.bytes;
}

// LEDs mapped per pass through the scratch buffer of a reordered or reversed run.
constexpr std::size_t kRunChunk = 128;

// Writes `count` whole LEDs of the slice, from wire position `j0` on, to `to`.
void write_led_run(const FixtureSlice& slice, const LedLayout& layout, std::span<const model::LinRgba> range,
                   std::size_t j0, std::size_t count, std::uint8_t* to) {
    const ChannelMapper& mapper = *slice.mapper;
    if (!slice.reverse && layout.natural) {
        mapper.map_pixels(range.subspan(j0, count), std::span<std::uint8_t>(to, count * layout.bytes));
        return;
    }
    std::array<std::uint8_t, kRunChunk * kMaxLedBytes> scratch;
    const std::size_t m = layout.mapped_bytes;
    for (std::size_t done = 0; done < count;) {
        std::size_t n = std::min(kRunChunk, count - done);
        // Wire positions j0 + done .. + n; reversed, they are the pixels just below the ones before.
        std::size_t first = slice.reverse ? range.size() - (j0 + done + n) : j0 + done;
        mapper.map_pixels(range.subspan(first, n), scratch);
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint8_t* led = scratch.data() + (slice.reverse ? n - 1 - k : k) * m;
            for (std::size_t b = 0; b < layout.bytes; ++b) {
                std::uint8_t from = layout.source[b];
                to[b] = from == LedLayout::kZeroByte ? 0 : led[from];
            }
            to += layout.bytes;
        }
        done += n;
    }
}

// The pixels of a slice, cut at the end of the pixel buffer.
std::span<const model::LinRgba> slice_range(const FixtureSlice& slice, std::span<const model::LinRgba> pixels) {
    std::size_t first = slice.first_led;
    if (first >= pixels.size()) return {};
    return pixels.subspan(first, std::min(slice.led_count, pixels.size() - first));
}

// Writes the LEDs of a slice in wire order to `to`, at most `capacity` bytes (the first LED's skipped
// bytes dropped, a last LED that does not fit cut), and returns the number written. `layout` is the
// slice's led_layout.
std::size_t write_slice(const FixtureSlice& slice, const LedLayout& layout, std::span<const model::LinRgba> pixels,
                        std::uint8_t* to, std::size_t capacity) {
    std::span<const model::LinRgba> range = slice_range(slice, pixels);
    if (range.empty() || !slice.mapper || capacity == 0 || layout.bytes == 0) return 0;
    auto pixel_at = [&](std::size_t j) -> const model::LinRgba& {
        return slice.reverse ? range[range.size() - 1 - j] : range[j];
    };

    // A first LED partly sent in the previous universe, then the LEDs that fit whole, then the
    // part of the next one that fits.
    std::array<std::uint8_t, kMaxLedBytes> bytes{};
    std::size_t written = 0;
    std::size_t j = 0;
    if (std::size_t skip = std::min(slice.skip_channels, layout.bytes); skip > 0) {
        led_bytes(slice, layout, pixel_at(0), bytes.data());
        written = std::min(layout.bytes - skip, capacity);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(skip), written, to);
        j = 1;
    }
    std::size_t whole = std::min(range.size() - j, (capacity - written) / layout.bytes);
    write_led_run(slice, layout, range, j, whole, to + written);
    written += whole * layout.bytes;
    j += whole;
    if (j < range.size() && written < capacity) {
        led_bytes(slice, layout, pixel_at(j), bytes.data());
        std::size_t n = capacity - written;
        std::copy_n(bytes.begin(), n, to + written);
        written += n;
    }
    return written;
}

// The bytes write_slice gives without a limit, for a slice of `count` LEDs.
std::size_t slice_stream_size(const FixtureSlice& slice, const LedLayout& layout, std::size_t count) {
    if (count == 0 || !slice.mapper) return 0;
    return layout.bytes - std::min(slice.skip_channels, layout.bytes) + (count - 1) * layout.bytes;
}

// The 0-based channel where a slice's bytes begin in its universe.
std::size_t channel_offset(const FixtureSlice& slice) {
    return slice.start_channel == 0 ? 0 : slice.start_channel - 1u;
}

LedLayout layout_of(const FixtureSlice& slice) {
    return slice.mapper ? led_layout(slice.mapper->channel_count(), slice.color_order) : LedLayout{};
}

// The layouts of `plan` when it was made for `slices`, else the slices' own.
template <class Body>
void for_each_slice(std::span<const FixtureSlice> slices, const SlicesPlan& plan, Body&& body) {
    bool planned = plan.layouts.size() == slices.size();
    for (std::size_t i = 0; i < slices.size(); ++i) {
        body(slices[i], planned ? plan.layouts[i] : layout_of(slices[i]));
    }
}

}  // namespace

std::vector<std::uint8_t> ChannelMapper::map_pixel_to_vec(const model::LinRgba& pixel) const {
    std::array<std::uint8_t, kMaxLedBytes> bytes{};
    std::size_t n = map_pixel(pixel, bytes);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

std::unique_ptr<ChannelMapper> create_channel_mapper(model::LedType type, std::uint16_t color_temperature_kelvin) {
    switch (type) {
        case model::LedType::RGB: return std::make_unique<RgbMapper>();
        case model::LedType::RGBW: return std::make_unique<RgbwMapper>();
        case model::LedType::RGBCCT: return std::make_unique<RgbcctMapper>(color_temperature_kelvin);
        case model::LedType::CCT: return std::make_unique<CctMapper>();
    }
    return std::make_unique<RgbMapper>();
}

const std::array<std::uint8_t, 256>& gamma_table() { return kGamma; }

std::uint8_t gamma_byte(float x) { return gamma_of(x); }

std::size_t apply_color_order(std::span<const std::uint8_t> mapped, std::span<const std::uint8_t> order,
                              std::span<std::uint8_t, kMaxLedBytes> out) {
    if (order.empty()) {
        std::size_t n = std::min(mapped.size(), out.size());
        std::copy_n(mapped.begin(), n, out.begin());
        return n;
    }
    std::size_t written = 0;
    for (std::size_t chunk = 0; chunk < mapped.size(); chunk += order.size()) {
        std::size_t chunk_length = std::min(order.size(), mapped.size() - chunk);
        for (std::uint8_t position : order) {
            if (written == out.size()) return written;
            out[written++] = position < chunk_length ? mapped[chunk + position] : 0;
        }
    }
    return written;
}

LedLayout led_layout(std::size_t mapped_bytes, std::span<const std::uint8_t> order) {
    LedLayout layout;
    layout.mapped_bytes = std::min(mapped_bytes, kMaxLedBytes);
    // The colour order applied to the byte positions themselves, with the zero marker for padding.
    std::array<std::uint8_t, kMaxLedBytes> positions{};
    for (std::size_t i = 0; i < layout.mapped_bytes; ++i) positions[i] = static_cast<std::uint8_t>(i);
    if (order.empty()) {
        layout.bytes = layout.mapped_bytes;
        layout.source = positions;
    } else {
        for (std::size_t chunk = 0; chunk < layout.mapped_bytes && layout.bytes < kMaxLedBytes;
             chunk += order.size()) {
            std::size_t chunk_length = std::min(order.size(), layout.mapped_bytes - chunk);
            for (std::uint8_t position : order) {
                if (layout.bytes == kMaxLedBytes) break;
                layout.source[layout.bytes++] =
                    position < chunk_length ? positions[chunk + position] : LedLayout::kZeroByte;
            }
        }
    }
    auto end = layout.source.begin() + static_cast<std::ptrdiff_t>(layout.bytes);
    layout.natural = layout.bytes == layout.mapped_bytes && std::equal(layout.source.begin(), end, positions.begin());
    return layout;
}

SlicesPlan plan_slices(std::span<const FixtureSlice> slices) {
    SlicesPlan plan;
    plan.in_order = true;
    std::size_t end = 0;  // the channel after the last one a slice so far can write
    for (const FixtureSlice& slice : slices) {
        LedLayout layout = layout_of(slice);
        plan.layouts.push_back(layout);
        std::size_t offset = channel_offset(slice);
        if (offset >= kUniverseChannels) continue;
        if (offset < end) plan.in_order = false;
        // More LEDs than a universe holds bytes cannot write more than the universe.
        std::size_t bytes = slice_stream_size(slice, layout, std::min(slice.led_count, kUniverseChannels + 1));
        end = offset + std::min(bytes, kUniverseChannels - offset);
    }
    return plan;
}

void map_fixtures_to_channels(std::span<const FixtureSlice> slices, std::span<const model::LinRgba> pixels,
                              std::span<std::uint8_t, kUniverseChannels> universe) {
    for_each_slice(slices, SlicesPlan{}, [&](const FixtureSlice& slice, const LedLayout& layout) {
        std::size_t i = channel_offset(slice);
        if (i < kUniverseChannels) write_slice(slice, layout, pixels, universe.data() + i, kUniverseChannels - i);
    });
}

void map_universe(std::span<const FixtureSlice> slices, const SlicesPlan& plan,
                  std::span<const model::LinRgba> pixels, std::span<std::uint8_t, kUniverseChannels> universe) {
    if (!plan.in_order || plan.layouts.size() != slices.size()) {
        std::fill(universe.begin(), universe.end(), std::uint8_t{0});
        return map_fixtures_to_channels(slices, pixels, universe);
    }
    // In order, each slice starts at or after the end of the one before: only the gaps are cleared.
    std::size_t end = 0;
    for_each_slice(slices, plan, [&](const FixtureSlice& slice, const LedLayout& layout) {
        std::size_t i = channel_offset(slice);
        if (i >= kUniverseChannels) return;
        std::fill(universe.data() + end, universe.data() + i, std::uint8_t{0});
        end = i + write_slice(slice, layout, pixels, universe.data() + i, kUniverseChannels - i);
    });
    std::fill(universe.data() + end, universe.data() + kUniverseChannels, std::uint8_t{0});
}

void collect_udp_stream(std::span<const FixtureSlice> slices, std::span<const model::LinRgba> pixels,
                        std::vector<std::uint8_t>& stream) {
    collect_udp_stream(slices, SlicesPlan{}, pixels, stream);
}

void collect_udp_stream(std::span<const FixtureSlice> slices, const SlicesPlan& plan,
                        std::span<const model::LinRgba> pixels, std::vector<std::uint8_t>& stream) {
    std::size_t total = 0;
    for_each_slice(slices, plan, [&](const FixtureSlice& slice, const LedLayout& layout) {
        total += slice_stream_size(slice, layout, slice_range(slice, pixels).size());
    });
    stream.resize(total);
    std::size_t at = 0;
    for_each_slice(slices, plan, [&](const FixtureSlice& slice, const LedLayout& layout) {
        at += write_slice(slice, layout, pixels, stream.data() + at, total - at);
    });
}

}  // namespace lumavant::engine

#include "engine/fixture_mapper.h"

#include <algorithm>
#include <cmath>

namespace lumavant::engine {

namespace {

// Halves away from zero, for t >= 0 (t - i is exact here, so no addition can round a value below
// a half up).
int round_non_negative(float t) {
    int i = static_cast<int>(t);
    return (t - static_cast<float>(i) >= 0.5f) ? i + 1 : i;
}

float clamp01(float x) {
    if (std::isnan(x)) return 0.0f;
    return std::min(1.0f, std::max(0.0f, x));
}

// A colour temperature that is not (close to) the neutral middle was chosen by the effect.
bool temperature_is_set(float ct) { return std::fabs(ct - 0.5f) > 0.01f; }

std::size_t put(std::span<std::uint8_t> out, std::initializer_list<std::uint8_t> bytes) {
    std::size_t n = std::min(out.size(), bytes.size());
    std::copy_n(bytes.begin(), n, out.begin());
    return n;
}

constexpr std::string_view kRgbNames[] = {"Red", "Green", "Blue"};
constexpr std::string_view kRgbwNames[] = {"Red", "Green", "Blue", "White"};
constexpr std::string_view kRgbcctNames[] = {"Red", "Green", "Blue", "Warm White", "Cold White"};
constexpr std::string_view kCctNames[] = {"Brightness", "Color Temperature"};

class RgbMapper final : public ChannelMapper {
public:
    std::size_t map_pixel(const model::LinRgba& p, std::span<std::uint8_t> out) const override {
        return put(out, {gamma_byte(p.r * p.a), gamma_byte(p.g * p.a), gamma_byte(p.b * p.a)});
    }
    std::size_t channel_count() const override { return 3; }
    std::span<const std::string_view> channel_names() const override { return kRgbNames; }
};

class RgbwMapper final : public ChannelMapper {
public:
    std::size_t map_pixel(const model::LinRgba& p, std::span<std::uint8_t> out) const override {
        return put(out, {gamma_byte(p.r * p.a), gamma_byte(p.g * p.a), gamma_byte(p.b * p.a), gamma_byte(p.w * p.a)});
    }
    std::size_t channel_count() const override { return 4; }
    std::span<const std::string_view> channel_names() const override { return kRgbwNames; }
};

class RgbcctMapper final : public ChannelMapper {
public:
    explicit RgbcctMapper(std::uint16_t kelvin)
        : fixture_mix_((static_cast<float>(kelvin) - 2700.0f) / 3800.0f) {}

    std::size_t map_pixel(const model::LinRgba& p, std::span<std::uint8_t> out) const override {
        float c = clamp01(temperature_is_set(p.ct) ? p.ct : fixture_mix_);
        return put(out, {gamma_byte(p.r * p.a), gamma_byte(p.g * p.a), gamma_byte(p.b * p.a),
                         gamma_byte((1.0f - c) * p.w * p.a), gamma_byte(c * p.w * p.a)});
    }
    std::size_t channel_count() const override { return 5; }
    std::span<const std::string_view> channel_names() const override { return kRgbcctNames; }

private:
    float fixture_mix_;  // 0 warm (2700 K) .. 1 cold (6500 K), unclamped
};

class CctMapper final : public ChannelMapper {
public:
    std::size_t map_pixel(const model::LinRgba& p, std::span<std::uint8_t> out) const override {
        float ra = p.r * p.a;
        float ga = p.g * p.a;
        float ba = p.b * p.a;
        std::uint8_t brightness =
            p.w > 0.0f ? gamma_byte(p.w * p.a) : gamma_byte(0.2126f * ra + 0.7152f * ga + 0.0722f * ba);
        float t = 0.5f;
        if (temperature_is_set(p.ct)) {
            t = clamp01(p.ct);
        } else if (ra + ba > 0.0f) {
            t = clamp01(ba / (ra + ba));
        }
        auto temperature = static_cast<std::uint8_t>(std::min(255, round_non_negative(t * 255.0f)));
        return put(out, {brightness, temperature});
    }
    std::size_t channel_count() const override { return 2; }
    std::span<const std::string_view> channel_names() const override { return kCctNames; }
};

// One LED of a slice, mapped and reordered into `out`; returns the byte count.
std::size_t led_bytes(const FixtureSlice& slice, const model::LinRgba& pixel,
                      std::span<std::uint8_t, kMaxLedBytes> out) {
    std::array<std::uint8_t, kMaxLedBytes> mapped{};
    std::size_t n = slice.mapper ? slice.mapper->map_pixel(pixel, mapped) : 0;
    return apply_color_order(std::span<const std::uint8_t>(mapped.data(), n), slice.color_order, out);
}

// Visits the LEDs of a slice in wire order with their bytes, the first LED's skipped bytes dropped.
template <class Emit>
void for_each_slice_led(const FixtureSlice& slice, std::span<const model::LinRgba> pixels, Emit&& emit) {
    std::size_t first = slice.first_led;
    if (first >= pixels.size()) return;
    std::size_t end = first + std::min(slice.led_count, pixels.size() - first);
    std::array<std::uint8_t, kMaxLedBytes> bytes{};
    for (std::size_t j = 0; first + j < end; ++j) {
        std::size_t index = slice.reverse ? end - 1 - j : first + j;
        std::size_t n = led_bytes(slice, pixels[index], bytes);
        std::size_t skip = j == 0 ? std::min(slice.skip_channels, n) : 0;
        if (!emit(std::span<const std::uint8_t>(bytes.data() + skip, n - skip))) return;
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

const std::array<std::uint8_t, 256>& gamma_table() {
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            float v = std::pow(static_cast<float>(i) / 255.0f, 2.2f) * 255.0f;
            t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(round_non_negative(v), 0, 255));
        }
        return t;
    }();
    return table;
}

std::uint8_t gamma_byte(float x) {
    return gamma_table()[static_cast<std::size_t>(round_non_negative(clamp01(x) * 255.0f))];
}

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

void map_fixtures_to_channels(std::span<const FixtureSlice> slices, std::span<const model::LinRgba> pixels,
                              std::span<std::uint8_t, kUniverseChannels> universe) {
    for (const FixtureSlice& slice : slices) {
        std::size_t i = slice.start_channel == 0 ? 0 : slice.start_channel - 1u;
        for_each_slice_led(slice, pixels, [&](std::span<const std::uint8_t> bytes) {
            for (std::uint8_t byte : bytes) {
                if (i >= kUniverseChannels) return false;
                universe[i++] = byte;
            }
            return i < kUniverseChannels;
        });
    }
}

void collect_udp_stream(std::span<const FixtureSlice> slices, std::span<const model::LinRgba> pixels,
                        std::vector<std::uint8_t>& stream) {
    stream.clear();
    for (const FixtureSlice& slice : slices) {
        for_each_slice_led(slice, pixels, [&](std::span<const std::uint8_t> bytes) {
            stream.insert(stream.end(), bytes.begin(), bytes.end());
            return true;
        });
    }
}

}  // namespace lumavant::engine

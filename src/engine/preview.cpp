#include "engine/preview.h"

#include <algorithm>
#include <cstring>

namespace lumavant::engine {

namespace {

std::uint8_t to_byte(float value) {
    // NaN fails both comparisons of the clamp and would stay NaN: it shows as 0.
    float clamped = std::clamp(value, 0.0f, 1.0f);
    if (!(clamped >= 0.0f)) clamped = 0.0f;
    return static_cast<std::uint8_t>(clamped * 255.0f);
}

}  // namespace

std::array<std::uint8_t, 3> preview_led_bytes(const model::LinRgba& pixel) {
    float r = pixel.r * pixel.a;
    float g = pixel.g * pixel.a;
    float b = pixel.b * pixel.a;
    if (pixel.w > 0.0f) {
        float f = std::clamp(pixel.ct, 0.0f, 1.0f);
        float k = pixel.a * pixel.w;
        r = std::min(r + k * (0.9f * f + (1.0f - f)), 1.0f);
        g = std::min(g + k * (0.95f * f + 0.6f * (1.0f - f)), 1.0f);
        b = std::min(b + k * (f + 0.2f * (1.0f - f)), 1.0f);
    }
    return {to_byte(r), to_byte(g), to_byte(b)};
}

std::vector<std::uint8_t> encode_preview_frame(std::span<const model::LinRgba> pixels, std::uint64_t time_ms) {
    std::vector<std::uint8_t> frame(kPreviewHeaderBytes + 3 * pixels.size());
    frame[0] = 1;
    auto count = static_cast<std::uint32_t>(pixels.size());
    for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    for (int i = 0; i < 8; ++i) frame[8 + i] = static_cast<std::uint8_t>(time_ms >> (8 * i));
    std::uint8_t* out = frame.data() + kPreviewHeaderBytes;
    for (const model::LinRgba& pixel : pixels) {
        auto rgb = preview_led_bytes(pixel);
        std::memcpy(out, rgb.data(), 3);
        out += 3;
    }
    return frame;
}

std::uint8_t automatic_preview_interval(std::size_t led_count) {
    if (led_count < 30'001) return 1;
    if (led_count < 150'001) return 2;
    return 4;
}

std::uint8_t manual_preview_interval(std::uint8_t frames) {
    if (frames == 0) return 1;
    return std::min<std::uint8_t>(frames, 60);
}

}  // namespace lumavant::engine

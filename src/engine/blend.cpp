/*
 * Mixes pixels linearly, to lay a segment over the frame and to join a loop's end to its start.
 * Blending works out the mode's target at full strength, then moves the base toward it by the
 * weight. For a loop, loop_crossfade_applies is the test to make first; crossfade_fraction then
 * gives the k that crossfade_into takes. No state is kept between calls.
 */
#include "engine/blend.h"

#include <algorithm>
#include <cmath>

namespace lumavant::engine {

namespace {

// The base picks the branch, and the two meet at 0.5, where both give the layer. Under a layer of
// 0.5, a base of 0.25 stays 0.25 and one of 0.75 stays 0.75.
float overlay(float base, float layer) {
    return base < 0.5f ? 2.0f * base * layer : 1.0f - 2.0f * (1.0f - base) * (1.0f - layer);
}

// fmax and fmin take the other operand when one is NaN, so a NaN base yields the layer.
template <class Channel>
model::LinRgba target_pixel(const model::LinRgba& base, const model::LinRgba& layer, float mixed_ct, Channel rule) {
    return model::LinRgba{rule(base.r, layer.r), rule(base.g, layer.g), rule(base.b, layer.b), 1.0f,
                          rule(base.w, layer.w), mixed_ct};
}

}  // namespace

model::LinRgba blend_pixel(const model::LinRgba& base, const model::LinRgba& layer, model::BlendMode mode,
                           float weight) {
    float whites = base.w + layer.w;
    // With no white on either side the division would be by zero, so the plain mean is used. Base
    // white 0.25 at 0.2 and layer white 0.75 at 0.6 give 0.5.
    float mixed_ct = whites > 0.0f ? (layer.w * layer.ct + base.w * base.ct) / whites : (base.ct + layer.ct) * 0.5f;

    model::LinRgba target;
    switch (mode) {
        // The layer is taken whole, with its own alpha and colour temperature; mixed_ct plays no
        // part.
        case model::BlendMode::Normal: target = layer; break;
        case model::BlendMode::Additive:
            target = target_pixel(base, layer, mixed_ct, [](float b, float l) { return b + l; });
            break;
        case model::BlendMode::Multiply:
            target = target_pixel(base, layer, mixed_ct, [](float b, float l) { return b * l; });
            break;
        case model::BlendMode::Screen:
            target = target_pixel(base, layer, mixed_ct, [](float b, float l) { return 1.0f - (1.0f - b) * (1.0f - l); });
            break;
        case model::BlendMode::Overlay: target = target_pixel(base, layer, mixed_ct, overlay); break;
        case model::BlendMode::Maximum:
            target = target_pixel(base, layer, mixed_ct, [](float b, float l) { return std::fmax(b, l); });
            break;
        case model::BlendMode::Minimum:
            target = target_pixel(base, layer, mixed_ct, [](float b, float l) { return std::fmin(b, l); });
            break;
    }

    float k = std::clamp(weight, 0.0f, 1.0f);
    // (T − B) · 1 + B can miss T by a rounding step; full weight gives the target itself.
    if (k == 1.0f) return target;
    auto toward = [k](float from, float to) { return (to - from) * k + from; };
    return model::LinRgba{toward(base.r, target.r), toward(base.g, target.g), toward(base.b, target.b),
                          toward(base.a, target.a), toward(base.w, target.w), toward(base.ct, target.ct)};
}

bool loop_crossfade_applies(const model::Sequence& sequence) {
    // A crossfade as long as the pass would start its tail at 0 and mix each frame with itself, so
    // equality is excluded.
    return sequence.loop_active && sequence.loop_crossfade_ms > 0 && sequence.loop_crossfade_ms < sequence.duration_ms;
}

float crossfade_fraction(std::uint64_t t_ms, std::uint64_t crossfade_ms) {
    // 250 ms into a crossfade of 1000 ms gives 0.25.
    return std::min(1.0f, static_cast<float>(t_ms) / static_cast<float>(crossfade_ms));
}

void crossfade_into(std::span<model::LinRgba> head, std::span<const model::LinRgba> tail, float k) {
    // k = 0 gives the tail, so the pass starts where the last one ended.
    auto mix = [k](float h, float t) { return (h - t) * k + t; };
    std::size_t count = std::min(head.size(), tail.size());
    for (std::size_t i = 0; i < count; ++i) {
        model::LinRgba& h = head[i];
        const model::LinRgba& t = tail[i];
        h = model::LinRgba{mix(h.r, t.r), mix(h.g, t.g), mix(h.b, t.b), mix(h.a, t.a), mix(h.w, t.w), mix(h.ct, t.ct)};
    }
}

}  // namespace lumavant::engine

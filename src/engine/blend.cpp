#include "engine/blend.h"

#include <algorithm>
#include <cmath>

namespace lumavant::engine {

namespace {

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
    float mixed_ct = whites > 0.0f ? (layer.w * layer.ct + base.w * base.ct) / whites : (base.ct + layer.ct) * 0.5f;

    model::LinRgba target;
    switch (mode) {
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

}  // namespace lumavant::engine

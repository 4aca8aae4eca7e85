#pragma once
// Small builders for effect tests: contexts over given positions and a one-call render.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "effects/builtin/builtin_effects.h"
#include "effects/effect.h"
#include "effects/registry.h"
#include "effects/render_context.h"
#include "model/color.h"
#include "model/parameter_value.h"

namespace lumavant::effects::testing {

using model::LinRgba;
using model::ParameterMap;
using model::ParameterValue;

// n LEDs along a run at i / (n - 1), as the engine lays out a strip; no plane positions.
inline RenderContext strip_context(std::size_t n, double time = 0.0) {
    auto positions = std::make_shared<std::vector<float>>();
    for (std::size_t i = 0; i < n; ++i) {
        positions->push_back(n == 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1));
    }
    RenderContext context;
    context.positions = std::move(positions);
    context.positions_2d = std::make_shared<std::vector<PlanePoint>>();
    context.time = time;
    context.led_count = n;
    return context;
}

// One LED per given run position.
inline RenderContext run_context(std::vector<float> positions, double time = 0.0) {
    RenderContext context;
    context.led_count = positions.size();
    context.positions = std::make_shared<std::vector<float>>(std::move(positions));
    context.positions_2d = std::make_shared<std::vector<PlanePoint>>();
    context.time = time;
    return context;
}

// One LED per given plane point; the run positions are i / (n - 1).
inline RenderContext plane_context(std::vector<PlanePoint> points, double time = 0.0) {
    RenderContext context = strip_context(points.size(), time);
    context.positions_2d = std::make_shared<std::vector<PlanePoint>>(std::move(points));
    return context;
}

inline std::unique_ptr<Effect> effect_by_id(const std::string& id) {
    EffectRegistry registry;
    register_builtin_effects(registry);
    const EffectFactory factory = registry.find(id);
    return factory == nullptr ? nullptr : factory();
}

// Renders into a buffer of led_count pixels, each starting as the render loop's clear pixel.
inline std::vector<LinRgba> render(const std::string& id, const RenderContext& context,
                                   const ParameterMap& parameters = {}) {
    std::vector<LinRgba> out(context.led_count);
    effect_by_id(id)->render(context, parameters, out);
    return out;
}

inline ParameterMap params(std::initializer_list<std::pair<const std::string, ParameterValue>> entries) {
    return ParameterMap(entries);
}

inline ParameterValue f(double v) { return ParameterValue::floating(v); }
inline ParameterValue i(std::int64_t v) { return ParameterValue::integer(v); }
inline ParameterValue b(bool v) { return ParameterValue::boolean(v); }
inline ParameterValue color(float r, float g, float b, float a = 1.0f, float w = 0.0f, float ct = 0.5f) {
    return ParameterValue::color(LinRgba{r, g, b, a, w, ct});
}
inline ParameterValue text(std::string v) { return ParameterValue::enumeration(std::move(v)); }

inline constexpr LinRgba kOff{0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f};
inline constexpr LinRgba opaque(float r, float g, float b) { return LinRgba::opaque(r, g, b); }

}  // namespace lumavant::effects::testing

/*
 * Scales one base color by a sine of the frame time and writes the resulting pixel to the whole
 * walk, so the LEDs all brighten and dim together. Nothing is remembered between frames: render is
 * const and works everything out from the context and the parameter map. The constants below are
 * both the defaults that parameters() publishes and the fallbacks render uses when a lookup yields
 * no value.
 */
#include <cmath>

#include "effects/builtin/builtin_effects.h"
#include "effects/builtin/param_ids.h"
#include "effects/builtin/param_table.h"
#include "effects/builtin/walk.h"
#include "effects/numeric.h"
#include "effects/param_access.h"

namespace lumavant::effects::builtin {
namespace {

constexpr model::Rgba4 kFarbe{0.0, 0.5, 1.0, 1.0};
constexpr double kGeschwindigkeit = 1.0;
constexpr double kMinHelligkeit = 0.05;

class Breathing final : public Effect {
public:
    std::string_view id() const override { return "atmen"; }
    std::string_view name() const override { return "Breathing"; }
    std::string_view description() const override { return "Gentle brightness pulsing"; }

    model::ParameterDefinitions parameters() const override {
        return {
            color_param({"farbe", "Color", kFarbe, "Color", true, "Base color of the breathing effect"}),
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.1, 5.0, 0.1, nullptr, "Animation", true,
                         "Breathing rate – how fast the pulsing is"}),
            float_param({"min_helligkeit", "Minimum Brightness", kMinHelligkeit, 0.0, 0.5, 0.01, nullptr,
                         "Brightness", true, "Lowest brightness – prevents complete switch-off"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const model::LinRgba c = get_param_color(parameters, ids::farbe).value_or(default_pixel(kFarbe));
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);
        const double m = get_param_f64(parameters, ids::min_helligkeit).value_or(kMinHelligkeit);

        // The sine is shifted from -1..1 to 0..1 and then squeezed into m..1, so the color never
        // drops below the fraction m. With m = 0.05 and speed 1, time 0 gives 0.05 + 0.95 * 0.5 =
        // 0.525, and time 0.25 gives the peak of 1.
        const float k = to_f32(m + (1.0 - m) * (std::sin(kTwoPi * speed * context.time) * 0.5 + 0.5));
        // The factor k applies to r, g, b and w only; a and ct are carried over unscaled.
        const model::LinRgba pixel{clamp01(c.r * k), clamp01(c.g * k), clamp01(c.b * k),
                                   c.a,              clamp01(c.w * k), c.ct};

        const std::size_t n = walk_length(context, output);
        for (std::size_t i = 0; i < n; ++i) output[i] = pixel;
    }
};

}  // namespace

std::unique_ptr<Effect> make_breathing() { return std::make_unique<Breathing>(); }

}  // namespace lumavant::effects::builtin

/*
 * Fills the LEDs with a single colour, read afresh from the parameters in each frame and
 * independent of time.
 */
#include "effects/builtin/builtin_effects.h"
#include "effects/builtin/param_ids.h"
#include "effects/builtin/param_table.h"
#include "effects/builtin/walk.h"
#include "effects/param_access.h"

namespace lumavant::effects::builtin {
namespace {

constexpr model::Rgba4 kFarbe{1.0, 0.0, 0.0, 1.0};

class SolidColor final : public Effect {
public:
    std::string_view id() const override { return "volltonfarbe"; }
    std::string_view name() const override { return "Solid Color"; }
    std::string_view description() const override { return "Uniform color for all LEDs"; }

    model::ParameterDefinitions parameters() const override {
        return {color_param({"farbe", "Color", kFarbe, nullptr, true, "The color applied to all LEDs"})};
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        // The fallback is the same constant that parameters() lists as the default, so an unset
        // colour looks as announced.
        const model::LinRgba pixel = get_param_color(parameters, ids::farbe).value_or(default_pixel(kFarbe));
        // No position is needed here, so LEDs are filled even where the context has no position
        // for them.
        const std::size_t n = walk_length(context, output);
        for (std::size_t i = 0; i < n; ++i) output[i] = pixel;
    }
};

}  // namespace

std::unique_ptr<Effect> make_solid_color() { return std::make_unique<SolidColor>(); }

}  // namespace lumavant::effects::builtin

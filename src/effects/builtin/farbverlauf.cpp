/*
 * Blends two colors along the walk by position, optionally folded around the middle and optionally
 * scrolled by the frame time. Each LED's position becomes a blend weight in a fixed order: mirror
 * first, then shift and wrap, then clamp. Mirroring before the shift means that both halves are
 * folded first and the folded values then change together.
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

constexpr model::Rgba4 kFarbeA{1.0, 0.0, 0.0, 1.0};
constexpr model::Rgba4 kFarbeB{0.0, 0.0, 1.0, 1.0};
constexpr double kGeschwindigkeit = 0.0;

class ColorGradient final : public Effect {
public:
    std::string_view id() const override { return "farbverlauf"; }
    std::string_view name() const override { return "Gradient"; }
    std::string_view description() const override { return "Linear color gradient between two colors"; }

    model::ParameterDefinitions parameters() const override {
        return {
            color_param({"farbe_a", "Color A", kFarbeA, "Colors", true, "Start color of the gradient"}),
            color_param({"farbe_b", "Color B", kFarbeB, "Colors", true, "End color of the gradient"}),
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.0, 5.0, 0.1, nullptr, "Animation", true,
                         "Animation speed (0 = static)"}),
            boolean_param({"spiegel", "Mirror", false, "Pattern", false, "Mirrors the gradient symmetrically"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const model::LinRgba a = get_param_color(parameters, ids::farbe_a).value_or(default_pixel(kFarbeA));
        const model::LinRgba b = get_param_color(parameters, ids::farbe_b).value_or(default_pixel(kFarbeB));
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);
        const bool mirror = get_param_bool(parameters, ids::spiegel).value_or(false);
        const double shift = context.time * speed;
        const bool moving = speed > 0.0;  // zero, negative and NaN speeds are static

        const RunWalk walk(context, output);
        for (std::size_t i = 0; i < walk.count; ++i) {
            const double p = walk.p(i);
            // The fold gives 1 at both ends and 0 in the middle, so a mirrored gradient has color
            // B outside and color A at the center. For example, p = 0.75 gives 0.5.
            double q = mirror ? std::fabs(2.0 * p - 1.0) : p;
            // A static gradient must skip the wrap: a q of exactly 1 would become 0 and turn the
            // end of the gradient back into color A. When moving, q = 0.5 with shift 0.7 gives 1.2
            // and wraps to 0.2, so the gradient restarts at color A with a hard edge. The absolute
            // value keeps the weight from going negative if the sum is below zero.
            if (moving) q = std::fabs(rem(q + shift, 1.0));
            output[i] = blend(a, b, to_f32(clamp01(q)));
        }
    }
};

}  // namespace

std::unique_ptr<Effect> make_color_gradient() { return std::make_unique<ColorGradient>(); }

}  // namespace lumavant::effects::builtin

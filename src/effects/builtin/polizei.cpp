/*
 * Flashes the two halves of the run in turn, each in its own color. Render decides from the time
 * alone which half is lit and whether the flash is on, and prepares one pixel per half. The loop
 * then merely picks between these two by position, so a half is always uniform.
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

constexpr model::Rgba4 kFarbeA{0.0, 0.0, 1.0, 1.0};
constexpr model::Rgba4 kFarbeB{1.0, 0.0, 0.0, 1.0};
constexpr double kGeschwindigkeit = 3.0;

class Police final : public Effect {
public:
    std::string_view id() const override { return "polizei"; }
    std::string_view name() const override { return "Police"; }
    std::string_view description() const override { return "Alternating blinking halves like police lights"; }

    model::ParameterDefinitions parameters() const override {
        return {
            color_param({"farbe_a", "Color Left", kFarbeA, "Colors", true, "Color of the left half"}),
            color_param({"farbe_b", "Color Right", kFarbeB, "Colors", true, "Color of the right half"}),
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.5, 10.0, 0.5, nullptr, "Animation", true,
                         "Blink frequency"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const model::LinRgba left = get_param_color(parameters, ids::farbe_a).value_or(default_pixel(kFarbeA));
        const model::LinRgba right = get_param_color(parameters, ids::farbe_b).value_or(default_pixel(kFarbeB));
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);

        // Per cycle: three flashes of the left half in the first half-cycle, three of the right in the second.
        const double s = speed * context.time;
        // Position within the cycle, 0 to 1; the speed is the number of cycles per second.
        const double phase = rem(s, 1.0);
        // Six flash slots per cycle, lit for the first 40 percent of each. At s = 0.2 the slot
        // position is 0.2 and the light is on; at s = 0.25 it is 0.5 and the light is off. Six is
        // even, so the change of sides at phase 0.5 falls on the start of a slot.
        const bool flicker = 0.4 > rem(6.0 * s, 1.0);
        const model::LinRgba left_pixel = phase < 0.5 && flicker ? left : kOffPixel;
        const model::LinRgba right_pixel = phase >= 0.5 && flicker ? right : kOffPixel;

        const RunWalk walk(context, output);
        for (std::size_t i = 0; i < walk.count; ++i) output[i] = walk.p(i) < 0.5 ? left_pixel : right_pixel;
    }
};

}  // namespace

std::unique_ptr<Effect> make_police() { return std::make_unique<Police>(); }

}  // namespace lumavant::effects::builtin

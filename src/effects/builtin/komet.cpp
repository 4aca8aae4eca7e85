/*
 * Draws a bright point that runs along the LED run and drags a fading tail behind it. The
 * parameter table and render share the k constants, so a missing value falls back to the
 * advertised default. Render derives one head position from the time, then sets each LED from its
 * distance to that head. The effect keeps no state between frames, so the same time and parameters
 * give the same picture.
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

constexpr model::Rgba4 kFarbe{0.0, 0.8, 1.0, 1.0};
constexpr double kGeschwindigkeit = 1.5;
constexpr double kSchweif = 0.4;

class Comet final : public Effect {
public:
    std::string_view id() const override { return "komet"; }
    std::string_view name() const override { return "Comet"; }
    std::string_view description() const override { return "Flying comet with a fading tail"; }

    model::ParameterDefinitions parameters() const override {
        return {
            color_param({"farbe", "Color", kFarbe, "Colors", true, "Color of the comet"}),
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.2, 8.0, 0.1, nullptr, "Animation", true,
                         "Flight speed of the comet"}),
            float_param({"schweif", "Tail", kSchweif, 0.05, 0.9, 0.05, nullptr, "Pattern", true, "Length of the tail"}),
            boolean_param({"umkehren", "Reverse Direction", false, "Animation", false,
                           "Comet flies in the opposite direction"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        // Lookup goes by the text in param_ids.h; a row id above that differs from it would leave
        // render on the fallback.
        const model::LinRgba c = get_param_color(parameters, ids::farbe).value_or(default_pixel(kFarbe));
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);
        const double tail = get_param_f64(parameters, ids::schweif).value_or(kSchweif);
        const bool reverse = get_param_bool(parameters, ids::umkehren).value_or(false);
        // The head runs on to 1 + tail so that the tail leaves the strip before it starts again.
        const double head = rem(speed * context.time * 0.5, 1.0 + tail);

        const RunWalk walk(context, output);
        for (std::size_t i = 0; i < walk.count; ++i) {
            const double p = walk.p(i);
            // Distance behind the head, in run lengths: positive on the tail side, negative ahead
            // of it. Reversing mirrors the LED position instead of the head, so the wrap above
            // serves both directions.
            const double d = head - (reverse ? 1.0 - p : p);
            double v = 0.0;
            if (d >= 0.0 && d <= tail) {
                // Squaring makes the tail drop quickly: with tail 0.4, an LED 0.2 behind the head
                // gets 0.5 * 0.5 = 0.25.
                const double fall = 1.0 - d / tail;
                v = fall * fall;
            } else if (d >= -0.02 && d < 0.0) {
                v = max_num(1.0 + 50.0 * d, 0.0);  // soft front edge, 0.02 long
            }
            const float vf = to_f32(v);
            output[i] = model::LinRgba::opaque(c.r * vf, c.g * vf, c.b * vf);
        }
    }
};

}  // namespace

std::unique_ptr<Effect> make_comet() { return std::make_unique<Comet>(); }

}  // namespace lumavant::effects::builtin

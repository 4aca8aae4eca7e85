/*
 * Renders a flame one LED at a time: two noise samples taken at the LED's position and the scaled
 * time are summed, and the sum drives three color channels with rising thresholds. There are no
 * buffers and no memory of earlier frames; each pixel follows from its position, the time and the
 * two parameters alone.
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

constexpr double kIntensitaet = 0.7;
constexpr double kGeschwindigkeit = 1.0;

class Fire final : public Effect {
public:
    std::string_view id() const override { return "feuer"; }
    std::string_view name() const override { return "Fire"; }
    std::string_view description() const override { return "Realistic fire effect with random flickering"; }

    model::ParameterDefinitions parameters() const override {
        return {
            float_param({"intensitaet", "Intensity", kIntensitaet, 0.1, 1.0, 0.05, nullptr, "Fire", true,
                         "Overall brightness of the fire – higher values mean a brighter fire"}),
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.1, 5.0, 0.1, nullptr, "Animation", true,
                         "How fast the fire flickers"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const double intensity = get_param_f64(parameters, ids::intensitaet).value_or(kIntensitaet);
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);
        const double t = speed * context.time;
        // Separate rates keep the two samples from changing in step: the first moves on by 2 per
        // unit of t, the second by 0.5.
        const double fast = 2.0 * t;
        const double slow = 0.5 * t;

        const RunWalk walk(context, output);
        for (std::size_t i = 0; i < walk.count; ++i) {
            const double p = walk.p(i);
            // Halving each sample here makes the sum f their average, which is the scale the
            // thresholds 0.3 and 0.7 below are set against.
            const double u1 = hash_noise((4.0 * p + fast) * 12.9898) * 0.5;
            const double u2 = hash_noise((2.0 * p + slow) * 12.9898) * 0.5;
            const double f = u1 + u2;
            const double fade = 1.0 - 0.6 * p;  // dims toward the end of the run
            // Weak noise is dark red; stronger adds green (orange, yellow), the strongest blue (white-hot).
            const double r = clamp01(1.5 * intensity * f) * fade;
            // With intensity 1, f = 0.5 and p = 0.5, fade is 0.7, so red is 0.75 * 0.7 = 0.525,
            // green is 1.5 * 0.2 * 0.7 = 0.21 and blue stays 0. Clamping before the fade matters
            // once a channel exceeds 1: at p = 1 a clamped channel ends at 0.4, and not above it.
            const double g = clamp01(1.5 * intensity * max_num(f - 0.3, 0.0)) * fade;
            const double b = clamp01(2.0 * intensity * max_num(f - 0.7, 0.0)) * fade;
            output[i] = model::LinRgba::opaque(to_f32(r), to_f32(g), to_f32(b));
        }
    }
};

}  // namespace

std::unique_ptr<Effect> make_fire() { return std::make_unique<Fire>(); }

}  // namespace lumavant::effects::builtin

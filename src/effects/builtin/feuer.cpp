/*
 * Produces flickering flame colors by averaging two noise layers for each LED and turning the
 * strength of the result into red, green and blue. Work runs in blocks: arguments for both layers
 * are filled in, sine_noise_each evaluates each layer in one call, and a second loop derives the
 * channels that write_opaque stores. The noise depends only on position and scaled time, so no
 * heat values are kept from frame to frame.
 */
#include <array>
#include <cmath>
#include <span>

#include "effects/builtin/builtin_effects.h"
#include "effects/builtin/param_ids.h"
#include "effects/builtin/param_table.h"
#include "effects/builtin/walk.h"
#include "effects/numeric.h"
#include "effects/param_access.h"
#include "effects/trig.h"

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
        // The two layers run at different rates, one four times as fast as the other, so the
        // flicker does not follow a single rhythm.
        const double fast = 2.0 * t;
        const double slow = 0.5 * t;

        const RunWalk walk(context, output);
        for_each_block(walk.count, [&](std::size_t start, std::size_t size) {
            std::array<double, kBlock> a1, a2, s1, s2;  // arguments, then noise values
            for (std::size_t j = 0; j < size; ++j) {
                const double p = walk.p(start + j);
                // This layer also varies twice as much along the walk as the one below, which adds
                // fine detail to a broader, slower change.
                a1[j] = (4.0 * p + fast) * 12.9898;
                a2[j] = (2.0 * p + slow) * 12.9898;
            }
            sine_noise_each(std::span(a1).first(size), s1);
            sine_noise_each(std::span(a2).first(size), s2);
            std::array<float, kBlock> r, g, b;
            for (std::size_t j = 0; j < size; ++j) {
                // Equal halves make f the mean of the two layers, so a high f needs both to be
                // high at once.
                const double f = s1[j] * 0.5 + s2[j] * 0.5;
                const double fade = 1.0 - 0.6 * walk.p(start + j);  // dims toward the end of the run
                // Weak noise is dark red; stronger adds green (orange, yellow), the strongest blue (white-hot).
                r[j] = to_f32(clamp01(1.5 * intensity * f) * fade);
                // The thresholds make green start above f = 0.3 and blue above 0.7; max_num holds
                // them at zero below that. With intensity 0.7, f = 0.8 and p = 0, the channels are
                // 0.84, 0.525 and 0.14. The clamp comes before the fade, so even a saturated
                // channel dims toward the end.
                g[j] = to_f32(clamp01(1.5 * intensity * max_num(f - 0.3, 0.0)) * fade);
                b[j] = to_f32(clamp01(2.0 * intensity * max_num(f - 0.7, 0.0)) * fade);
            }
            // The channel arrays are indexed from the start of the block, so the output has to be
            // cut to the same range.
            write_opaque(output.subspan(start, size), r.data(), g.data(), b.data());
        });
    }
};

}  // namespace

std::unique_ptr<Effect> make_fire() { return std::make_unique<Fire>(); }

}  // namespace lumavant::effects::builtin

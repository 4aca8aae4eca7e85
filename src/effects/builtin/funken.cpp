/*
 * Lights an irregular set of LEDs in each time step and cross-fades to the set of the following
 * step. Whether an LED is lit is decided by comparing noise, seeded with its position and the step
 * number, against the density, so both sets can be recomputed in any frame without stored state.
 * Since the fade weight is the same for the whole walk, the four possible pixels are mixed once up
 * front, and the block loop only evaluates noise and picks among them.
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

constexpr model::Rgba4 kFarbe{1.0, 1.0, 1.0, 1.0};
constexpr double kDichte = 0.3;
constexpr double kGeschwindigkeit = 3.0;
constexpr model::Rgba4 kHintergrund{0.0, 0.0, 0.0, 1.0};

class Sparks final : public Effect {
public:
    std::string_view id() const override { return "funken"; }
    std::string_view name() const override { return "Sparks"; }
    std::string_view description() const override { return "Random sparks that flash and fade"; }

    model::ParameterDefinitions parameters() const override {
        return {
            color_param({"farbe", "Color", kFarbe, "Colors", true, "Color of the sparks"}),
            float_param({"dichte", "Density", kDichte, 0.05, 1.0, 0.05, nullptr, "Pattern", true,
                         "How many sparks are visible at once"}),
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.5, 20.0, 0.5, nullptr, "Animation", true,
                         "How fast the sparks change"}),
            color_param({"hintergrund", "Background", kHintergrund, "Colors", true,
                         "Background color between the sparks"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const model::LinRgba spark = get_param_color(parameters, ids::farbe).value_or(default_pixel(kFarbe));
        const model::LinRgba background =
            get_param_color(parameters, ids::hintergrund).value_or(default_pixel(kHintergrund));
        const double density = get_param_f64(parameters, ids::dichte).value_or(kDichte);
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);

        // The picture changes once per step and cross-fades linearly into the next one.
        const double s = speed * context.time;
        // The whole part k numbers the step and f is the progress through it. At speed 3 and time
        // 0.75, s is 2.25, so step 2 is a quarter of the way into step 3.
        const double k = std::floor(s);
        const double f = s - std::trunc(s);
        const double a = 17.31 * k;
        // This must stay the same formula as a with k one higher. The next set then becomes
        // exactly the current set when the step advances, and the picture passes from one step to
        // the other without a jump.
        const double b = 17.31 * (k + 1.0);

        // An LED lit in neither step, only the next, only this one, or both: four pixels in all.
        const auto pixel = [&](double v) { return blend(background, spark, clamp01(to_f32(v))); };
        // The order is fixed by the index used below, 2 * lit_now + lit_next. With f = 0.25, an
        // LED lit only in the next step has a quarter of the spark color, one lit only now still
        // has three quarters, and one lit in both stays at full strength with no dip between
        // steps.
        const model::LinRgba pixels[4] = {pixel(0.0), pixel(f), pixel(1.0 - f), pixel(1.0)};

        const RunWalk walk(context, output);
        for_each_block(walk.count, [&](std::size_t start, std::size_t size) {
            std::array<double, kBlock> now, next, s_now, s_next;  // arguments, then noise values
            for (std::size_t j = 0; j < size; ++j) {
                // Spreads the positions out so that neighboring LEDs get clearly different noise
                // arguments.
                const double q = 100.0 * walk.p(start + j);
                now[j] = (a + q) * 12.9898 + 78.233;
                // Apart from the step offset, this matches the line above, including the
                // constants; the two sets line up across steps only while both lines agree.
                next[j] = (q + b) * 12.9898 + 78.233;
            }
            sine_noise_each(std::span(now).first(size), s_now);
            sine_noise_each(std::span(next).first(size), s_next);
            for (std::size_t j = 0; j < size; ++j) {
                // A higher density lets more noise values pass, so more LEDs light up. An LED
                // already lit stays lit when the density is raised within the same step, because
                // its noise value does not depend on the density.
                const bool lit_now = density > s_now[j];
                const bool lit_next = density > s_next[j];
                output[start + j] = pixels[2 * lit_now + lit_next];  // indexed, since the pattern is irregular
            }
        });
    }
};

}  // namespace

std::unique_ptr<Effect> make_sparks() { return std::make_unique<Sparks>(); }

}  // namespace lumavant::effects::builtin

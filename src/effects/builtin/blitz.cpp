/*
 * Switches the whole walk between one color and kOffPixel, deciding once per frame from the frame
 * time and giving each LED the same pixel. The position in the flash period is computed afresh
 * from the time, so no state is kept, and a skipped frame cannot put the rhythm out of step.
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

constexpr model::Rgba4 kFarbe{1.0, 1.0, 1.0, 1.0};
constexpr double kFrequenz = 5.0;
constexpr double kTastverhaeltnis = 0.5;

class Flash final : public Effect {
public:
    std::string_view id() const override { return "blitz"; }
    std::string_view name() const override { return "Flash"; }
    std::string_view description() const override { return "Strobe effect with adjustable frequency"; }

    model::ParameterDefinitions parameters() const override {
        return {
            color_param({"farbe", "Color", kFarbe, "Color", true, "Color of the flash"}),
            float_param({"frequenz", "Frequency", kFrequenz, 1.0, 25.0, 0.5, "Hz", "Timing", true,
                         "Flash frequency in Hertz (flashes per second)"}),
            float_param({"tastverhaeltnis", "Duty Cycle", kTastverhaeltnis, 0.1, 0.9, 0.05, nullptr, "Timing", true,
                         "Fraction of on-time per period (0.1 = short flash, 0.9 = almost constant)"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const model::LinRgba color = get_param_color(parameters, ids::farbe).value_or(default_pixel(kFarbe));
        const double frequency = get_param_f64(parameters, ids::frequenz).value_or(kFrequenz);
        const double duty = get_param_f64(parameters, ids::tastverhaeltnis).value_or(kTastverhaeltnis);
        // The phase is how much of the current period has passed, as a fraction. At 5 Hz a period
        // lasts 0.2 s, so time 0.25 gives 1.25 periods and a phase of 0.25.
        const double phase = rem(frequency * context.time, 1.0);
        // Each period starts with the lit part. With a duty of 0.5, phase 0.25 is lit and phase
        // 0.75 is dark; a phase equal to the duty is already dark, because the comparison is
        // strict.
        const model::LinRgba pixel = duty > phase ? color : kOffPixel;

        const std::size_t n = walk_length(context, output);
        for (std::size_t i = 0; i < n; ++i) output[i] = pixel;
    }
};

}  // namespace

std::unique_ptr<Effect> make_flash() { return std::make_unique<Flash>(); }

}  // namespace lumavant::effects::builtin

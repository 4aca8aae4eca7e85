/*
 * Runs a sine-shaped brightness wave along the strip in one colour. For each block of LEDs it
 * fills an array with sine arguments, takes all the sines in one call, maps them to brightness
 * above a minimum and writes the scaled channels as opaque pixels. Position sets where an LED lies
 * on the wave and time moves the wave along.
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

constexpr model::Rgba4 kFarbe{0.0, 0.5, 1.0, 1.0};
constexpr double kGeschwindigkeit = 1.0;
constexpr double kFrequenz = 2.0;
constexpr double kMinHelligkeit = 0.0;

class Wave final : public Effect {
public:
    std::string_view id() const override { return "welle"; }
    std::string_view name() const override { return "Wave"; }
    std::string_view description() const override { return "Running sine wave across the LED strip"; }

    model::ParameterDefinitions parameters() const override {
        return {
            color_param({"farbe", "Color", kFarbe, "Colors", true, "Color of the wave"}),
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.1, 10.0, 0.1, nullptr, "Animation", true,
                         "How fast the wave moves"}),
            float_param({"frequenz", "Frequency", kFrequenz, 0.5, 10.0, 0.5, nullptr, "Pattern", true,
                         "Number of wave crests across the strip"}),
            float_param({"min_helligkeit", "Min Brightness", kMinHelligkeit, 0.0, 0.5, 0.05, nullptr, "Colors", true,
                         "Minimum brightness in the wave trough"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const model::LinRgba c = get_param_color(parameters, ids::farbe).value_or(default_pixel(kFarbe));
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);
        const double frequency = get_param_f64(parameters, ids::frequenz).value_or(kFrequenz);
        const float floor = to_f32(get_param_f64(parameters, ids::min_helligkeit).value_or(kMinHelligkeit));
        // In radians, so at speed 1 one crest passes each LED per second.
        const double phase = speed * context.time * kTwoPi;

        const RunWalk walk(context, output);
        for_each_block(walk.count, [&](std::size_t start, std::size_t size) {
            std::array<double, kBlock> arguments, waves;
            // Subtracting the phase moves crests towards higher positions, by speed / frequency of
            // the run per second: half the run at the defaults.
            for (std::size_t j = 0; j < size; ++j) arguments[j] = walk.p(start + j) * frequency * kTwoPi - phase;
            // Only the first size entries are filled, and the last block may be short, so the span
            // is cut to match.
            sin_each(std::span(arguments).first(size), waves);
            std::array<float, kBlock> r, g, b;
            for (std::size_t j = 0; j < size; ++j) {
                const float w = to_f32(waves[j] * 0.5 + 0.5);
                // Squeezes the wave into the range from floor to 1 instead of clipping it, so the
                // trough keeps its shape. With a floor of 0.2, w = 0 gives 0.2, 0.5 gives 0.6 and
                // 1 stays 1.
                const float v = w * (1.0f - floor) + floor;
                r[j] = c.r * v;
                g[j] = c.g * v;
                b[j] = c.b * v;
            }
            write_opaque(output.subspan(start, size), r.data(), g.data(), b.data());
        });
    }
};

}  // namespace

std::unique_ptr<Effect> make_wave() { return std::make_unique<Wave>(); }

}  // namespace lumavant::effects::builtin

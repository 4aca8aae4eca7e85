/*
 * Blends two colours over a matrix along a travelling sine wave whose shape depends on the mode.
 * Each block goes through three steps: the mode turns positions into sine arguments, the sines are
 * taken for the whole block, and the result is mapped from -1 to 1 onto the blend between the
 * colours. One mode uses a second wave, which has its own arrays and is averaged with the first.
 */
#include <array>
#include <cmath>
#include <span>

#include "effects/builtin/builtin_effects.h"
#include "effects/builtin/mode.h"
#include "effects/builtin/param_ids.h"
#include "effects/builtin/param_table.h"
#include "effects/builtin/walk.h"
#include "effects/numeric.h"
#include "effects/param_access.h"
#include "effects/trig.h"

namespace lumavant::effects::builtin {
namespace {

constexpr double kGeschwindigkeit = 1.0;
constexpr double kModus = 0.0;
constexpr double kFrequenz = 3.0;
constexpr model::Rgba4 kFarbe1{0.0, 0.5, 1.0, 1.0};
constexpr model::Rgba4 kFarbe2{1.0, 0.0, 0.5, 1.0};

class Welle2d final : public Effect {
public:
    std::string_view id() const override { return "welle2d"; }
    std::string_view name() const override { return "Wave 2D"; }
    std::string_view description() const override { return "Two-dimensional wave patterns with two colors"; }

    model::ParameterDefinitions parameters() const override {
        return {
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.0, 5.0, 0.1, nullptr, "Animation", true,
                         "Wave speed"}),
            float_param({"modus", "Mode", kModus, 0.0, 3.0, 1.0, nullptr, "Pattern", false,
                         "0=Ripple, 1=Cross, 2=Diagonal, 3=Twirl"}),
            float_param({"frequenz", "Frequency", kFrequenz, 1.0, 12.0, 0.5, nullptr, "Pattern", true,
                         "Wave density"}),
            color_param({"farbe1", "Color 1", kFarbe1, "Colors", false, "First color"}),
            color_param({"farbe2", "Color 2", kFarbe2, "Colors", false, "Second color"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);
        const int mode = mode_of(get_param_f64(parameters, ids::modus).value_or(kModus));
        const double frequency = get_param_f64(parameters, ids::frequenz).value_or(kFrequenz);
        const model::LinRgba c1 = get_param_color(parameters, ids::farbe1).value_or(default_pixel(kFarbe1));
        const model::LinRgba c2 = get_param_color(parameters, ids::farbe2).value_or(default_pixel(kFarbe2));
        const double phase = speed * context.time * kTwoPi;
        // Turns a distance into radians, so the frequency counts waves per unit of the plane.
        const double f = frequency * kTwoPi;

        const PlaneWalk walk(context, output);
        for_each_block(walk.count, [&](std::size_t start, std::size_t size) {
            // The sine arguments of each LED; the cross mode adds a second wave along y.
            std::array<double, kBlock> along, across, wave, cross;
            for (std::size_t j = 0; j < size; ++j) {
                const double x = walk.x(start + j);
                const double y = walk.y(start + j);
                const double dx = x - 0.5;
                const double dy = y - 0.5;
                switch (mode) {
                    case 0:  // ripple
                        along[j] = std::sqrt(dx * dx + dy * dy) * f - phase;
                        break;
                    case 1:  // cross
                        along[j] = x * f - phase;
                        // The y wave runs at 0.7 of the speed, so the crossing pattern keeps
                        // changing instead of sliding as a whole. This is the only mode that fills
                        // across.
                        across[j] = y * f - 0.7 * phase;
                        break;
                    case 2:  // diagonal
                        along[j] = (x + y) / 1.414 * f - phase;
                        // Dividing by the root of 2 gives the true distance along the diagonal, so
                        // crests lie as far apart as in the other modes. Corner to corner that
                        // makes about 4.2 waves at frequency 3.
                        break;
                    default:  // twirl
                        // The angle jumps by 2 pi on the left of the centre. Doubled, that is two
                        // full turns of the sine, so no seam shows; the factor has to stay a whole
                        // number for this. It also gives the spiral two arms.
                        along[j] = 2.0 * std::atan2(dy, dx) + std::sqrt(dx * dx + dy * dy) * f - phase;
                        break;
                }
            }
            sin_each(std::span(along).first(size), wave);
            // Must test the same mode as the switch above, since across holds no values otherwise.
            if (mode == 1) sin_each(std::span(across).first(size), cross);
            for (std::size_t j = 0; j < size; ++j) {
                // Averaging keeps the sum of two sines within -1 to 1. A crest meeting a trough
                // gives 0, an even mix of both colours.
                const double w = mode == 1 ? (wave[j] + cross[j]) * 0.5 : wave[j];
                // A wave of -1 shows the first colour and 1 the second.
                output[start + j] = blend(c1, c2, to_f32(clamp01(w * 0.5 + 0.5)));
            }
        });
    }
};

}  // namespace

std::unique_ptr<Effect> make_welle2d() { return std::make_unique<Welle2d>(); }

}  // namespace lumavant::effects::builtin

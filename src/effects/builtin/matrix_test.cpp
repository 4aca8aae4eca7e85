/*
 * Shows one of four test pictures on an LED plane: fixed color quadrants, a diagonal rainbow,
 * rainbow rings or a pulsing checkerboard. Render reads the mode and the time once, prepares the
 * two checkerboard colors, and then picks each LED's color from its x and y alone. No LED depends
 * on another, and nothing is kept between frames.
 */
#include <cmath>

#include "effects/builtin/builtin_effects.h"
#include "effects/builtin/mode.h"
#include "effects/builtin/param_ids.h"
#include "effects/builtin/param_table.h"
#include "effects/builtin/walk.h"
#include "effects/hsv.h"
#include "effects/numeric.h"
#include "effects/param_access.h"

namespace lumavant::effects::builtin {
namespace {

constexpr double kGeschwindigkeit = 1.0;
constexpr double kModus = 0.0;

constexpr model::LinRgba kRed = model::LinRgba::opaque(1.0f, 0.0f, 0.0f);
constexpr model::LinRgba kBlue = model::LinRgba::opaque(0.0f, 0.0f, 1.0f);
constexpr model::LinRgba kGreen = model::LinRgba::opaque(0.0f, 1.0f, 0.0f);
constexpr model::LinRgba kYellow = model::LinRgba::opaque(1.0f, 1.0f, 0.0f);

class MatrixTest final : public Effect {
public:
    std::string_view id() const override { return "matrix_test"; }
    std::string_view name() const override { return "Matrix Test Pattern"; }
    std::string_view description() const override {
        return "Diagnostic pattern for LED matrices (quadrants, circles, grid)";
    }

    model::ParameterDefinitions parameters() const override {
        return {
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.0, 5.0, 0.1, nullptr, "Animation", true,
                         "Animation speed"}),
            float_param({"modus", "Mode", kModus, 0.0, 3.0, 1.0, nullptr, "Pattern", false,
                         "0=Quadrants, 1=Diagonal, 2=Circles, 3=Grid"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);
        // The table offers steps of 1, but a fractional value still picks a mode, as mode_of
        // truncates: 1.9 selects the diagonal.
        const int mode = mode_of(get_param_f64(parameters, ids::modus).value_or(kModus));
        const double t = speed * context.time;
        const float pulse = to_f32(std::sin(2.0 * t) * 0.5 + 0.5);
        // Even cells fade between blue at pulse 0 and red at pulse 1 while odd cells fade between
        // black and green. The fields are r, g, b, a, w and ct, in that order.
        const model::LinRgba even_cell{pulse, 0.0f, 1.0f - pulse, 1.0f, 0.0f, 0.5f};
        const model::LinRgba odd_cell{0.0f, pulse, 0.0f, 1.0f, 0.0f, 0.5f};

        const PlaneWalk walk(context, output);
        for (std::size_t i = 0; i < walk.count; ++i) {
            const double x = walk.x(i);
            const double y = walk.y(i);
            switch (mode) {
                case 0:  // quadrants, static
                    // Four different colors make the orientation readable: if x and y were
                    // swapped, blue and green would trade places while red and yellow stayed.
                    if (x < 0.5) {
                        output[i] = y < 0.5 ? kRed : kBlue;
                    } else {
                        output[i] = y < 0.5 ? kGreen : kYellow;
                    }
                    break;
                case 1: {  // diagonal
                    // LEDs with the same x + y share a hue. From corner (0, 0) to corner (1, 1)
                    // the hue makes one full turn, since (1 + 1) * 0.5 * 360 = 360.
                    const double hue = rem((x + y) * 0.5 * 360.0 + 60.0 * t, 360.0);
                    output[i] = hsv_to_rgb(to_f32(hue), 1.0f, 1.0f);
                    break;
                }
                case 2: {  // circles: 1440 degrees per unit of distance from the centre
                    const double dx = x - 0.5;
                    const double dy = y - 0.5;
                    const double r = std::sqrt(dx * dx + dy * dy);
                    // The angle turns negative once 90 t exceeds the distance term. Adding 360 and
                    // taking the remainder again brings it into range: at the centre with t = 1,
                    // -90 becomes 270. Subtracting the time makes the rings travel outwards.
                    const double hue = rem(rem(r * 2.0 * 360.0 * 2.0 - 90.0 * t, 360.0) + 360.0, 360.0);
                    output[i] = hsv_to_rgb(to_f32(hue), 1.0f, 1.0f);
                    break;
                }
                default: {  // an 8 by 8 checkerboard whose cells pulse
                    // Summed in 64 bits: the parity is that of the 32-bit sum, without its overflow.
                    const std::int64_t cell = std::int64_t{saturating_i32(std::floor(8.0 * x))} +
                                              std::int64_t{saturating_i32(std::floor(8.0 * y))};
                    // Testing against 0 also works for negative sums, where an odd cell gives -1
                    // rather than 1. Example: x = 0.3 and y = 0.2 give cells 2 and 1, sum 3, so
                    // odd.
                    output[i] = cell % 2 == 0 ? even_cell : odd_cell;
                    break;
                }
            }
        }
    }
};

}  // namespace

std::unique_ptr<Effect> make_matrix_test() { return std::make_unique<MatrixTest>(); }

}  // namespace lumavant::effects::builtin

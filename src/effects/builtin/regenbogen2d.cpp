/*
 * Paints a moving rainbow over a matrix by reducing each LED's plane position to one number u and
 * turning u into a hue. The mode decides the shape of the bands, the segments scale u, and a shift
 * that grows with time moves the colours. Hues are gathered a block at a time and converted
 * together at full saturation and value. Nothing is kept between frames.
 */
#include <array>
#include <cmath>
#include <span>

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
constexpr double kSegmente = 1.0;

class Regenbogen2d final : public Effect {
public:
    std::string_view id() const override { return "regenbogen2d"; }
    std::string_view name() const override { return "Rainbow 2D"; }
    std::string_view description() const override { return "2D rainbow with various directions"; }

    model::ParameterDefinitions parameters() const override {
        return {
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.0, 5.0, 0.1, nullptr, "Animation", true,
                         "Animation speed"}),
            float_param({"modus", "Mode", kModus, 0.0, 3.0, 1.0, nullptr, "Pattern", false,
                         "0=Diagonal, 1=Radial, 2=Spiral, 3=Diamond"}),
            float_param({"segmente", "Segments", kSegmente, 0.5, 5.0, 0.5, nullptr, "Pattern", true,
                         "Number of rainbow repetitions"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);
        const int mode = mode_of(get_param_f64(parameters, ids::modus).value_or(kModus));
        const double segments = get_param_f64(parameters, ids::segmente).value_or(kSegmente);
        // Counted in whole turns of the hue circle: at speed 1 the colours come round every two
        // seconds, and at speed 0 they stand still.
        const double shift = speed * context.time * 0.5;

        const PlaneWalk walk(context, output);
        for_each_block(walk.count, [&](std::size_t start, std::size_t size) {
            std::array<float, kBlock> hues;
            for (std::size_t j = 0; j < size; ++j) {
                const double x = walk.x(start + j);
                const double y = walk.y(start + j);
                const double dx = x - 0.5;
                const double dy = y - 0.5;
                double u;
                switch (mode) {
                    case 0:  // diagonal
                        u = (x + y) * 0.5;
                        break;
                    case 1:  // radial
                        // A corner lies 0.7071 from the centre, so the factor brings u to about 1
                        // there and one segment spans centre to corner.
                        u = std::sqrt(dx * dx + dy * dy) * 1.414;
                        break;
                    case 2:  // spiral
                        u = (std::atan2(dy, dx) / kTwoPi + 0.5 + 2.0 * std::sqrt(dx * dx + dy * dy)) * 0.5;
                        break;
                    // Takes every mode other than 0 to 2, so u has a value whatever mode_of
                    // returns. Here u is 0 at the centre and 1 at a corner.
                    default:  // diamond
                        u = std::fabs(dx) + std::fabs(dy);
                        break;
                }
                // Adding 360 before the second rem lifts a negative remainder into range. With u =
                // 0.75, one segment and shift 0.5 the product is 450, which becomes 90, then 450,
                // then 90 again.
                hues[j] = to_f32(rem(rem((u * segments + shift) * 360.0, 360.0) + 360.0, 360.0));
            }
            hsv_to_rgb_each(std::span(hues).first(size), 1.0f, 1.0f, output.subspan(start, size));
        });
    }
};

}  // namespace

std::unique_ptr<Effect> make_regenbogen2d() { return std::make_unique<Regenbogen2d>(); }

}  // namespace lumavant::effects::builtin

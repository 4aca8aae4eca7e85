/*
 * Spreads a color wheel along the run and turns it with time. For each block render computes an
 * angle per LED, wraps it to a hue and converts the hues to fully saturated, fully bright pixels.
 * Time enters as one offset for all LEDs, so the pattern shifts without changing shape.
 */
#include <array>
#include <cmath>
#include <span>

#include "effects/builtin/builtin_effects.h"
#include "effects/builtin/param_ids.h"
#include "effects/builtin/param_table.h"
#include "effects/builtin/walk.h"
#include "effects/hsv.h"
#include "effects/numeric.h"
#include "effects/param_access.h"

namespace lumavant::effects::builtin {
namespace {

constexpr double kGeschwindigkeit = 1.0;
constexpr double kSegmente = 1.0;

class Rainbow final : public Effect {
public:
    std::string_view id() const override { return "regenbogen"; }
    std::string_view name() const override { return "Rainbow"; }
    std::string_view description() const override { return "Colorful rainbow gradient that moves across the LEDs"; }

    model::ParameterDefinitions parameters() const override {
        return {
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.1, 10.0, 0.1, nullptr, "Animation", true,
                         "How fast the rainbow moves"}),
            float_param({"segmente", "Segments", kSegmente, 0.5, 5.0, 0.5, nullptr, "Pattern", true,
                         "Number of rainbow cycles across the entire LED run"}),
            boolean_param({"spiegel", "Mirror", false, "Pattern", false,
                           "Mirrors the pattern symmetrically around the center"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);
        const double segments = get_param_f64(parameters, ids::segmente).value_or(kSegmente);
        const bool mirror = get_param_bool(parameters, ids::spiegel).value_or(false);
        const double offset = speed * context.time * 60.0;  // 60 degrees per second at speed 1

        const RunWalk walk(context, output);
        for_each_block(walk.count, [&](std::size_t start, std::size_t size) {
            // The hues of a block in two passes, so both run on the vector unit: the angle, then its
            // remainder (wrap_hues_each gives exactly rem(angle, 360)).
            std::array<double, kBlock> degrees;
            for (std::size_t j = 0; j < size; ++j) {
                const double p = walk.p(start + j);
                // Mirroring gives 1 at both ends and 0 in the middle, so p = 0.25 and p = 0.75
                // both become 0.5. Each half then shows the full number of segments, and the
                // colors move towards the centre.
                const double q = mirror ? std::fabs(2.0 * p - 1.0) : p;
                // Segments scale the position but not the offset: an LED changes hue at the same
                // rate whatever their number, while the bands travel more slowly the more there
                // are. The angle stays in double because the offset grows with time; it is
                // narrowed to float after wrapping.
                degrees[j] = q * 360.0 * segments + offset;
            }
            std::array<float, kBlock> hues;
            wrap_hues_each(std::span(degrees).first(size), hues);
            hsv_to_rgb_each(std::span(hues).first(size), 1.0f, 1.0f, output.subspan(start, size));
        });
    }
};

}  // namespace

// Rainbow is local to this file, so other code creates it through this function and sees it as an
// Effect.
std::unique_ptr<Effect> make_rainbow() { return std::make_unique<Rainbow>(); }

}  // namespace lumavant::effects::builtin

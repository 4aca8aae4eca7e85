/*
 * Cycles the whole walk through three colors, computing one blended pixel per frame and copying it
 * to each LED. The frame time is reduced to a position in a three-part cycle, whose whole part
 * picks the pair of colors and whose fraction sets how far the fade between them has come. No
 * state is kept, so the same time and parameters give the same pixel.
 */
#include <array>
#include <cmath>

#include "effects/builtin/builtin_effects.h"
#include "effects/builtin/param_ids.h"
#include "effects/builtin/param_table.h"
#include "effects/builtin/walk.h"
#include "effects/numeric.h"
#include "effects/param_access.h"

namespace lumavant::effects::builtin {
namespace {

constexpr model::Rgba4 kFarbeA{1.0, 0.0, 0.0, 1.0};
constexpr model::Rgba4 kFarbeB{0.0, 1.0, 0.0, 1.0};
constexpr model::Rgba4 kFarbeC{0.0, 0.0, 1.0, 1.0};
constexpr double kGeschwindigkeit = 0.5;

class ColorFade final : public Effect {
public:
    std::string_view id() const override { return "farbwechsel"; }
    std::string_view name() const override { return "Color Fade"; }
    std::string_view description() const override { return "Smooth fade between colors – all LEDs the same"; }

    model::ParameterDefinitions parameters() const override {
        return {
            color_param({"farbe_a", "Color 1", kFarbeA, "Colors", true, "First color"}),
            color_param({"farbe_b", "Color 2", kFarbeB, "Colors", true, "Second color"}),
            color_param({"farbe_c", "Color 3", kFarbeC, "Colors", true, "Third color"}),
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.05, 3.0, 0.05, nullptr, "Animation", true,
                         "How fast colors change"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        // The order in this array is the order of the fades: A to B, B to C, then C back to A.
        const std::array<model::LinRgba, 3> colors{
            get_param_color(parameters, ids::farbe_a).value_or(default_pixel(kFarbeA)),
            get_param_color(parameters, ids::farbe_b).value_or(default_pixel(kFarbeB)),
            get_param_color(parameters, ids::farbe_c).value_or(default_pixel(kFarbeC)),
        };
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);

        // One fade per 1 / speed seconds, three fades per cycle.
        const double c = rem(speed * context.time, 3.0);
        // The whole part of c is the index of the color being left. At speed 0.5 and time 5, c is
        // 2.5, so k is 2 and f is 0.5: halfway from the third color to the first.
        const std::uint64_t k = saturating_u64(std::floor(c));
        const float f = to_f32(c - std::trunc(c));
        // Half a cosine wave eases the fade, so it starts and ends slowly and does not jerk as the
        // color pair changes. A fraction of 0.25 gives a weight of about 0.15, while 0.5 still
        // gives 0.5.
        const float e = clamp01((1.0f - std::cos(f * kPiF)) * 0.5f);
        // The modulo closes the cycle, since k = 2 needs index 0 as its target, and it keeps both
        // indexes inside the array for any k.
        const model::LinRgba pixel = blend(colors[k % 3], colors[(k + 1) % 3], e);

        const std::size_t n = walk_length(context, output);
        for (std::size_t i = 0; i < n; ++i) output[i] = pixel;
    }
};

}  // namespace

std::unique_ptr<Effect> make_color_fade() { return std::make_unique<ColorFade>(); }

}  // namespace lumavant::effects::builtin

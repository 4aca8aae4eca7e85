/*
 * Moves a bright dot back and forth along the run, with a dimmer halo around it. The dot's centre
 * comes from a sine of the time, and each LED's brightness follows from its distance to that
 * centre alone. Core and halo are computed separately and the brighter one scales the colour, so
 * the two never add up.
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

constexpr model::Rgba4 kFarbe{1.0, 0.0, 0.0, 1.0};
constexpr double kGeschwindigkeit = 1.0;
constexpr double kBreite = 0.15;
constexpr double kTrack = 0.3;

class Scanner final : public Effect {
public:
    std::string_view id() const override { return "scanner"; }
    std::string_view name() const override { return "Scanner"; }
    std::string_view description() const override {
        return "Glowing dot moves back and forth with a trailing track";
    }

    model::ParameterDefinitions parameters() const override {
        return {
            color_param({"farbe", "Color", kFarbe, "Colors", true, "Color of the glowing dot"}),
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.1, 5.0, 0.1, nullptr, "Animation", true,
                         "How fast the dot moves"}),
            float_param({"breite", "Width", kBreite, 0.02, 0.5, 0.01, nullptr, "Pattern", true,
                         "Width of the glowing dot"}),
            float_param({"track", "Trail", kTrack, 0.0, 0.8, 0.05, nullptr, "Pattern", true,
                         "Length of the trailing glow"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const model::LinRgba c = get_param_color(parameters, ids::farbe).value_or(default_pixel(kFarbe));
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);
        const double width = get_param_f64(parameters, ids::breite).value_or(kBreite);
        const double trail = get_param_f64(parameters, ids::track).value_or(kTrack);
        // Guards the division by trail below: a trail of 0 leaves just the core.
        const bool glowing = trail > 0.0;
        // Swings between the ends with a period of 4 pi / speed seconds.
        const double centre = clamp01(std::sin(speed * context.time * 0.5) * 0.5 + 0.5);

        const RunWalk walk(context, output);
        for (std::size_t i = 0; i < walk.count; ++i) {
            const double d = std::fabs(walk.p(i) - centre);
            // The core falls in a straight line from 1 at the centre to 0 at a distance of one
            // width.
            double v = max_num(0.0, 1.0 - min_num(d / width, 1.0));
            if (glowing) {
                // The halo holds 0.5 out to one width and then fades to 0 over the trail, on both
                // sides of the dot. With width 0.15 and trail 0.3, a distance of 0.3 gives 0.25,
                // while at 0.12 the halo's 0.5 beats the core's 0.2.
                const double glow = max_num(0.0, 1.0 - min_num(max_num(d - width, 0.0) / trail, 1.0)) * 0.5;
                v = max_num(v, glow);  // the glow wins where the core is NaN
            }
            const float vf = to_f32(v);
            output[i] = model::LinRgba::opaque(c.r * vf, c.g * vf, c.b * vf);
        }
    }
};

}  // namespace

std::unique_ptr<Effect> make_scanner() { return std::make_unique<Scanner>(); }

}  // namespace lumavant::effects::builtin

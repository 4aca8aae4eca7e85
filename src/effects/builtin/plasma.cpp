#include <cmath>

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
constexpr double kSkala = 1.0;
constexpr double kSaettigung = 1.0;
constexpr double kHelligkeit = 1.0;

class Plasma final : public Effect {
public:
    std::string_view id() const override { return "plasma"; }
    std::string_view name() const override { return "Plasma"; }
    std::string_view description() const override { return "Psychedelic plasma pattern with overlaid waves"; }

    model::ParameterDefinitions parameters() const override {
        return {
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.1, 5.0, 0.1, nullptr, "Animation", true,
                         "Animation speed"}),
            float_param({"skala", "Scale", kSkala, 0.2, 5.0, 0.1, nullptr, "Pattern", true,
                         "Size of the plasma pattern"}),
            float_param({"saettigung", "Saturation", kSaettigung, 0.0, 1.0, 0.05, nullptr, "Colors", true,
                         "Color saturation of the plasma"}),
            float_param({"helligkeit", "Brightness", kHelligkeit, 0.1, 1.0, 0.05, nullptr, "Colors", true,
                         "Overall brightness"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);
        const double scale = get_param_f64(parameters, ids::skala).value_or(kSkala);
        const float saturation = to_f32(get_param_f64(parameters, ids::saettigung).value_or(kSaettigung));
        const float brightness = to_f32(get_param_f64(parameters, ids::helligkeit).value_or(kHelligkeit));

        const double t = speed * context.time;
        const double t1 = 1.3 * t;
        const double t2 = 0.7 * t;
        const double t3 = 1.1 * t;
        const double drift = std::cos(0.4 * t);

        const RunWalk walk(context, output);
        for (std::size_t i = 0; i < walk.count; ++i) {
            const double x = walk.p(i) * scale;
            // 6.28 and 3.14 are the decimal constants of the pattern, not 2 pi and pi.
            const double s1 = std::sin(x * 6.28 + t1);
            const double s2 = std::sin(2.0 * (x * 3.14) + t2);
            const double s3 = std::sin(std::sin(x * 4.0 + t3) + drift);
            const double hue = rem((s1 + s2 + s3 + 3.0) / 6.0 * 360.0, 360.0);
            output[i] = hsv_to_rgb(to_f32(hue), saturation, brightness);
        }
    }
};

}  // namespace

std::unique_ptr<Effect> make_plasma() { return std::make_unique<Plasma>(); }

}  // namespace lumavant::effects::builtin

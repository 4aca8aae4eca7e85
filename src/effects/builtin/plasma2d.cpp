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
constexpr double kSkala = 2.0;
constexpr double kKomplexitaet = 1.0;
constexpr double kSaettigung = 1.0;
constexpr double kHelligkeit = 1.0;

class Plasma2d final : public Effect {
public:
    std::string_view id() const override { return "plasma2d"; }
    std::string_view name() const override { return "Plasma 2D"; }
    std::string_view description() const override { return "Psychedelic 2D plasma with overlaid waves"; }

    model::ParameterDefinitions parameters() const override {
        return {
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.1, 5.0, 0.1, nullptr, "Animation", true,
                         "Animation speed"}),
            float_param({"skala", "Scale", kSkala, 0.5, 8.0, 0.1, nullptr, "Pattern", true, "Size of the pattern"}),
            float_param({"komplexitaet", "Complexity", kKomplexitaet, 0.0, 1.0, 0.05, nullptr, "Pattern", true,
                         "Number of overlaid waves"}),
            float_param({"saettigung", "Saturation", kSaettigung, 0.0, 1.0, 0.05, nullptr, "Colors", true,
                         "Color saturation"}),
            float_param({"helligkeit", "Brightness", kHelligkeit, 0.1, 1.0, 0.05, nullptr, "Colors", true,
                         "Overall brightness"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);
        const double scale = get_param_f64(parameters, ids::skala).value_or(kSkala);
        const double c = get_param_f64(parameters, ids::komplexitaet).value_or(kKomplexitaet);
        const float saturation = to_f32(get_param_f64(parameters, ids::saettigung).value_or(kSaettigung));
        const float brightness = to_f32(get_param_f64(parameters, ids::helligkeit).value_or(kHelligkeit));

        const double t = speed * context.time;
        const double range = 4.0 * c + 8.0;  // the span of the lifted sum of the waves

        // The waves of one coordinate alone are kept from the previous LED: along a matrix line one
        // coordinate stays the same (on a strip y is always 0.5). NaN never matches, so it is recomputed.
        double last_x = std::nan(""), wave_x1 = 0.0, wave_x7 = 0.0;
        double last_y = std::nan(""), wave_y2 = 0.0, wave_y6 = 0.0;

        const PlaneWalk walk(context, output);
        for (std::size_t i = 0; i < walk.count; ++i) {
            const double x = walk.x(i) * scale;
            const double y = walk.y(i) * scale;
            if (x != last_x) {
                last_x = x;
                wave_x1 = std::sin(2.5 * x + 1.3 * t);
                wave_x7 = std::sin(2.0 * x - 0.3 * t);
            }
            if (y != last_y) {
                last_y = y;
                wave_y2 = std::sin(2.5 * y + 0.9 * t);
                wave_y6 = std::cos(3.0 * y + t);
            }
            const double rx = x / scale - 0.5;
            const double ry = y / scale - 0.5;
            const double r = std::sqrt(rx * rx + ry * ry);
            const double s1 = wave_x1;
            const double s2 = wave_y2;
            const double s3 = std::sin(1.8 * (x + y) + 0.7 * t);
            const double s4 = std::sin(8.0 * r - 1.5 * t);
            const double s5 = std::sin(1.5 * x - 2.0 * y + 0.5 * t);  // enters only through s6
            const double s6 = wave_y6 * s5 * c;
            const double s7 = wave_x7 * std::cos(4.0 * r + 0.8 * t) * c;
            const double hue = rem((s1 + s2 + s3 + s4 + s6 + s7 + 2.0 * c + 4.0) / range * 360.0, 360.0);
            output[i] = hsv_to_rgb(to_f32(hue), saturation, brightness);
        }
    }
};

}  // namespace

std::unique_ptr<Effect> make_plasma2d() { return std::make_unique<Plasma2d>(); }

}  // namespace lumavant::effects::builtin

/*
 * Colors the run with a hue that comes from three overlaid sine waves moving at different rates.
 * Each block passes through stages: wave arguments, sines, a second sine over the third wave, the
 * sum turned into a hue, and the conversion to pixels. Saturation and brightness are the same for
 * the whole frame, so only the hue varies along the run.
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
#include "effects/trig.h"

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
        // Does not depend on the position, so it is computed once per frame and shifts the third
        // wave as a whole.
        const double drift = std::cos(0.4 * t);

        const RunWalk walk(context, output);
        for_each_block(walk.count, [&](std::size_t start, std::size_t size) {
            std::array<double, kBlock> a1, a2, a3, s1, s2, s3;
            for (std::size_t j = 0; j < size; ++j) {
                // The position is multiplied by the scale, so a higher value packs more waves into
                // the run: the first wave makes about one cycle at scale 1 and about five at scale
                // 5.
                const double x = walk.p(start + j) * scale;
                // 6.28 and 3.14 are the decimal constants of the pattern, not 2 pi and pi.
                a1[j] = x * 6.28 + t1;
                // The same spacing as the first wave, 2 * 3.14 = 6.28, but a slower time term, so
                // the two drift against each other.
                a2[j] = 2.0 * (x * 3.14) + t2;
                a3[j] = x * 4.0 + t3;
            }
            sin_each(std::span(a1).first(size), s1);
            sin_each(std::span(a2).first(size), s2);
            sin_each(std::span(a3).first(size), s3);
            // Feeds the third wave through a second sine, giving sin(sin(a3) + drift). a3 is
            // reused as the input, which is possible because its first sines are already in s3.
            for (std::size_t j = 0; j < size; ++j) a3[j] = s3[j] + drift;
            sin_each(std::span(a3).first(size), s3);
            std::array<float, kBlock> hues;
            for (std::size_t j = 0; j < size; ++j) {
                // Three sines sum to -3 to 3; adding 3 and dividing by 6 maps that to 0 to 1. A
                // sum of 0 gives hue 180, and the top value 360 wraps to 0.
                hues[j] = to_f32(rem((s1[j] + s2[j] + s3[j] + 3.0) / 6.0 * 360.0, 360.0));
            }
            hsv_to_rgb_each(std::span(hues).first(size), saturation, brightness, output.subspan(start, size));
        });
    }
};

}  // namespace

std::unique_ptr<Effect> make_plasma() { return std::make_unique<Plasma>(); }

}  // namespace lumavant::effects::builtin

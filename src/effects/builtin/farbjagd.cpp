/*
 * Lays a cosine wave along the walk and uses its height to mix two colors, while the frame time
 * shifts the wave so that the pattern travels. Each block goes through three stages: phase angles
 * are collected, cos_each turns them into cosines together, and the results are blended into the
 * output. The buffers are local to a block and the motion comes from the time alone, so nothing
 * carries over between frames.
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

constexpr model::Rgba4 kFarbeA{1.0, 0.0, 0.0, 1.0};
constexpr model::Rgba4 kFarbeB{0.0, 0.0, 1.0, 1.0};
constexpr double kGeschwindigkeit = 1.0;
constexpr std::int64_t kSegmente = 3;

class ColorChase final : public Effect {
public:
    std::string_view id() const override { return "farbjagd"; }
    std::string_view name() const override { return "Color Chase"; }
    std::string_view description() const override { return "Running color segments across the LED strip"; }

    model::ParameterDefinitions parameters() const override {
        return {
            color_param({"farbe_a", "Color A", kFarbeA, "Colors", true, "First color of the alternating pattern"}),
            color_param({"farbe_b", "Color B", kFarbeB, "Colors", true, "Second color of the alternating pattern"}),
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.1, 10.0, 0.1, nullptr, "Animation", true,
                         "How fast the color segments move across the strip"}),
            integer_param({"segmente", "Segments", kSegmente, 1, 20, 1, nullptr, "Pattern", true,
                           "Number of visible color transitions across the whole strip"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const model::LinRgba a = get_param_color(parameters, ids::farbe_a).value_or(default_pixel(kFarbeA));
        const model::LinRgba b = get_param_color(parameters, ids::farbe_b).value_or(default_pixel(kFarbeB));
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);
        // An Integer parameter that also takes a Float value, unlike every other one.
        const std::optional<std::int64_t> whole = get_param_i64(parameters, ids::segmente);
        // The integer reading is tried first, then the float one, and the default applies only if
        // both fail. A fractional count such as 2.5 is used as it is, which leaves a partial wave
        // at the end of the walk.
        const double segments = whole ? static_cast<double>(*whole)
                                      : get_param_f64(parameters, ids::segmente).value_or(static_cast<double>(kSegmente));
        // The shift counts whole waves, so at speed 1 one wave passes a fixed LED per second. More
        // segments make each wave shorter, and the pattern then covers less of the strip in the
        // same time.
        const double shift = speed * context.time;

        const RunWalk walk(context, output);
        for_each_block(walk.count, [&](std::size_t start, std::size_t size) {
            std::array<double, kBlock> arguments, waves;
            for (std::size_t j = 0; j < size; ++j) {
                // The remainder drops whole turns, which leaves the cosine unchanged but keeps the
                // angle small however long the effect runs. At p = 0.5 with 3 segments and shift
                // 0.25, the sum 1.75 becomes 0.75 of a turn. The index must include start, or each
                // block would repeat the first one's pattern.
                arguments[j] = kTwoPi * rem(walk.p(start + j) * segments + shift, 1.0);
            }
            cos_each(std::span(arguments).first(size), waves);
            for (std::size_t j = 0; j < size; ++j) {
                // Maps the cosine from -1..1 to a mixing weight in 0..1; a cosine of 0 gives 0.5,
                // an even mix.
                const float e = to_f32(clamp01(waves[j] * 0.5 + 0.5));
                output[start + j] = blend(a, b, e);
            }
        });
    }
};

}  // namespace

std::unique_ptr<Effect> make_color_chase() { return std::make_unique<ColorChase>(); }

}  // namespace lumavant::effects::builtin

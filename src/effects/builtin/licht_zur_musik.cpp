/*
 * Mixes three moving color bands whose strength follows the bass, mids and highs levels, with bass
 * in the middle of the run, mids around it and highs towards the ends. Levels and phases are
 * worked out once per frame. The LEDs then go through in blocks: wave arguments first, then their
 * sines in place, then envelopes and color mixing. Without audio the levels and the boost stay 0,
 * so the LEDs come out black.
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

constexpr double kGeschwindigkeit = 1.0;
constexpr double kEmpfindlichkeit = 5.0;
constexpr model::Rgba4 kBassFarbe{1.0, 0.0, 0.2, 1.0};
constexpr model::Rgba4 kMittenFarbe{0.0, 1.0, 0.4, 1.0};
constexpr model::Rgba4 kHoehenFarbe{0.0, 0.3, 1.0, 1.0};

// This render computes in f32 throughout.
class LightToMusic final : public Effect {
public:
    std::string_view id() const override { return "licht_zur_musik"; }
    std::string_view name() const override { return "Light to Music"; }
    std::string_view description() const override {
        return "Audio-reactive effect: bass, mids and highs as color bands";
    }

    model::ParameterDefinitions parameters() const override {
        return {
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.1, 5.0, 0.1, nullptr, "Animation", true,
                         "Base speed of the animations"}),
            float_param({"empfindlichkeit", "Sensitivity", kEmpfindlichkeit, 0.5, 100.0, 0.5, nullptr, "Audio", true,
                         "Sensitivity of the audio reaction"}),
            color_param({"bass_farbe", "Bass Color", kBassFarbe, "Color", true, "Color for low frequencies"}),
            color_param({"mitten_farbe", "Mids Color", kMittenFarbe, "Color", true, "Color for mid frequencies"}),
            color_param({"hoehen_farbe", "Highs Color", kHoehenFarbe, "Color", true, "Color for high frequencies"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const float speed = to_f32(get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit));
        const float gain = to_f32(get_param_f64(parameters, ids::empfindlichkeit).value_or(kEmpfindlichkeit));
        const model::LinRgba bass_color =
            get_param_color(parameters, ids::bass_farbe).value_or(default_pixel(kBassFarbe));
        const model::LinRgba mids_color =
            get_param_color(parameters, ids::mitten_farbe).value_or(default_pixel(kMittenFarbe));
        const model::LinRgba highs_color =
            get_param_color(parameters, ids::hoehen_farbe).value_or(default_pixel(kHoehenFarbe));

        // Time is narrowed to float here, and the three phases below are derived from this one
        // product.
        const float s = speed * to_f32(context.time);
        float bass_level = 0.0f, mids_level = 0.0f, highs_level = 0.0f, boost = 0.0f;
        if (context.audio) {
            bass_level = context.audio->bass;
            mids_level = context.audio->mids;
            highs_level = context.audio->highs;
            boost = context.audio->beat ? 0.6f : 0.0f;  // a white lift on every beat
        }
        // The cap keeps a loud signal from pushing a band past full strength. At the default gain
        // of 5, a level of 0.1 gives 0.5 and any level from 0.2 up gives 1.
        const float bass_amount = min_num(bass_level * gain, 1.0f);
        const float mids_amount = min_num(mids_level * gain, 1.0f);
        const float highs_amount = min_num(highs_level * gain, 1.0f);
        // The factor runs from 1 in silence to 4 at full bass.
        const float bass_phase = (3.0f * bass_amount + 1.0f) * s;  // the louder the bass, the faster its pattern
        const float mid_phase = 4.0f * s;
        const float high_phase = 8.0f * s;

        const float leds = static_cast<float>(context.led_count);
        const std::size_t n = walk_length(context, output);
        // Each call fills one stretch of the output. The arrays hold kBlock entries but just the
        // first size of them are set, which is why the spans below are cut with first(size).
        for_each_block(n, [&](std::size_t start, std::size_t size) {
            std::array<float, kBlock> u, c, bass_wave, mid_wave, high_wave;
            for (std::size_t j = 0; j < size; ++j) {
                // Divides by the LED count of the context, not by n, so the position of an LED
                // does not depend on how many are written.
                u[j] = static_cast<float>(start + j) / leds;
                c[j] = std::fabs(u[j] - 0.5f) * 2.0f;  // 0 in the middle of the run, 1 at both ends
                // Built on c, so the pattern is symmetric: two full waves between the middle and
                // an end, moving outwards as the phase grows.
                bass_wave[j] = (c[j] - bass_phase) * kTwoPiF * 2.0f;
                // This wave and the next move towards the start of the run, both by 0.2 runs per
                // unit of s (4 / 20 and 8 / 40).
                mid_wave[j] = 20.0f * u[j] + mid_phase;
                high_wave[j] = 40.0f * u[j] + high_phase;
            }
            // Input and output are the same array: from here on bass_wave holds sines, no longer
            // angles.
            sin_each(std::span<const float>(bass_wave).first(size), bass_wave);
            sin_each(std::span<const float>(mid_wave).first(size), mid_wave);
            sin_each(std::span<const float>(high_wave).first(size), high_wave);
            std::array<float, kBlock> r, g, b;
            for (std::size_t j = 0; j < size; ++j) {
                // The wave swings between 0.4 and 1. The envelope falls from 1 in the middle to 0
                // at c = 2/3 and is negative beyond, where clamp01 turns the band off.
                const float bass = clamp01((bass_wave[j] * 0.3f + 0.7f) * (1.0f - 1.5f * c[j]) * bass_amount);
                // The inner clamp forms a triangle that peaks at c = 0.4 and reaches 0 at c = 0.15
                // and c = 0.65.
                const float mids = clamp01((mid_wave[j] * 0.3f + 0.7f) * clamp01(1.0f - 4.0f * std::fabs(c[j] - 0.4f)) *
                                           mids_amount);
                const float highs = clamp01((high_wave[j] * 0.5f + 0.5f) * c[j] * highs_amount);
                // Bands overlap and add up, so the sum can pass 1 and is clamped again. The boost
                // enters every channel equally and does not depend on the band levels.
                r[j] = clamp01(bass_color.r * bass + mids_color.r * mids + highs_color.r * highs + boost);
                g[j] = clamp01(bass_color.g * bass + mids_color.g * mids + highs_color.g * highs + boost);
                b[j] = clamp01(bass_color.b * bass + mids_color.b * mids + highs_color.b * highs + boost);
            }
            write_opaque(output.subspan(start, size), r.data(), g.data(), b.data());
        });
    }
};

}  // namespace

std::unique_ptr<Effect> make_light_to_music() { return std::make_unique<LightToMusic>(); }

}  // namespace lumavant::effects::builtin

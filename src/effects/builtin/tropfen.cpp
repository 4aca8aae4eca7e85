/*
 * Lights short-lived spots at scattered places along the run and lets them fade. Twenty slots each
 * start one drop per period, and start time, place and strength are all derived from the clock and
 * a hash, so no list of drops is carried between frames. A frame clears its LEDs, collects the
 * drops still alive and then adds their light to each LED within reach.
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

constexpr model::Rgba4 kFarbe{0.2, 0.5, 1.0, 1.0};
constexpr double kRate = 3.0;
constexpr double kVerblassen = 2.0;
constexpr double kGroesse = 0.05;
// Tied to the 20.0 in the period below: the period must hold as many drop intervals as there are
// slots, or the average rate no longer matches the parameter.
constexpr int kSlots = 20;

struct Drop {
    double centre;
    float strength;
};

class Drops final : public Effect {
public:
    std::string_view id() const override { return "tropfen"; }
    std::string_view name() const override { return "Drops"; }
    std::string_view description() const override { return "Falling raindrops that flash and fade"; }

    model::ParameterDefinitions parameters() const override {
        return {
            color_param({"farbe", "Color", kFarbe, "Colors", true, "Color of the drops"}),
            float_param({"rate", "Rate", kRate, 0.5, 15.0, 0.5, "Hz", "Animation", true,
                         "How many drops fall per second"}),
            float_param({"verblassen", "Fade", kVerblassen, 0.5, 8.0, 0.5, nullptr, "Animation", true,
                         "How fast the drops fade"}),
            float_param({"groesse", "Size", kGroesse, 0.01, 0.2, 0.01, nullptr, "Pattern", true,
                         "Radius of each drop"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        // Clearing ignores the position list, so LEDs that have no position are turned off too. It
        // must come first, as the drops are added to what is in the output.
        const std::size_t cleared = walk_length(context, output);
        for (std::size_t i = 0; i < cleared; ++i) output[i] = kOffPixel;

        const model::LinRgba c = get_param_color(parameters, ids::farbe).value_or(default_pixel(kFarbe));
        const std::optional<double> fade = get_param_f64(parameters, ids::verblassen);
        // Seconds until a drop is gone; the default fade of 2 gives 0.5.
        const double life = fade ? 1.0 / *fade : 1.0 / kVerblassen;
        const double rate = get_param_f64(parameters, ids::rate).value_or(kRate);
        const double size = get_param_f64(parameters, ids::groesse).value_or(kGroesse);
        const double period = 20.0 / rate;
        const double t = context.time;

        // The visible drops of this frame, in slot order so that overlapping drops add up in that order.
        std::array<Drop, kSlots> drops{};
        int visible = 0;
        for (int k = 0; k < kSlots; ++k) {
            const double slot = static_cast<double>(k);
            // Every period begins with the starts of all slots within its first 1 / rate seconds.
            const double offset = hash_noise(slot * 7.13 * 12.9898 + 78.233) / rate;
            // The latest start of this slot at or before t. With rate 3, offset 0.2 and t = 10 the
            // period is 6.67 and the start 6.87; the age of 3.13 is past the default life, so the
            // slot is dark.
            const double start = std::floor((t - offset) / period) * period + offset;
            const double age = t - start;
            if (age < 0.0 || age > life) continue;
            // Hashing the start time keeps the place fixed while the drop lives and picks another
            // in the next period.
            const double centre = hash_noise((start * 31.37 + slot * 5.71) * 12.9898 + 78.233);
            const double fall = 1.0 - age / life;
            drops[static_cast<std::size_t>(visible++)] = Drop{centre, to_f32(fall * fall)};
        }
        if (visible == 0) return;

        const RunWalk walk(context, output);
        for (std::size_t i = 0; i < walk.count; ++i) {
            const double p = walk.p(i);
            model::LinRgba& pixel = output[i];
            for (int j = 0; j < visible; ++j) {
                const Drop& drop = drops[static_cast<std::size_t>(j)];
                const double dist = std::fabs(p - drop.centre);
                // Written so that a size of 0 or a NaN distance also skips the drop, which keeps
                // the division below from seeing a zero size.
                if (!(dist < size)) continue;
                // Halfway through its life a drop has strength 0.25; at a fifth of its radius from
                // the centre that leaves 0.8 * 0.25 = 0.2.
                const float e = to_f32(1.0 - dist / size) * drop.strength;
                pixel.r = min_num(pixel.r + c.r * e, 1.0f);
                pixel.g = min_num(pixel.g + c.g * e, 1.0f);
                pixel.b = min_num(pixel.b + c.b * e, 1.0f);
                pixel.a = 1.0f;
            }
        }
    }
};

}  // namespace

std::unique_ptr<Effect> make_drops() { return std::make_unique<Drops>(); }

}  // namespace lumavant::effects::builtin

/*
 * Flashes a run of LEDs in one colour, with a pattern deciding which LEDs take part in a flash.
 * Time multiplied by frequency is split into the number of the current flash and the phase within
 * it; the phase is compared with the duty cycle and the number varies the selection. An LED gets
 * either the full colour or the off pixel, with no fading. The choice is recomputed from the time
 * in each frame, so nothing has to be remembered.
 */
#include <cmath>
#include <string_view>

#include "effects/builtin/builtin_effects.h"
#include "effects/builtin/param_ids.h"
#include "effects/builtin/param_table.h"
#include "effects/builtin/walk.h"
#include "effects/numeric.h"
#include "effects/param_access.h"

namespace lumavant::effects::builtin {
namespace {

constexpr model::Rgba4 kFarbe{1.0, 1.0, 1.0, 1.0};
constexpr double kFrequenz = 5.0;
constexpr double kTastverhaeltnis = 0.3;

enum class Pattern { Full, Alternating, Random, Wave };

// Exact, case-sensitive: an unknown text flashes the whole run.
Pattern pattern_of(const model::ParameterMap& parameters) {
    const model::ParameterValue* value = find_param(parameters, ids::muster);
    const std::string* text = value == nullptr ? nullptr : value->as_enum();
    // Covers both a missing parameter and one that holds no enum text; either way the pointer must
    // not be read.
    if (text == nullptr) return Pattern::Full;
    if (*text == "alternierend") return Pattern::Alternating;
    if (*text == "zufall") return Pattern::Random;
    if (*text == "welle") return Pattern::Wave;
    return Pattern::Full;
}

class Strobe final : public Effect {
public:
    std::string_view id() const override { return "stroboskop"; }
    std::string_view name() const override { return "Strobe"; }
    std::string_view description() const override { return "Advanced strobe effect with various patterns"; }

    model::ParameterDefinitions parameters() const override {
        return {
            color_param({"farbe", "Color", kFarbe, "Colors", true, "Flash color"}),
            float_param({"frequenz", "Frequency", kFrequenz, 0.5, 25.0, 0.5, "Hz", "Animation", true,
                         "Flash frequency in Hz"}),
            enum_param({"muster",
                        "Pattern",
                        "voll",
                        {{"voll", "Full"}, {"alternierend", "Alternating"}, {"zufall", "Random"}, {"welle", "Wave"}},
                        "Pattern",
                        false,
                        "Type of flash pattern"}),
            float_param({"tastverhaeltnis", "Duty Cycle", kTastverhaeltnis, 0.05, 0.9, 0.05, nullptr, "Animation",
                         true, "On-time relative to the total period"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const model::LinRgba color = get_param_color(parameters, ids::farbe).value_or(default_pixel(kFarbe));
        const double frequency = get_param_f64(parameters, ids::frequenz).value_or(kFrequenz);
        const double duty = get_param_f64(parameters, ids::tastverhaeltnis).value_or(kTastverhaeltnis);
        const Pattern pattern = pattern_of(parameters);

        const double s = frequency * context.time;
        const double phase = rem(s, 1.0);
        const double flash = std::floor(s);  // the number of the current flash
        // Stays constant during a flash and jumps with the next one, so the random choice holds
        // still while the LEDs are lit.
        const double seed = 13.7 * flash;
        // The flash number grows without limit as time runs, hence the saturating conversion
        // before it is reduced to even or odd.
        const std::int32_t parity = rem2(saturating_i32(flash));
        // At 5 Hz and a duty of 0.3 a period lasts 0.2 seconds and the LEDs are lit for its first
        // 0.06.
        const bool on = duty > phase;

        const RunWalk walk(context, output);
        switch (pattern) {
            case Pattern::Full:
                for (std::size_t i = 0; i < walk.count; ++i) output[i] = on ? color : kOffPixel;
                break;
            case Pattern::Alternating:
                // Bands a tenth of the run long; even and odd bands flash on alternate flashes.
                for (std::size_t i = 0; i < walk.count; ++i) {
                    // Position 0.25 falls in band 2 and lights on even flashes, 0.35 falls in band
                    // 3 and lights on odd ones. Each band therefore flashes at half the set
                    // frequency.
                    const bool band = rem2(saturating_i32(std::floor(10.0 * walk.p(i)))) == parity;
                    output[i] = on && band ? color : kOffPixel;
                }
                break;
            case Pattern::Random:
                // About six LEDs in ten, chosen anew for every flash and fixed during it.
                for (std::size_t i = 0; i < walk.count; ++i) {
                    const bool chosen = 0.6 > hash_noise((8.0 * walk.p(i) + seed) * 12.9898 + 78.233);
                    output[i] = on && chosen ? color : kOffPixel;
                }
                break;
            case Pattern::Wave:
                // Each flash sweeps along the whole run in half a period.
                for (std::size_t i = 0; i < walk.count; ++i) {
                    // Does not use the common on flag, because each position runs up to half a
                    // period late. The added 1 keeps the argument from going negative. At p = 0.5
                    // a phase of 0.1 gives 0.85, still dark at duty 0.3, while a phase of 0.3
                    // gives 0.05 and is lit.
                    const bool lit = duty > rem(phase - 0.5 * walk.p(i) + 1.0, 1.0);
                    output[i] = lit ? color : kOffPixel;
                }
                break;
        }
    }
};

}  // namespace

std::unique_ptr<Effect> make_strobe() { return std::make_unique<Strobe>(); }

}  // namespace lumavant::effects::builtin

/*
 * Draws rings that spread from up to six wandering points and brighten where their crests meet.
 * Each frame first places the active sources, then works through the LEDs in blocks: for each
 * source it computes ring phases, takes their sines and adds the positive halves to a per-LED sum.
 * That sum becomes one level, which sets hue, saturation and value together. All motion is a
 * function of scaled time, so no state passes from one frame to the next.
 */
#include <algorithm>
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
#include "effects/vector_clones.h"

namespace lumavant::effects::builtin {
namespace {

constexpr double kGeschwindigkeit = 1.0;
constexpr std::int64_t kQuellen = 3;
constexpr double kSchaerfe = 5.0;
constexpr double kFarbversatz = 180.0;

// Source j moves on x = 0.5 + 0.42 sin(ax T + px), y = 0.5 + 0.42 cos(ay T + py); phi is the phase
// of its rings.
struct Source {
    double ax, ay, px, py, phi;
};
// The first n entries are the active ones, so raising the source count adds points without moving
// those already shown. The rates differ from row to row, which keeps the sources from circling in
// step.
constexpr std::array<Source, 6> kSources{{
    {0.21, 0.15, 0.0, 0.0, 0.0},
    {0.15, 0.24, 2.1, 1.47, 2.1},
    {0.18, 0.21, 4.2, 2.94, 4.2},
    {0.24, 0.12, 1.0, 0.7, 1.0},
    {0.12, 0.18, 3.3, 2.31, 3.3},
    {0.09, 0.27, 5.1, 3.57, 5.1},
}};

struct SourcePoint {
    double x, y, phi;
};

// The phase of one source's rings at each LED of a block.
LUMAVANT_VECTOR_CLONES
void ring_phases(const double* __restrict x, const double* __restrict y, double* __restrict phase, std::size_t size,
                 SourcePoint point, double k, double travel) {
    for (std::size_t i = 0; i < size; ++i) {
        const double dx = x[i] - point.x;
        const double dy = y[i] - point.y;
        // Subtracting travel makes the rings run outwards: a crest keeps its phase only if its
        // distance grows as time passes.
        phase[i] = std::sqrt(dx * dx + dy * dy) * k - travel + point.phi;
    }
}

// Adds one source's waves to the levels of a block; negative half-waves add nothing.
LUMAVANT_VECTOR_CLONES
void add_waves(const double* __restrict wave, double* __restrict m, std::size_t size, double count) {
    for (std::size_t i = 0; i < size; ++i) {
        const double s = wave[i];
        // The power 1.5 narrows the crests: a sine of 0.25 counts as 0.125, while 1 stays 1.
        // Dividing by the number of sources keeps the finished sum at 1 or below.
        m[i] += s > 0.0 ? s * std::sqrt(s) / count : 0.0;
    }
}

class Ringwellen2d final : public Effect {
public:
    std::string_view id() const override { return "ringwellen2d"; }
    std::string_view name() const override { return "Ring Waves 2D"; }
    std::string_view description() const override {
        return "Overlapping ring waves from moving source points for LED matrices";
    }

    model::ParameterDefinitions parameters() const override {
        return {
            float_param({"geschwindigkeit", "Speed", kGeschwindigkeit, 0.1, 5.0, 0.1, nullptr, "Animation", true,
                         "Animation speed"}),
            integer_param({"quellen", "Ring Sources", kQuellen, 1, 6, 1, nullptr, "Pattern", false,
                           "Number of active wave points (1–6)"}),
            float_param({"schaerfe", "Sharpness", kSchaerfe, 1.0, 10.0, 0.5, nullptr, "Pattern", true,
                         "Ring width / wavelength"}),
            float_param({"farbversatz", "Color Offset", kFarbversatz, 0.0, 360.0, 1.0, "°", "Colors", true,
                         "Base hue (0–360°)"}),
        };
    }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        const double speed = get_param_f64(parameters, ids::geschwindigkeit).value_or(kGeschwindigkeit);
        // The one parameter clamped to its range; a Float value is not taken.
        const std::size_t n = static_cast<std::size_t>(
            std::clamp<std::int64_t>(get_param_i64(parameters, ids::quellen).value_or(kQuellen), 1, 6));
        // Radians per unit of distance. The default sharpness of 5 gives 30, so crests lie 2 pi /
        // 30, about 0.21, apart.
        const double k = 6.0 * get_param_f64(parameters, ids::schaerfe).value_or(kSchaerfe);
        const double t = speed * context.time;
        // The base hue drifts by 25 degrees per unit of t, a full turn in 14.4 seconds at speed 1.
        const double hue0 = get_param_f64(parameters, ids::farbversatz).value_or(kFarbversatz) + 25.0 * t;
        const double count = static_cast<double>(n);

        // Six slots match the upper clamp of n. Positions are the same for all LEDs of a frame, so
        // they are worked out once, before the blocks.
        std::array<SourcePoint, 6> points{};
        for (std::size_t j = 0; j < n; ++j) {
            const Source& s = kSources[j];
            points[j] = SourcePoint{0.5 + 0.42 * std::sin(s.ax * t + s.px), 0.5 + 0.42 * std::cos(s.ay * t + s.py),
                                    s.phi};
        }
        const double travel = 5.0 * t;

        const PlaneWalk walk(context, output);
        for_each_block(walk.count, [&](std::size_t start, std::size_t size) {
            std::array<double, kBlock> x, y, phase, wave, m;
            for (std::size_t i = 0; i < size; ++i) {
                x[i] = walk.x(start + i);
                y[i] = walk.y(start + i);
                // add_waves only adds, so each block must start from zero or it would carry over
                // stale levels.
                m[i] = 0.0;
            }
            for (std::size_t j = 0; j < n; ++j) {
                ring_phases(x.data(), y.data(), phase.data(), size, points[j], k, travel);
                sin_each(std::span(phase).first(size), wave);
                add_waves(wave.data(), m.data(), size, count);
            }
            std::array<float, kBlock> hues, saturations, values;
            for (std::size_t i = 0; i < size; ++i) {
                // The gain makes up for the averaging. With three sources and one lone crest, m is
                // 1/3 and level 0.6, giving a hue offset of 72 degrees, saturation 0.88 and value
                // 0.36.
                const double level = clamp01(1.8 * m[i]);
                double hue = rem(level * 120.0 + hue0 + 360.0, 360.0);
                if (hue < 0.0) hue += 360.0;
                hues[i] = to_f32(hue);
                saturations[i] = to_f32(0.3 * level + 0.7);
                values[i] = to_f32(level * level);
            }
            hsv_to_rgb_each(std::span(hues).first(size), saturations, values, output.subspan(start, size));
        });
    }
};

}  // namespace

std::unique_ptr<Effect> make_ringwellen2d() { return std::make_unique<Ringwellen2d>(); }

}  // namespace lumavant::effects::builtin

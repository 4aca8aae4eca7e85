/*
 * Colors an LED plane with a hue summed from six wave terms over x, y and the distance from the
 * centre. For each block, render scales the coordinates, collects the arguments of the
 * one-coordinate waves per run of equal values, and lets plane_wave_arguments fill in those that
 * need both coordinates. After the sines and cosines are taken, the terms are added, mapped to
 * degrees, wrapped and turned into pixels. Several arrays change their role on the way, so the
 * order of these steps matters.
 */
#include <array>
#include <cmath>
#include <cstdint>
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
constexpr double kSkala = 2.0;
constexpr double kKomplexitaet = 1.0;
constexpr double kSaettigung = 1.0;
constexpr double kHelligkeit = 1.0;

// The arguments of the waves that depend on both coordinates, for each LED of a block.
LUMAVANT_VECTOR_CLONES
void plane_wave_arguments(const double* __restrict x, const double* __restrict y, std::size_t size, double scale,
                          double t, double* __restrict a3, double* __restrict a4, double* __restrict a5,
                          double* __restrict a8) {
    // The pointers are marked __restrict, so the caller must pass arrays that do not overlap.
    for (std::size_t j = 0; j < size; ++j) {
        // Dividing by the scale undoes the scaling, so the rings keep their size and centre at any
        // scale: x = 0.75 at scale 2 arrives as 1.5 and gives 0.25.
        const double rx = x[j] / scale - 0.5;
        const double ry = y[j] / scale - 0.5;
        const double r = std::sqrt(rx * rx + ry * ry);
        a3[j] = 1.8 * (x[j] + y[j]) + 0.7 * t;
        // With time subtracted these rings move outwards; those of a8 below, with time added, move
        // inwards.
        a4[j] = 8.0 * r - 1.5 * t;
        a5[j] = 1.5 * x[j] - 2.0 * y[j] + 0.5 * t;  // enters only through s6
        a8[j] = 4.0 * r + 0.8 * t;
    }
}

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
        // Four terms reach from -1 to 1 and two from -c to c, so the sum lies within 4 + 2c of
        // zero. Lifted by 4 + 2c it runs from 0 to 8 + 4c, which is 12 at c = 1 and 8 at c = 0.
        const double range = 4.0 * c + 8.0;  // the span of the lifted sum of the waves

        // The waves of one coordinate alone are taken once per run of LEDs that share it: along a
        // matrix line one coordinate stays the same (on a strip y is always 0.5).
        const PlaneWalk walk(context, output);
        for_each_block(walk.count, [&](std::size_t start, std::size_t size) {
            std::array<double, kBlock> x1, x7, y2, y6, a3, a4, a5, a8, w1, w7, w2, w6, s3, s4, s5, c8;
            std::array<std::uint16_t, kBlock> x_run, y_run;
            // Number of runs found so far in this block. They restart at 0 with every block, so a
            // run never refers to values of an earlier one.
            std::size_t xs = 0, ys = 0;
            // The scaled coordinates live in s3 and s4 until their waves replace them.
            double* const x = s3.data();
            double* const y = s4.data();
            for (std::size_t j = 0; j < size; ++j) {
                x[j] = walk.x(start + j) * scale;
                y[j] = walk.y(start + j) * scale;
                // NaN never equals itself, so a NaN coordinate always starts a run of its own.
                if (xs == 0 || x[j] != x[j - 1]) {
                    x1[xs] = 2.5 * x[j] + 1.3 * t;
                    x7[xs] = 2.0 * x[j] - 0.3 * t;
                    ++xs;
                }
                if (ys == 0 || y[j] != y[j - 1]) {
                    y2[ys] = 2.5 * y[j] + 0.9 * t;
                    y6[ys] = 3.0 * y[j] + t;
                    ++ys;
                }
                // Remembers which run the LED belongs to. For x = 0, 1, 2 on one matrix line,
                // x_run is 0, 1, 2 while y_run stays 0. The index must fit 16 bits, so kBlock may
                // not exceed 65536.
                x_run[j] = static_cast<std::uint16_t>(xs - 1);
                y_run[j] = static_cast<std::uint16_t>(ys - 1);
            }
            // Must run before s3 and s4 receive their sines, because x and y still point into
            // them.
            plane_wave_arguments(x, y, size, scale, t, a3.data(), a4.data(), a5.data(), a8.data());
            sin_each(std::span(x1).first(xs), w1);
            sin_each(std::span(x7).first(xs), w7);
            sin_each(std::span(y2).first(ys), w2);
            // This wave and a8 go through the cosine, the others through the sine.
            cos_each(std::span(y6).first(ys), w6);
            sin_each(std::span(a3).first(size), s3);
            sin_each(std::span(a4).first(size), s4);
            sin_each(std::span(a5).first(size), s5);
            cos_each(std::span(a8).first(size), c8);
            std::array<double, kBlock>& degrees = a3;  // the arguments are spent by now
            for (std::size_t j = 0; j < size; ++j) {
                const double s1 = w1[x_run[j]];
                const double s2 = w2[y_run[j]];
                // Complexity fades the two product terms: at c = 0 they vanish and four waves
                // remain.
                const double s6 = w6[y_run[j]] * s5[j] * c;
                const double s7 = w7[x_run[j]] * c8[j] * c;
                // When the waves cancel out, the hue is 180 at any complexity, because 2c + 4 is
                // half of range.
                degrees[j] = (s1 + s2 + s3[j] + s4[j] + s6 + s7 + 2.0 * c + 4.0) / range * 360.0;
            }
            std::array<float, kBlock> hues;
            wrap_hues_each(std::span(degrees).first(size), hues);
            hsv_to_rgb_each(std::span(hues).first(size), saturation, brightness, output.subspan(start, size));
        });
    }
};

}  // namespace

std::unique_ptr<Effect> make_plasma2d() { return std::make_unique<Plasma2d>(); }

}  // namespace lumavant::effects::builtin

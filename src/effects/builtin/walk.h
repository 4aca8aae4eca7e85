#pragma once
// How a built-in render walks its LEDs and reads their positions. A render visits LEDs 0 .. n - 1,
// where n is led_count cut at the output length and at the length of every position list it reads,
// so no pixel past either end is read or written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "effects/render_context.h"
#include "model/color.h"

namespace lumavant::effects::builtin {

// LEDs of a render that reads no position list.
inline std::size_t walk_length(const RenderContext& context, std::span<const model::LinRgba> output) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(context.led_count, output.size()));
}

// A strip effect: LED i lies at run position p = positions[i].
struct RunWalk {
    std::span<const float> positions;
    std::size_t count;

    RunWalk(const RenderContext& context, std::span<const model::LinRgba> output)
        : positions(context.run_positions()),
          count(std::min(walk_length(context, output), positions.size())) {}

    double p(std::size_t i) const { return static_cast<double>(positions[i]); }
};

// A matrix effect: LED i lies at positions_2d[i], or at (positions[i], 0.5) when the plane list is
// empty, so that on a strip the effect draws the line y = 0.5.
struct PlaneWalk {
    std::span<const PlanePoint> plane;
    std::span<const float> run;
    std::size_t count;

    PlaneWalk(const RenderContext& context, std::span<const model::LinRgba> output)
        : plane(context.plane_positions()), run(context.run_positions()) {
        count = std::min(walk_length(context, output), plane.empty() ? run.size() : plane.size());
    }

    double x(std::size_t i) const {
        return static_cast<double>(plane.empty() ? run[i] : plane[i][0]);
    }
    double y(std::size_t i) const { return plane.empty() ? 0.5 : static_cast<double>(plane[i][1]); }
};

// LEDs a render handles together when it takes its sines for a block at a time (effects/trig.h):
// block(start, size) is called for consecutive blocks of at most kBlock LEDs covering 0 .. count - 1.
inline constexpr std::size_t kBlock = 256;
template <class Block>
inline void for_each_block(std::size_t count, Block&& block) {
    for (std::size_t start = 0; start < count; start += kBlock) block(start, std::min(kBlock, count - start));
}

// out[j] = opaque(r[j], g[j], b[j]) for j < out.size(): the last step of a render that computes its
// channels into arrays, so that the loops computing them run on the vector unit.
inline void write_opaque(std::span<model::LinRgba> out, const float* r, const float* g, const float* b) {
    for (std::size_t j = 0; j < out.size(); ++j) out[j] = model::LinRgba::opaque(r[j], g[j], b[j]);
}

// Each of the six components A + (B - A) * e, in f32.
inline model::LinRgba blend(const model::LinRgba& a, const model::LinRgba& b, float e) {
    return model::LinRgba{a.r + (b.r - a.r) * e,    a.g + (b.g - a.g) * e, a.b + (b.b - a.b) * e,
                          a.a + (b.a - a.a) * e,    a.w + (b.w - a.w) * e, a.ct + (b.ct - a.ct) * e};
}

}  // namespace lumavant::effects::builtin

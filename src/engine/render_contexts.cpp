/*
 * Builds the contexts that effects render with: each LED's place along the run and its place on a
 * plane, both scaled to 0..1. The builders start from base_context, which takes the run positions
 * from a cache, and then add plane positions for a line, a matrix or a canvas. matrix_led_xy holds
 * the wiring order that matrix and canvas share. Cached lists are handed out as shared pointers,
 * so their contents must not change once stored.
 */
#include "engine/render_contexts.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace lumavant::engine {

namespace {

using effects::PlanePoint;
using effects::PlanePositions;
using effects::RunPositions;

struct RunCache {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, RunPositions> lists;
};

struct LinearPlaneCache {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, PlanePositions> lists;
};

using MatrixKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, bool, bool, int>;

struct MatrixPlaneCache {
    std::mutex mutex;
    std::map<MatrixKey, PlanePositions> lists;
};

// Function-local statics: safe to use from the first frame on and from any thread.
RunCache& run_cache() {
    static RunCache cache;
    return cache;
}
LinearPlaneCache& linear_cache() {
    static LinearPlaneCache cache;
    return cache;
}
MatrixPlaneCache& matrix_cache() {
    static MatrixPlaneCache cache;
    return cache;
}

PlanePositions linear_plane_positions(std::uint64_t n) {
    LinearPlaneCache& cache = linear_cache();
    // Held while the list is built too, so two threads asking for the same new count get one list
    // instead of building it twice.
    std::lock_guard lock(cache.mutex);
    auto found = cache.lists.find(n);
    if (found != cache.lists.end()) return found->second;
    auto list = std::make_shared<std::vector<PlanePoint>>();
    list->reserve(n);
    if (n == 1) {
        list->push_back({0.0f, 0.5f});
    } else if (n >= 2) {
        // For n = 5 the divisor is 4, giving 0, 0.25, 0.5, 0.75 and 1; one LED has its own branch
        // because n − 1 would be 0. The second coordinate is the middle of the plane.
        float last = static_cast<float>(n - 1);
        for (std::uint64_t i = 0; i < n; ++i) list->push_back({static_cast<float>(i) / last, 0.5f});
    }
    PlanePositions shared = std::move(list);
    cache.lists.emplace(n, shared);
    return shared;
}

PlanePositions matrix_plane_positions(std::uint64_t n, std::uint64_t width, std::uint64_t height, bool serpentine,
                                      bool vertical, model::MatrixStart start) {
    MatrixPlaneCache& cache = matrix_cache();
    // An argument that changes the points belongs in the key; left out, it would give one shape
    // the list of another.
    MatrixKey key{n, width, height, serpentine, vertical, static_cast<int>(start)};
    std::lock_guard lock(cache.mutex);
    auto found = cache.lists.find(key);
    if (found != cache.lists.end()) return found->second;
    auto list = std::make_shared<std::vector<PlanePoint>>();
    // Height 0 gives an empty list, while width 0 still gives n points, all at (0, 0).
    if (height != 0) {
        list->reserve(n);
        // The max keeps the subtraction from wrapping when the width is 0. LEDs past the last cell
        // share its point.
        std::uint64_t last_cell = std::max<std::uint64_t>(width * height, 1) - 1;
        // A side of one cell divides by 1, so its coordinate is 0 rather than 0 / 0.
        float dw = width >= 2 ? static_cast<float>(width - 1) : 1.0f;
        float dh = height >= 2 ? static_cast<float>(height - 1) : 1.0f;
        for (std::uint64_t i = 0; i < n; ++i) {
            auto [x, y] = matrix_led_xy(std::min(i, last_cell), width, height, serpentine, vertical, start);
            list->push_back({static_cast<float>(x) / dw, static_cast<float>(y) / dh});
        }
    }
    PlanePositions shared = std::move(list);
    cache.lists.emplace(key, shared);
    return shared;
}

effects::RenderContext base_context(double time, double delta, std::uint64_t frame, std::uint64_t n) {
    effects::RenderContext context;
    context.positions = cached_led_positions(n);
    context.time = time;
    context.delta = delta;
    context.frame = frame;
    context.led_count = n;
    return context;
}

}  // namespace

RunPositions cached_led_positions(std::uint64_t n) {
    RunCache& cache = run_cache();
    std::lock_guard lock(cache.mutex);
    auto found = cache.lists.find(n);
    if (found != cache.lists.end()) return found->second;
    auto list = std::make_shared<std::vector<float>>();
    list->reserve(n);
    if (n == 1) {
        list->push_back(0.0f);
    } else if (n >= 2) {
        float last = static_cast<float>(n - 1);
        for (std::uint64_t i = 0; i < n; ++i) list->push_back(static_cast<float>(i) / last);
    }
    RunPositions shared = std::move(list);
    cache.lists.emplace(n, shared);
    return shared;
}

std::pair<std::uint64_t, std::uint64_t> matrix_led_xy(std::uint64_t index, std::uint64_t width,
                                                      std::uint64_t height, bool serpentine, bool vertical,
                                                      model::MatrixStart start) {
    if (width == 0 || height == 0) return {0, 0};
    index = std::min(index, width * height - 1);
    std::uint64_t run = vertical ? height : width;
    std::uint64_t line = index / run;
    std::uint64_t place = index % run;
    if (serpentine && line % 2 == 1) place = run - 1 - place;
    std::uint64_t x = vertical ? line : place;
    std::uint64_t y = vertical ? place : line;
    x = std::min(x, width - 1);
    y = std::min(y, height - 1);
    // The cell so far is counted from the corner ObenLinks; the other starts mirror one axis or
    // both. Cell (2, 1) of a 4 × 3 matrix becomes (1, 1) with ObenRechts.
    switch (start) {
        case model::MatrixStart::ObenLinks: break;
        case model::MatrixStart::ObenRechts: x = width - 1 - x; break;
        case model::MatrixStart::UntenLinks: y = height - 1 - y; break;
        case model::MatrixStart::UntenRechts:
            x = width - 1 - x;
            y = height - 1 - y;
            break;
    }
    return {x, y};
}

effects::RenderContext render_context_linear(double time, double delta, std::uint64_t frame, std::uint64_t n) {
    effects::RenderContext context = base_context(time, delta, frame, n);
    context.positions_2d = linear_plane_positions(n);
    return context;
}

effects::RenderContext render_context_matrix(double time, double delta, std::uint64_t frame, std::uint64_t n,
                                             std::uint64_t width, std::uint64_t height, bool serpentine,
                                             bool vertical, model::MatrixStart start) {
    effects::RenderContext context = base_context(time, delta, frame, n);
    context.positions_2d = matrix_plane_positions(n, width, height, serpentine, vertical, start);
    context.matrix_breite = width;
    context.matrix_hoehe = height;
    return context;
}

effects::RenderContext render_context_from_layout(double time, double delta, std::uint64_t frame,
                                                  std::uint32_t canvas_width, std::uint32_t canvas_height,
                                                  std::span<const PlacementRecord> placements) {
    std::uint64_t n = 0;
    // The run covers the fixtures as one, in the order of the placements: with two or more LEDs in
    // all, the last one is at 1.
    for (const PlacementRecord& record : placements) n += record.led_count;
    effects::RenderContext context = base_context(time, delta, frame, n);

    auto list = std::make_shared<std::vector<PlanePoint>>();
    list->reserve(n);
    float dx = canvas_width >= 2 ? static_cast<float>(canvas_width - 1) : 1.0f;
    float dy = canvas_height >= 2 ? static_cast<float>(canvas_height - 1) : 1.0f;
    for (const PlacementRecord& record : placements) {
        // Signed so that a rotation of a cell near the edge cannot wrap around.
        auto w1 = static_cast<std::int64_t>(record.width == 0 ? 0 : record.width - 1);
        auto h1 = static_cast<std::int64_t>(record.height == 0 ? 0 : record.height - 1);
        for (std::uint64_t j = 0; j < record.led_count; ++j) {
            auto [ux, uy] = matrix_led_xy(j, record.width, record.height, record.serpentine, record.vertical,
                                          record.start);
            auto x = static_cast<std::int64_t>(ux);
            auto y = static_cast<std::int64_t>(uy);
            // Each turn keeps the cells in a box that starts at (0, 0), so record.x and record.y
            // stay its low corner. In a 4 × 3 fixture cell (3, 0) goes to (2, 3) at 90, (0, 2) at
            // 180 and (0, 0) at 270; at 90 and 270 the box is 3 wide and 4 high.
            std::int64_t cx = x, cy = y;
            switch (record.rotation) {
                case 90: cx = h1 - y; cy = x; break;
                case 180: cx = w1 - x; cy = h1 - y; break;
                case 270: cx = y; cy = w1 - x; break;
                default: break;
            }
            float px = static_cast<float>(cx + record.x) / dx;
            float py = static_cast<float>(cy + record.y) / dy;
            // A cell off the canvas is pulled to the edge and not skipped, so that point i still
            // belongs to LED i.
            list->push_back({std::clamp(px, 0.0f, 1.0f), std::clamp(py, 0.0f, 1.0f)});
        }
    }
    context.positions_2d = std::move(list);
    context.matrix_breite = canvas_width;
    context.matrix_hoehe = canvas_height;
    return context;
}

}  // namespace lumavant::engine

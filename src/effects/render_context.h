#pragma once
// The per-render input of an effect: time, frame, how many LEDs it draws and where each lies.
// Contexts are built by the engine; effects only read them.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "effects/audio_levels.h"

namespace lumavant::effects {

// A point on the plane, each coordinate nominally 0..1.
using PlanePoint = std::array<float, 2>;

// Position lists are shared between contexts and immutable once built.
using RunPositions = std::shared_ptr<const std::vector<float>>;
using PlanePositions = std::shared_ptr<const std::vector<PlanePoint>>;

struct RenderContext {
    RunPositions positions;       // one per LED: position along the run, 0..1; null reads as empty
    PlanePositions positions_2d;  // one per LED on the plane, or empty; null reads as empty
    double time = 0.0;            // seconds, by the caller's rule (segment local time, live effect age)
    double delta = 0.0;           // seconds
    std::uint64_t frame = 0;
    std::uint64_t led_count = 0;
    std::uint64_t matrix_breite = 0;  // plane width in cells; 0 for a plain run
    std::uint64_t matrix_hoehe = 0;   // plane height in cells; 0 for a plain run
    std::optional<AudioLevels> audio; // present while an audio capture runs

    std::span<const float> run_positions() const {
        return positions ? std::span<const float>(*positions) : std::span<const float>();
    }
    std::span<const PlanePoint> plane_positions() const {
        return positions_2d ? std::span<const PlanePoint>(*positions_2d) : std::span<const PlanePoint>();
    }
};

}  // namespace lumavant::effects

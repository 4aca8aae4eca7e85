#pragma once
// The offline renderer: every frame of a sequence for one device's fixtures at a chosen frame rate,
// as channel bytes, on its own clock (frame i at trunc(i × 1000 / fps) ms, never wall-clock time),
// with its own effect instances. It draws with the engine's own segment rules (active segments,
// targets, local time with the segment loop, parameters, weights, contexts, blending, channel
// mappers), so an exported frame is the frame the studio shows at that time.
//
// Runs on the caller's thread over what the caller hands it (the exports give it their own copies of
// the fixtures and the registry, so they render without holding the AppState lock).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/registry.h"
#include "export/frames.h"
#include "model/fixture.h"
#include "model/sequence.h"
#include "util/result.h"

namespace lumavant::exports {

inline constexpr std::string_view kOfflineRendererTarget = "lumavant_studio_lib::export::offline_renderer";

// One fixture of the device, in the device's fixture order.
struct ExportFixture {
    std::string id;
    std::uint64_t led_count = 0;
    std::uint64_t pixel_offset = 0;  // index of the fixture's first pixel in the frame buffer
    std::uint64_t matrix_breite = 0;  // 0: a strip
    std::uint16_t color_temperature_kelvin = 4000;
    bool matrix_serpentin = true;
    bool matrix_vertikal = false;
    model::LedType led_type = model::LedType::RGB;
    model::MatrixStart matrix_start = model::MatrixStart::ObenLinks;
    bool reverse = false;  // the fixture's LEDs are wired from its last pixel to its first
};

ExportFixture export_fixture_of(const model::LedFixture& fixture);

// A fixture on the canvas, relative to the box around the device's placed fixtures.
struct FixturePlacement {
    std::uint64_t pixel_offset = 0;
    std::uint64_t width = 0;   // matrix_breite, or led_count for a strip
    std::uint64_t height = 0;  // rows
    std::uint64_t led_count = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint16_t rotation = 0;
    model::MatrixStart matrix_start = model::MatrixStart::ObenLinks;
    bool matrix_serpentin = true;
    bool matrix_vertikal = false;
};

struct CanvasLayout {
    std::vector<FixturePlacement> placements;
    std::int32_t width = 1;
    std::int32_t height = 1;
};

struct OfflineRender {
    Frames frames;  // one per frame, bytes_per_frame each
    std::uint64_t frame_count = 0;
    std::uint64_t bytes_per_frame = 0;
    std::uint64_t duration_ms = 0;  // the rendered length: shorter than the sequence by the loop crossfade
};

// How long and how many frames an offline render is, known before rendering.
struct OfflineTiming {
    bool crossfade = false;        // the loop crossfade applies
    std::uint64_t length_ms = 0;   // duration_ms, less loop_crossfade_ms when the crossfade applies
    std::uint64_t frame_count = 0; // ceil(length / (1000 / fps)), 0 for a length of 0
};
OfflineTiming offline_timing(const model::Sequence& sequence, std::uint32_t fps);

// trunc(i × (1000 / fps)) in double precision.
std::uint64_t offline_frame_time_ms(std::uint64_t frame_index, std::uint32_t fps);

// The LEDs of all fixtures, saturating.
std::uint64_t offline_led_total(std::span<const ExportFixture> fixtures);

// The channel bytes of one frame: each fixture's LED count times its type's channels.
std::uint64_t offline_bytes_per_frame(std::span<const ExportFixture> fixtures);

// The working memory of a render besides its frames: the frame buffer (twice with the crossfade)
// and the segment buffers, saturating at the u64 limit.
std::uint64_t offline_buffer_bytes(std::span<const ExportFixture> fixtures, bool crossfade);

// What render_sequence_offline refuses before it draws anything: "No LEDs configured" (no fixture
// has an LED) and "Sequence has duration of 0" (no frame).
util::Status check_offline_render(const model::Sequence& sequence, std::span<const ExportFixture> fixtures,
                                  std::uint32_t fps);

// Told after each rendered frame: the frames done so far (1 … total) and the total, on the
// renderer's thread.
using FrameRendered = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Renders every frame. Fails with "No LEDs configured" (no fixture has an LED) and "Sequence has
// duration of 0" (no frame). A segment whose effect cannot be made is logged as an error once, when
// it first fails, drawn nowhere, and counted at the end; the render goes on.
util::Result<OfflineRender> render_sequence_offline(const model::Sequence& sequence,
                                                    const effects::EffectRegistry& registry,
                                                    std::span<const ExportFixture> fixtures, std::uint32_t fps,
                                                    const std::optional<CanvasLayout>& canvas,
                                                    const FrameRendered& on_frame = {});

}  // namespace lumavant::exports

#pragma once
// The steps the exports of export_pipeline.h share, for their two source files.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_pipeline.h"
#include "export/export_writer.h"

namespace lumavant::exports {

// Step 1: "Ungueltige Sequence-JSON: {}".
util::Result<model::Sequence> parse_export_sequence(std::string_view sequence_json);
// Steps 0 and 1: the target's check (check_export_target), then the sequence.
util::Result<model::Sequence> parse_target_and_sequence(const ExportRequest& request);
// Step 2 for the exports of 1 … 255 frames per second: "Ungueltige Framerate: {} (erlaubt: 1-255)".
util::Status check_export_framerate(std::uint32_t framerate);

// What one device hands the renderer and the conversions, copied out of the snapshot.
struct DeviceExport {
    std::vector<ExportFixture> fixtures;
    std::vector<model::LedFixture> led_fixtures;  // the same fixtures as stored (colour orders, DMX)
    std::optional<CanvasLayout> canvas;
    std::optional<model::ExportKonfiguration> konfiguration;  // the device's controller ports

    std::vector<std::vector<std::uint8_t>> color_orders() const;
    std::vector<FixtureDmxMapping> dmx_mappings() const;
};

// The device's fixtures in order and its canvas layout.
DeviceExport collect_device_export(const std::optional<model::CanvasConfig>& canvas, const model::Device& device);

// Steps 4–8: the lookup's text for an unknown id, "Keine Fixtures in diesem Device konfiguriert.".
util::Result<DeviceExport> find_device_export(const ExportSnapshot& snapshot, const ExportRequest& request);

// Refuses an export whose frames of `bytes_per_frame` (the larger of the rendered and the converted
// size) and the render buffers exceed kExportMemoryLimit, plus `extra_bytes` the export holds besides
// (merged universes): "Export too large: {} frames of {} bytes exceed the limit of {} bytes".
util::Status check_export_size(const model::Sequence& sequence, std::uint32_t framerate,
                               std::span<const ExportFixture> fixtures, std::uint64_t bytes_per_frame,
                               std::uint64_t extra_bytes = 0);

// What `frames` held frames of `bytes_per_frame` bytes cost with their bookkeeping, saturating.
std::uint64_t held_frames_bytes(std::uint64_t frames, std::uint64_t bytes_per_frame);

// Step 9: the offline render of the device with the copied registry; `on_frame` is told of every frame.
util::Result<OfflineRender> render_device_export(const ExportSnapshot& snapshot, const model::Sequence& sequence,
                                                 const DeviceExport& device, std::uint32_t framerate,
                                                 const FrameRendered& on_frame = {});

// Steps 11–13: creates the temporary file ("Datei konnte nicht erstellt werden: {}"), runs `write`
// (its error is returned as it is), closes the writer (a failure is returned through
// `close_error`, which wraps the cause), and gives the new file's size (0 when it cannot be read).
// On any failure the temporary file is removed and the file at the target stays as it was.
util::Result<std::uint64_t> write_export_file(const ExportTarget& target,
                                              const std::function<util::Status(ExportWriter&)>& write,
                                              const std::function<std::string(const std::string&)>& close_error);

// The renderer's frame count as "render" progress: frames of earlier devices (`before`) added, out
// of `total` (0: the render's own total). Empty when `progress` is; it refers to `progress`.
FrameRendered rendered_frames(const ExportProgress& progress, std::uint64_t before = 0, std::uint64_t total = 0);
// The "write" report once every frame is rendered.
void report_writing(const ExportProgress& progress, std::uint64_t total_frames);

}  // namespace lumavant::exports

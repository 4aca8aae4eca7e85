#pragma once
// The show-file exports and the steps they share. Every export runs the same road:
//
//   0.    copy what it reads of AppState under the lock, in one go (snapshot_for_export); the
//         dispatcher does it on the command thread, in the window commands' order, and runs the
//         rest on the export pool, from the copy alone and without the lock,
//   1. read the sequence JSON, 2. check the frame rate (3. and the command's own arguments),
//   4.–8. find the device in the copy and take its fixtures and canvas layout
//         (find_device_export), refusing a device without fixtures,
//   –     refuse an export whose frames would not fit in memory (check_export_size), before
//         anything is rendered,
//   9.    render with the copied registry (render_device_export),
//   10.   convert the frames (export/conversions.h),
//   11.–13. write the file through the buffered writer onto a temporary file that replaces the
//         target only when complete (write_export_file), then read its size.
//
// The Art-Net stream and scn exports run the same steps with their own conversion and writer.
// While it renders and writes, an export reports its progress as "export-progress" events
// {frame, path, phase, total_frames}: phase "render" with the frames rendered so far (at most once
// per hundredth of the frames), then phase "write" once the file is being written.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/registry.h"
#include "model/device.h"
#include "state/app_state.h"
#include "export/conversions.h"
#include "export/export_writer.h"
#include "json/json.h"
#include "export/offline_renderer.h"
#include "model/fixture.h"
#include "model/group.h"
#include "model/layout.h"
#include "model/sequence.h"
#include "util/result.h"

namespace lumavant::commands {

inline constexpr std::string_view kExportCommandsTarget = "lumavant_studio_lib::commands::export_commands";

// The most memory an export may hold: its frames (with their bookkeeping) and the render buffers.
inline constexpr std::uint64_t kExportMemoryLimit = std::uint64_t{2} << 30;

struct ExportResult {
    std::uint64_t frame_count = 0;
    std::uint64_t duration_ms = 0;
    std::uint64_t file_size = 0;
};

struct ArtNetStreamExportResult {
    std::uint64_t frame_count = 0;
    std::uint64_t duration_ms = 0;
    std::uint64_t file_size = 0;
    std::uint64_t packet_count = 0;
    std::uint64_t universe_count = 0;
};

struct Tpm2ExportResult {
    std::uint64_t frame_count = 0;
    std::uint64_t duration_ms = 0;
    std::uint64_t file_size = 0;
    std::uint64_t bytes_per_frame = 0;
};

// Step 1: "Ungueltige Sequence-JSON: {}".
util::Result<model::Sequence> parse_export_sequence(std::string_view sequence_json);
// Step 2 for the exports of 1 … 255 frames per second: "Ungueltige Framerate: {} (erlaubt: 1-255)".
util::Status check_export_framerate(std::uint32_t framerate);

// Refuses a target that is, or through a link leads to, one of the files the studio keeps in
// `data_dir` (its settings, log, presets, script library, autosave copy and recent projects):
// "Export target is one of the studio's own files: {path}". Any other path is the user's choice.
util::Status check_export_target(const std::filesystem::path& data_dir, const std::filesystem::path& path);

inline constexpr std::string_view kExportProgressEvent = "export-progress";

// What the exports read of AppState, copied under the lock in one go. An export renders and writes
// from its copy alone, so a change of the devices or the canvas made while it runs neither reaches
// nor disturbs it, and every other command may take the lock meanwhile.
struct ExportSnapshot {
    std::vector<model::Device> devices;
    std::optional<model::CanvasConfig> canvas;
    effects::EffectRegistry registry;
};

ExportSnapshot snapshot_for_export(state::SharedAppState& shared);

// Where an export tells how far it is: phase "render" after every rendered frame (frame = the frames
// rendered so far, 1 … total_frames; the Art-Net stream counts the frames of all its devices), then
// phase "write" (frame = total_frames) when it starts writing. Called on the export's thread.
using ExportProgress = std::function<void(std::string_view phase, std::uint64_t frame, std::uint64_t total_frames)>;

// The renderer's frame count as "render" progress: frames of earlier devices (`before`) added, out
// of `total` (0: the render's own total). Empty when `progress` is; it refers to `progress`.
exports::FrameRendered rendered_frames(const ExportProgress& progress, std::uint64_t before = 0, std::uint64_t total = 0);
// The "write" report once every frame is rendered.
void report_writing(const ExportProgress& progress, std::uint64_t total_frames);

// What one device hands the renderer and the conversions, copied out of AppState.
struct DeviceExport {
    std::vector<exports::ExportFixture> fixtures;
    std::vector<model::LedFixture> led_fixtures;  // the same fixtures as stored (colour orders, DMX)
    std::optional<exports::CanvasLayout> canvas;
    std::optional<model::ExportKonfiguration> konfiguration;  // the device's controller ports

    std::vector<std::vector<std::uint8_t>> color_orders() const;
    std::vector<exports::FixtureDmxMapping> dmx_mappings() const;
};

// The device's fixtures in order and its canvas layout.
DeviceExport collect_device_export(const std::optional<model::CanvasConfig>& canvas, const model::Device& device);

// Steps 4–8: "Device mit ID '{}' nicht gefunden", "Keine Fixtures in diesem Device konfiguriert.".
util::Result<DeviceExport> find_device_export(const ExportSnapshot& snapshot, std::string_view device_id);

// The canvas placements of `fixtures`, relative to the padded box around them; none without a
// canvas or when none of them is placed.
std::optional<exports::CanvasLayout> layout_fixture_placements(const std::optional<model::CanvasConfig>& canvas,
                                                               std::span<const model::LedFixture> fixtures);

// Refuses an export whose frames of `bytes_per_frame` (the larger of the rendered and the converted
// size) and the render buffers exceed kExportMemoryLimit, plus `extra_bytes` the export holds besides
// (merged universes): "Export too large: {} frames of {} bytes exceed the limit of {} bytes".
util::Status check_export_size(const model::Sequence& sequence, std::uint32_t framerate,
                               std::span<const exports::ExportFixture> fixtures, std::uint64_t bytes_per_frame,
                               std::uint64_t extra_bytes = 0);

// What `frames` held frames of `bytes_per_frame` bytes cost with their bookkeeping, saturating.
std::uint64_t held_frames_bytes(std::uint64_t frames, std::uint64_t bytes_per_frame);

// Step 9: the offline render of the device with the copied registry; `on_frame` is told of every frame.
util::Result<exports::OfflineRender> render_device_export(const ExportSnapshot& snapshot, const model::Sequence& sequence,
                                                          const DeviceExport& device, std::uint32_t framerate,
                                                          const exports::FrameRendered& on_frame = {});

// Steps 11–13: creates the temporary file ("Datei konnte nicht erstellt werden: {}"), runs `write`
// (its error is returned as it is), closes the writer (a failure is returned through
// `close_error`, which wraps the cause), and gives the new file's size (0 when it cannot be read).
// On any failure the temporary file is removed and the file at `path` stays as it was.
util::Result<std::uint64_t> write_export_file(const std::filesystem::path& path,
                                              const std::function<util::Status(exports::ExportWriter&)>& write,
                                              const std::function<std::string(const std::string&)>& close_error);

// The IPC arguments of the exports of one device, read in the order the commands read them.
struct DeviceExportArguments {
    std::string sequence_json;
    std::string path;
    std::uint32_t framerate = 0;
    std::string device_id;
};

// The commands' bodies over a copy of the state, for the dispatcher and for tests that call them
// without it; `progress` may be empty.
util::Result<ExportResult> export_wled(const ExportSnapshot& snapshot, std::string_view sequence_json,
                                       const std::filesystem::path& path, std::uint32_t framerate,
                                       std::string_view device_id, const ExportProgress& progress = {});
util::Result<Tpm2ExportResult> export_tpm2(const ExportSnapshot& snapshot, std::string_view sequence_json,
                                           const std::filesystem::path& path, std::uint32_t framerate,
                                           std::string_view device_id, std::string_view variant,
                                           const ExportProgress& progress = {});
// Every device with fixtures, merged universe by universe into one Art-Net stream recording.
util::Result<ArtNetStreamExportResult> export_artnet_stream(const ExportSnapshot& snapshot, std::string_view sequence_json,
                                                            const std::filesystem::path& path, std::uint32_t framerate,
                                                            const ExportProgress& progress = {});
// One device as an scn show file, refused before anything is written when the file cannot carry it.
util::Result<ExportResult> export_scn(const ExportSnapshot& snapshot, std::string_view sequence_json,
                                      const std::filesystem::path& path, std::uint32_t framerate,
                                      std::string_view device_id, const ExportProgress& progress = {});

// The same over the state as it is now (a copy taken first).
inline util::Result<ExportResult> export_wled(state::SharedAppState& shared, std::string_view sequence_json,
                                              const std::filesystem::path& path, std::uint32_t framerate,
                                              std::string_view device_id) {
    return export_wled(snapshot_for_export(shared), sequence_json, path, framerate, device_id);
}
inline util::Result<Tpm2ExportResult> export_tpm2(state::SharedAppState& shared, std::string_view sequence_json,
                                                  const std::filesystem::path& path, std::uint32_t framerate,
                                                  std::string_view device_id, std::string_view variant) {
    return export_tpm2(snapshot_for_export(shared), sequence_json, path, framerate, device_id, variant);
}
inline util::Result<ArtNetStreamExportResult> export_artnet_stream(state::SharedAppState& shared,
                                                                   std::string_view sequence_json,
                                                                   const std::filesystem::path& path,
                                                                   std::uint32_t framerate) {
    return export_artnet_stream(snapshot_for_export(shared), sequence_json, path, framerate);
}
inline util::Result<ExportResult> export_scn(state::SharedAppState& shared, std::string_view sequence_json,
                                             const std::filesystem::path& path, std::uint32_t framerate,
                                             std::string_view device_id) {
    return export_scn(snapshot_for_export(shared), sequence_json, path, framerate, device_id);
}

// Null or a missing text removes the configuration.
util::Status set_export_konfiguration(state::SharedAppState& shared, std::string_view device_id,
                                      const std::optional<std::string>& konfiguration_json);

}  // namespace lumavant::commands

LUMAVANT_JSON_RECORD(lumavant::commands::ExportResult);
LUMAVANT_JSON_RECORD(lumavant::commands::Tpm2ExportResult);
LUMAVANT_JSON_RECORD(lumavant::commands::ArtNetStreamExportResult);

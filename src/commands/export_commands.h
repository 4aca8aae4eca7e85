#pragma once
// The show-file exports and the steps they share. Every export runs the same road:
//
//   1. read the sequence JSON, 2. check the frame rate (3. and the command's own arguments),
//   4.–8. under the AppState lock find the device and copy its fixtures and canvas layout
//         (find_device_export), refusing a device without fixtures,
//   –     refuse an export whose frames would not fit in memory (check_export_size), before
//         anything is rendered,
//   9.    render under the lock again (render_device_export),
//   10.   convert the frames (export/conversions.h),
//   11.–13. write the file through the buffered writer onto a temporary file that replaces the
//         target only when complete (write_export_file), then read its size.
//
// The Art-Net stream and scn exports run the same steps with their own conversion and writer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// What one device hands the renderer and the conversions, copied out of AppState.
struct DeviceExport {
    std::vector<exports::ExportFixture> fixtures;
    std::vector<model::LedFixture> led_fixtures;  // the same fixtures as stored (colour orders, DMX)
    std::optional<exports::CanvasLayout> canvas;
    std::optional<model::ExportKonfiguration> konfiguration;  // the device's controller ports

    std::vector<std::vector<std::uint8_t>> color_orders() const;
    std::vector<exports::FixtureDmxMapping> dmx_mappings() const;
};

// The device's fixtures in order and its canvas layout. The caller holds the lock.
DeviceExport collect_device_export(const state::AppState& state, const model::Device& device);

// Steps 4–8: "Device mit ID '{}' nicht gefunden", "Keine Fixtures in diesem Device konfiguriert.".
util::Result<DeviceExport> find_device_export(state::SharedAppState& shared, std::string_view device_id);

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

// Step 9: the offline render of the device under the AppState lock, with the state's registry.
util::Result<exports::OfflineRender> render_device_export(state::SharedAppState& shared, const model::Sequence& sequence,
                                                          const DeviceExport& device, std::uint32_t framerate);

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

// The commands' bodies, for tests that call them without the dispatcher.
util::Result<ExportResult> export_wled(state::SharedAppState& shared, std::string_view sequence_json,
                                       const std::filesystem::path& path, std::uint32_t framerate,
                                       std::string_view device_id);
util::Result<Tpm2ExportResult> export_tpm2(state::SharedAppState& shared, std::string_view sequence_json,
                                           const std::filesystem::path& path, std::uint32_t framerate,
                                           std::string_view device_id, std::string_view variant);
// Every device with fixtures, merged universe by universe into one Art-Net stream recording.
util::Result<ArtNetStreamExportResult> export_artnet_stream(state::SharedAppState& shared, std::string_view sequence_json,
                                                            const std::filesystem::path& path, std::uint32_t framerate);
// One device as an scn show file, refused before anything is written when the file cannot carry it.
util::Result<ExportResult> export_scn(state::SharedAppState& shared, std::string_view sequence_json,
                                      const std::filesystem::path& path, std::uint32_t framerate,
                                      std::string_view device_id);
// Null or a missing text removes the configuration.
util::Status set_export_konfiguration(state::SharedAppState& shared, std::string_view device_id,
                                      const std::optional<std::string>& konfiguration_json);

}  // namespace lumavant::commands

LUMAVANT_JSON_RECORD(lumavant::commands::ExportResult);
LUMAVANT_JSON_RECORD(lumavant::commands::Tpm2ExportResult);
LUMAVANT_JSON_RECORD(lumavant::commands::ArtNetStreamExportResult);

#pragma once
// The show-file exports below the door, one entry per format. Every export runs the same road over
// a copy of what it reads of the studio's state (ExportSnapshot, taken by the door under the lock):
//
//   0.    the target: bounded, and none of the studio's own files (export_target.h),
//   1. read the sequence JSON, 2. check the frame rate (3. and the format's own arguments),
//   4.–8. find the device in the copy and take its fixtures and canvas layout, refusing a device
//         without fixtures,
//   –     refuse an export whose frames would not fit in memory, before anything is rendered,
//   9.    render with the copied registry,
//   10.   convert the frames (conversions.h),
//   11.–13. write the file through the buffered writer onto a temporary file that replaces the
//         target only when complete, where the target is checked once more, then read its size.
//
// The Art-Net stream and scn exports run the same steps with their own conversion and writer.
// While it renders and writes, an export tells `progress` how far it is.
//
//   ExportRequest request{sequence_json, {path, own_files}, framerate, device_id};
//   request.find_device = door_lookup;             // the door's lookup, which words an unknown id
//   auto result = exports::export_wled(snapshot, request, progress);
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/registry.h"
#include "export/conversions.h"
#include "export/export_target.h"
#include "export/offline_renderer.h"
#include "json/json.h"
#include "model/device.h"
#include "model/fixture.h"
#include "model/layout.h"
#include "model/sequence.h"
#include "util/result.h"

namespace lumavant::exports {

// The exports' log lines keep the target their readers know them by.
inline constexpr std::string_view kExportLogTarget = "lumavant_studio_lib::commands::export_commands";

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

// What the exports read of the studio's state, copied in one go. An export renders and writes from
// its copy alone, so a change of the devices or the canvas made while it runs neither reaches nor
// disturbs it.
struct ExportSnapshot {
    std::vector<model::Device> devices;
    std::optional<model::CanvasConfig> canvas;
    effects::EffectRegistry registry;
};

// The door's device lookup, which words an unknown id.
using DeviceLookup = util::Result<const model::Device*> (*)(const std::vector<model::Device>&, std::string_view);

struct ExportRequest {
    std::string_view sequence_json;
    ExportTarget target;
    std::uint32_t framerate = 0;
    std::string_view device_id;  // not read by the Art-Net stream, which takes every device
    std::string_view variant;    // TPM2: "serial" or "net"
    DeviceLookup find_device = nullptr;
};

// Where an export tells how far it is: phase "render" after every rendered frame (frame = the frames
// rendered so far, 1 … total_frames; the Art-Net stream counts the frames of all its devices), then
// phase "write" (frame = total_frames) when it starts writing. Called on the export's thread.
using ExportProgress = std::function<void(std::string_view phase, std::uint64_t frame, std::uint64_t total_frames)>;

util::Result<ExportResult> export_wled(const ExportSnapshot& snapshot, const ExportRequest& request,
                                       const ExportProgress& progress = {});
util::Result<Tpm2ExportResult> export_tpm2(const ExportSnapshot& snapshot, const ExportRequest& request,
                                           const ExportProgress& progress = {});
// Every device with fixtures, merged universe by universe into one Art-Net stream recording.
util::Result<ArtNetStreamExportResult> export_artnet_stream(const ExportSnapshot& snapshot, const ExportRequest& request,
                                                            const ExportProgress& progress = {});
// One device as an scn show file, refused before anything is written when the file cannot carry it.
util::Result<ExportResult> export_scn(const ExportSnapshot& snapshot, const ExportRequest& request,
                                      const ExportProgress& progress = {});

// The canvas placements of `fixtures`, relative to the padded box around them; none without a
// canvas or when none of them is placed.
std::optional<CanvasLayout> layout_fixture_placements(const std::optional<model::CanvasConfig>& canvas,
                                                      std::span<const model::LedFixture> fixtures);

}  // namespace lumavant::exports

LUMAVANT_JSON_RECORD(lumavant::exports::ExportResult);
LUMAVANT_JSON_RECORD(lumavant::exports::Tpm2ExportResult);
LUMAVANT_JSON_RECORD(lumavant::exports::ArtNetStreamExportResult);

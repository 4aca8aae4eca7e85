#pragma once
// The export commands of the user interface: export_wled, export_tpm2, export_artnet_stream and
// export_scn, and set_export_konfiguration. A door only: each export reads its arguments, takes
// its copy of AppState on the command thread (in the window commands' order), waits in the export
// queue, hands over to the export pipeline (export/export_pipeline.h) on the export pool, and
// words the reply and the progress events.
//
// The queue holds at most kMaxQueuedExports exports that have not begun; one more is refused with
// "Zu viele Exporte in der Warteschlange (hoechstens {})". An export whose connection has closed
// while it waited is dropped when its turn comes, unrendered and unwritten.
//
// While it renders and writes, an export reports its progress as "export-progress" events
// {frame, phase, total_frames}: phase "render" with the frames rendered so far (at most once per
// hundredth of the frames), then phase "write" once the file is being written. The first event of
// an export also carries its `path`, once; the exports run one after another, so the events
// without one belong to the path named last.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_pipeline.h"
#include "state/app_state.h"
#include "util/result.h"

namespace lumavant::commands {

inline constexpr std::string_view kExportProgressEvent = "export-progress";

// Exports that may wait for their turn besides the one that runs.
inline constexpr std::size_t kMaxQueuedExports = 8;

// What the exports read of AppState, copied under the lock in one go.
exports::ExportSnapshot snapshot_for_export(state::SharedAppState& shared);

// The files no export may write: those the studio keeps in `data_dir` (settings, log with its
// previous part and its side file, presets, script library, autosave copy, recent projects) and
// the bridge's file in `runtime_dir`.
std::vector<std::filesystem::path> studio_own_files(const std::optional<std::filesystem::path>& data_dir,
                                                    const std::filesystem::path& runtime_dir);

// The exports over the state as it is now (a copy taken first), without progress and with no
// own files to keep off: for callers outside the IPC road (benchmarks).
util::Result<exports::ExportResult> export_wled(state::SharedAppState& shared, std::string_view sequence_json,
                                                const std::filesystem::path& path, std::uint32_t framerate,
                                                std::string_view device_id);
util::Result<exports::Tpm2ExportResult> export_tpm2(state::SharedAppState& shared, std::string_view sequence_json,
                                                    const std::filesystem::path& path, std::uint32_t framerate,
                                                    std::string_view device_id, std::string_view variant);
util::Result<exports::ArtNetStreamExportResult> export_artnet_stream(state::SharedAppState& shared,
                                                                     std::string_view sequence_json,
                                                                     const std::filesystem::path& path,
                                                                     std::uint32_t framerate);
util::Result<exports::ExportResult> export_scn(state::SharedAppState& shared, std::string_view sequence_json,
                                               const std::filesystem::path& path, std::uint32_t framerate,
                                               std::string_view device_id);

// Null or a missing text removes the configuration.
util::Status set_export_konfiguration(state::SharedAppState& shared, std::string_view device_id,
                                      const std::optional<std::string>& konfiguration_json);

}  // namespace lumavant::commands

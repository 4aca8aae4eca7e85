#pragma once
// Where an export may write. The path comes from outside (the user interface's request): it is
// bounded in length, and it never lands on a file the studio keeps for itself, neither when the
// export is asked for nor when its file takes the target's place after the render, which may be
// half an hour later.
//
//   ExportTarget target{path, own_files};
//   if (auto s = check_export_target(target); !s) return s;       // when the request arrives
//   auto file = create_export_file(target);                       // after the render: checked again
#include <filesystem>
#include <string_view>
#include <vector>

#include "util/atomic_file.h"
#include "util/result.h"

namespace lumavant::exports {

// The longest path the system takes (PATH_MAX counts the closing NUL).
inline constexpr std::size_t kMaxExportPathBytes = 4095;

struct ExportTarget {
    std::filesystem::path path;
    // The studio's own files, full paths (settings, log, runtime files): never a landing place.
    std::vector<std::filesystem::path> own_files;
};

// When the export is asked for: "Pfad zu lang: {} Bytes (erlaubt: hoechstens 4095)", then "Export
// target is one of the studio's own files: {path}" for a path that is one of them, or leads to one
// through links (dangling ones too) or is a second hard link to one.
util::Status check_export_target(const ExportTarget& target);

// Where the file is written: the landing place (its folder resolved at that moment, its name never
// followed) must not be one of `own_files`. The check util::AtomicFile runs at create and commit.
util::TargetCheck landing_check(std::vector<std::filesystem::path> own_files, std::filesystem::path requested);

}  // namespace lumavant::exports

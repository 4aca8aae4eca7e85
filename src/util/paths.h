#pragma once
// The program's folders on Linux.
//   data:    $LUMAVANT_DATA_DIR, else ${XDG_DATA_HOME:-$HOME/.local/share}/com.halvorn.lumavantstudio
//   runtime: ${XDG_RUNTIME_DIR:-/tmp}/com.halvorn.lumavantstudio-$UID
// Empty environment values count as unset.
#include <filesystem>

#include "util/result.h"

namespace lumavant::util {

inline constexpr const char* kAppIdentifier = "com.halvorn.lumavantstudio";

// The data folder's path, not created. Fails when none of LUMAVANT_DATA_DIR, XDG_DATA_HOME and
// HOME is set.
Result<std::filesystem::path> data_dir();

// The runtime folder's path, not created.
std::filesystem::path runtime_dir();

// The same paths, created when missing with mode 0700.
Result<std::filesystem::path> ensure_data_dir();
Result<std::filesystem::path> ensure_runtime_dir();

}  // namespace lumavant::util

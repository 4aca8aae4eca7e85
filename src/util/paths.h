#pragma once
// The program's folders on Linux.
//   data:    $LUMAVANT_DATA_DIR, else ${XDG_DATA_HOME:-$HOME/.local/share}/com.halvorn.lumavantstudio
//   runtime: ${XDG_RUNTIME_DIR:-/tmp}/com.halvorn.lumavantstudio-$UID
// Empty environment values count as unset.
#include <filesystem>

#include "util/result.h"

namespace lumavant::util {

inline constexpr const char* kAppIdentifier = "com.halvorn.lumavantstudio";
// The bridge's address and token, in the runtime folder.
inline constexpr const char* kIpcFileName = "ipc.json";

// The data folder's path, not created. Fails when none of LUMAVANT_DATA_DIR, XDG_DATA_HOME and
// HOME is set.
Result<std::filesystem::path> data_dir();

// The runtime folder's path, not created.
std::filesystem::path runtime_dir();

// Creates `dir` (and missing parents) with mode 0700; an existing one must be a folder owned by this
// user (a symbolic link is refused) and loses any group and other permission bits.
Status make_private_dir(const std::filesystem::path& dir);

// The same paths, made private by make_private_dir.
Result<std::filesystem::path> ensure_data_dir();
Result<std::filesystem::path> ensure_runtime_dir();

}  // namespace lumavant::util

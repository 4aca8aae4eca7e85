#pragma once
// What the commands that keep files in the per-user data folder share (projects' autosave copy and
// recent list, the script library, the presets).
#include <filesystem>

#include "commands/command_request.h"
#include "util/result.h"

namespace lumavant::commands {

// The data folder the application names for this request, not created; fails with
// "App-Datenverzeichnis konnte nicht ermittelt werden: {}".
util::Result<std::filesystem::path> command_data_dir(const CommandRequest& request);

}  // namespace lumavant::commands

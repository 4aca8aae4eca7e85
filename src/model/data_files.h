#pragma once
// The user's files in the per-user data folder (presets, script library, autosave copy, recent
// projects): where the folder is, whether a file is there, making the folder for a write, and the
// clock that stamps the entries of the preset and script files.
#include <filesystem>
#include <functional>
#include <string>

#include "util/result.h"

namespace lumavant::model {

// The data folder, not created. Fails with "App-Datenverzeichnis konnte nicht ermittelt werden: {}".
util::Result<std::filesystem::path> app_data_dir();

// False only when the file does not exist. Any other failure to look at it (no access, an I/O error)
// gives the system's cause: taking that for "no file" would let the next save replace the user's data
// with a near-empty list.
util::Result<bool> data_file_exists(const std::filesystem::path& path);

// Creates the folder that holds `file`, with its missing parents (new folders private to the user).
// Fails with "Verzeichnis konnte nicht erstellt werden: {}".
util::Status create_data_file_folder(const std::filesystem::path& file);

// The current UTC time as RFC 3339 text; injected so tests can fix it.
using Clock = std::function<std::string()>;
Clock system_clock_rfc3339();

}  // namespace lumavant::model

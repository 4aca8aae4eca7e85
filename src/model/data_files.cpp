/*
 * Finds the per-user data folder, tells an absent file from one that cannot be looked at, and
 * makes a file's folder ahead of a write. The folder functions wrap the cause in German text,
 * while the existence check hands back the bare system error.
 */
#include "model/data_files.h"

#include <cerrno>
#include <sys/stat.h>

#include <fmt/format.h>

#include "util/fs.h"
#include "util/os_error.h"
#include "util/paths.h"
#include "util/time.h"

namespace lumavant::model {

util::Result<std::filesystem::path> app_data_dir() {
    auto dir = util::data_dir();
    if (!dir) return util::err(fmt::format("App-Datenverzeichnis konnte nicht ermittelt werden: {}", dir.error()));
    return dir;
}

util::Result<bool> data_file_exists(const std::filesystem::path& path) {
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0) return true;
    // Only ENOENT counts as absent. A path that runs through a plain file gives ENOTDIR and is
    // reported as an error.
    if (errno == ENOENT) return false;
    return util::err(util::last_os_error());
}

util::Status create_data_file_folder(const std::filesystem::path& file) {
    auto made = util::create_dirs(file.parent_path(), 0700);
    if (!made) return util::err(fmt::format("Verzeichnis konnte nicht erstellt werden: {}", made.error()));
    return {};
}

Clock system_clock_rfc3339() {
    return [] { return util::rfc3339_now(); };
}

}  // namespace lumavant::model

/*
 * Works out the data and runtime folders from environment variables and, in the ensure_ functions,
 * creates them for this user alone. data_dir and runtime_dir only build a path and leave the disk
 * untouched. The ensure_ functions pass that path through make_private_dir and hand its error text
 * on unchanged. No path is cached, so a changed variable counts from the next call on.
 */
#include "util/paths.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/fs.h"
#include "util/os_error.h"

namespace lumavant::util {

namespace {

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

Result<std::filesystem::path> data_dir() {
    if (const char* own = env("LUMAVANT_DATA_DIR")) return std::filesystem::path(own);
    if (const char* xdg = env("XDG_DATA_HOME")) return std::filesystem::path(xdg) / kAppIdentifier;
    if (const char* home = env("HOME")) return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
    return err("neither LUMAVANT_DATA_DIR, XDG_DATA_HOME nor HOME is set");
}

std::filesystem::path runtime_dir() {
    const char* base = env("XDG_RUNTIME_DIR");
    // /tmp is shared by every user, so the user id in the name keeps their folders apart.
    return std::filesystem::path(base != nullptr ? base : "/tmp") /
           fmt::format("{}-{}", kAppIdentifier, static_cast<unsigned long>(::getuid()));
}

Status make_private_dir(const std::filesystem::path& dir) {
    if (Status made = create_dirs(dir, 0700); !made) return made;
    // Someone else could have made this folder first: use it only when it is ours, then private.
    struct stat info{};
    // lstat describes a symbolic link itself, so S_ISDIR below refuses a link even when it leads
    // to a folder.
    if (::lstat(dir.c_str(), &info) != 0) return err(last_os_error());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        return err(fmt::format("{} is not a folder owned by this user", dir.string()));
    }
    // Mode 0755 & 077 leaves 055, so chmod runs; 0700 leaves 0 and skips it.
    if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return err(last_os_error());
    return {};
}

Result<std::filesystem::path> ensure_data_dir() {
    Result<std::filesystem::path> dir = data_dir();
    if (!dir) return dir;
    if (Status made = make_private_dir(*dir); !made) return err(made.error());
    return dir;
}

Result<std::filesystem::path> ensure_runtime_dir() {
    std::filesystem::path dir = runtime_dir();
    if (Status made = make_private_dir(dir); !made) return err(made.error());
    return dir;
}

}  // namespace lumavant::util

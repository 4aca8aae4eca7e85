/*
 * Keeps a locked map from resolved paths to file identities. Storing and looking up go through the
 * same path resolution, so both arrive at the same key for one file, and the file system is
 * consulted before the lock is taken.
 */
#include "state/audio_file_allow_list.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace lumavant::state {

namespace {

// The resolved form of an absolute path without NUL bytes; none for anything else.
std::optional<std::string> resolved(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::filesystem::path given{std::string(path)};
    // A relative path would change its meaning with the working directory, so it never becomes a
    // key.
    if (!given.is_absolute()) return std::nullopt;
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(given, error);
    if (error) return given.lexically_normal().string();
    return canonical.string();
}

}  // namespace

void AudioFileAllowList::allow(std::string_view path) {
    auto key = resolved(path);
    if (!key) return;
    AllowedAudioFile file;
    struct stat info {};
    // When stat fails, device stays empty and matches() refuses every file, though the name is
    // still entered.
    if (::stat(key->c_str(), &info) == 0) {
        file.device = info.st_dev;
        file.inode = info.st_ino;
    }
    std::lock_guard lock(mutex_);
    files_.insert_or_assign(std::move(*key), file);
}

std::optional<AllowedAudioFile> AudioFileAllowList::find(std::string_view path) const {
    auto key = resolved(path);
    if (!key) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto found = files_.find(*key);
    if (found == files_.end()) return std::nullopt;
    return found->second;
}

}  // namespace lumavant::state

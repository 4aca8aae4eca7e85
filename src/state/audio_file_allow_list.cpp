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
    std::lock_guard lock(mutex_);
    paths_.insert(std::move(*key));
}

bool AudioFileAllowList::allows(std::string_view path) const {
    auto key = resolved(path);
    if (!key) return false;
    std::lock_guard lock(mutex_);
    return paths_.contains(*key);
}

}  // namespace lumavant::state

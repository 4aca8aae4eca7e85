#pragma once
// File helpers. Error texts are causes only ("No such file or directory (os error 2)"), so callers
// can put them at the end of their own messages.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "util/result.h"

namespace lumavant::util {

inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

// The whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

// The whole file as UTF-8 text; bytes that are not UTF-8 fail with kInvalidUtf8.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Replaces `path` with `data`: writes a temporary file in the same folder, fsyncs it, renames it over
// `path` and fsyncs the folder. On any failure the previous file stays as it was, byte for byte, and
// the temporary file is removed. `mode` is the new file's permission bits (0600 for secrets).
Status write_file_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644);

// Creates `dir` and its missing parents; folders this call creates get `mode`. An existing folder
// is accepted as it is.
Status create_dirs(const std::filesystem::path& dir, mode_t mode = 0755);

}  // namespace lumavant::util

#pragma once
// A file that replaces its target only once it is complete: the bytes go to a temporary file in the
// target's folder, and commit() fsyncs it, renames it over the target and fsyncs the folder. Until
// commit() succeeds the target stays as it was, byte for byte; an AtomicFile destroyed or failed
// before that removes its temporary file.
//
//   auto file = util::AtomicFile::create(path);
//   if (!file) return file.error();
//   if (auto s = file->write(bytes); !s) return s;   // the temporary file is removed on the way out
//   return file->commit();
#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "util/result.h"

namespace lumavant::util {

class AtomicFile {
public:
    // Creates the temporary file beside `path` with permission bits `mode`.
    static Result<AtomicFile> create(const std::filesystem::path& path, mode_t mode = 0644);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // Writes all of `data`, repeating interrupted and partial writes. A write that fails leaves the
    // file open; the caller then abandons it (or lets it go).
    Status write(std::string_view data);
    // Makes the written bytes the target's content. Fails on a closed or abandoned file.
    Status commit();
    // Closes and removes the temporary file; the target stays as it was.
    void abandon();

    bool is_open() const { return fd_ >= 0; }
    const std::filesystem::path& target() const { return target_; }

private:
    AtomicFile(int fd, std::filesystem::path target, std::filesystem::path temp);

    int fd_ = -1;
    std::filesystem::path target_;
    std::filesystem::path temp_;
};

}  // namespace lumavant::util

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
//
// The folder is held open from create() on, so the bytes land in the folder that was checked even
// when a path on the way is swapped meanwhile. A caller that must keep the file away from some
// places (an export never lands on the studio's own settings) names them in a TargetCheck, which
// runs at create() and once more right before the rename.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "util/result.h"

namespace lumavant::util {

// What create() does with a symbolic link at the target's own name.
enum class LinkAtTarget {
    Follow,   // the link stays and the file at the end of its chain is replaced (a project kept behind a link)
    Replace,  // the link itself is replaced by the new file; nothing it leads to is touched
};

// Told where the bytes will land: the real path of the held folder (its links resolved as they
// are at that moment) joined with the target's name, which is never followed. An error refuses
// the write; the target stays as it was.
using TargetCheck = std::function<Status(const std::filesystem::path& landing)>;

struct AtomicFileOptions {
    mode_t mode = 0644;
    LinkAtTarget link = LinkAtTarget::Follow;
    TargetCheck check;  // none: wherever the path leads
};

class AtomicFile {
public:
    // Creates the temporary file beside `path` with permission bits `mode`, following a link at
    // the target's name.
    static Result<AtomicFile> create(const std::filesystem::path& path, mode_t mode = 0644);
    // The same as `options` say; a refusal of their check is returned as the check words it.
    static Result<AtomicFile> create(const std::filesystem::path& path, const AtomicFileOptions& options);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // Writes all of `data`, repeating interrupted and partial writes. A write that fails leaves the
    // file open; the caller then abandons it (or lets it go).
    Status write(std::string_view data);
    // Makes the written bytes the target's content, in the folder held since create(), once the
    // check (when there is one) agrees again. Fails on a closed or abandoned file.
    Status commit();
    // Closes and removes the temporary file; the target stays as it was.
    void abandon();

    bool is_open() const { return fd_ >= 0; }
    const std::filesystem::path& target() const { return target_; }

private:
    AtomicFile(int fd, int folder_fd, std::filesystem::path target, std::string temp_name, TargetCheck check);
    void close_folder();

    int fd_ = -1;
    int folder_fd_ = -1;  // the target's folder, open until commit() or abandon()
    std::filesystem::path target_;
    std::string temp_name_;  // in the held folder
    TargetCheck check_;
};

}  // namespace lumavant::util

#pragma once
// File helpers. Error texts are causes only ("No such file or directory (os error 2)"), so callers
// can put them at the end of their own messages.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "util/result.h"

namespace lumavant::util {

inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";
inline constexpr const char* kPathHoldsNul = "path contains a NUL byte";
inline constexpr const char* kNotARegularFile = "not a regular file";

// The largest file read_file takes by default (projects and every other data file)...
inline constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;
// ...and the largest effect package or preset collection.
inline constexpr std::size_t kMaxPackageFileBytes = std::size_t{16} << 20;
// ...and the largest JSON text a command answers whole as one JSON string (a project file's text,
// the script library's list). The IPC bridge's connections hold at most 96 MiB unsent: written as a
// JSON string the text grows at most twice (JSON text has no raw control character but white space,
// and those, '"' and '\' take two bytes each), so a text of 32 MiB answers in at most 64 MiB and
// leaves room for the events queued beside it.
inline constexpr std::size_t kMaxAnsweredJsonBytes = std::size_t{32} << 20;
// ...and the largest project file (its autosave copy included), which every way of opening, saving
// and autosaving agrees on: load_project answers the file's whole text.
inline constexpr std::size_t kMaxProjectFileBytes = kMaxAnsweredJsonBytes;

// "file is larger than {max_bytes} bytes": how a reader refuses a file above its limit, and how a
// writer refuses a text that its reader would refuse so.
std::string file_too_large_text(std::size_t max_bytes);

// A path that the system would cut at a NUL byte fails with kPathHoldsNul.
Status check_path(const std::filesystem::path& path);

// The whole file as bytes. Only regular files are read: a folder fails with EISDIR, a FIFO, device
// or socket with kNotARegularFile (the open never waits for a writer), a file above `max_bytes`
// with "file is larger than {max_bytes} bytes", all before anything is read.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = kMaxFileBytes);

// The whole file as UTF-8 text; bytes that are not UTF-8 fail with kInvalidUtf8.
Result<std::string> read_text_file(const std::filesystem::path& path, std::size_t max_bytes = kMaxFileBytes);

// A file's whole UTF-8 text in memory pages of its own, for a reader that passes through the text
// once and can hand back what it has passed: a parse that keeps none of the text then never holds
// the whole document beside what it builds from it. Same checks and error texts as read_text_file.
class PageText {
public:
    static Result<PageText> read(const std::filesystem::path& path, std::size_t max_bytes = kMaxFileBytes);

    PageText(PageText&& other) noexcept;
    PageText& operator=(PageText&& other) noexcept;
    PageText(const PageText&) = delete;
    PageText& operator=(const PageText&) = delete;
    ~PageText();

    std::string_view text() const { return {base_, size_}; }
    // Gives back the whole pages before `offset` (at most that many bytes). Those bytes are gone:
    // reading them again faults.
    void release_before(std::size_t offset);
    // Where the bytes still held begin (0 until something was released; a page boundary).
    std::size_t released() const { return released_; }

private:
    PageText(char* base, std::size_t size, std::size_t mapped) : base_(base), size_(size), mapped_(mapped) {}
    void unmap();

    char* base_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;  // bytes mapped at base_
    std::size_t released_ = 0;
};

// Replaces `path` with `data`: writes a temporary file ".{name}.tmp-{12 hex}" in the same folder,
// fsyncs it, renames it over `path` and fsyncs the folder. On any failure the previous file stays
// as it was, byte for byte, and the temporary file is removed.
// - A symbolic link stays a link: the file at the end of its chain is replaced.
// - The new file gets the replaced file's permission bits, or `mode` when there was none; with an
//   owner-only `mode` (0600 for secrets) it never gets group or other bits.
// - After a successful save, temporary files of that name pattern older than ten minutes (left by
//   interrupted saves) are removed from the folder.
Status write_file_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644);

// Creates `dir` and its missing parents; folders this call creates get `mode`. An existing folder
// is accepted as it is.
Status create_dirs(const std::filesystem::path& dir, mode_t mode = 0755);

}  // namespace lumavant::util

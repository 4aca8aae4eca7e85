#include "util/fs.h"

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/atomic_file.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace lumavant::util {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void release() { fd_ = -1; }
    // Closes now and reports the close's own error (a delayed write error shows up here).
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

}  // namespace

std::string file_too_large_text(std::size_t max_bytes) {
    return fmt::format("file is larger than {} bytes", max_bytes);
}

Status check_path(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) return err(kPathHoldsNul);
    return {};
}

namespace {

// Opens `path` for reading after the checks every read makes (see read_file); gives the descriptor
// and the size the file has now.
Result<std::pair<int, std::size_t>> open_for_reading(const std::filesystem::path& path, std::size_t max_bytes) {
    if (Status checked = check_path(path); !checked) return err(checked.error());
    // Non-blocking, so that a FIFO without a writer is opened (and then refused) at once.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return err(last_os_error());
    FileDescriptor owner(fd);
    struct stat info{};
    if (::fstat(fd, &info) != 0) return err(last_os_error());
    if (S_ISDIR(info.st_mode)) return err(os_error(EISDIR));
    if (!S_ISREG(info.st_mode)) return err(kNotARegularFile);
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return err(file_too_large_text(max_bytes));
    owner.release();
    return std::pair<int, std::size_t>{fd, static_cast<std::size_t>(info.st_size)};
}

// read(2) until `room` bytes are in or the file ends; gives the bytes read.
Result<std::size_t> read_into(int fd, char* out, std::size_t room) {
    std::size_t got = 0;
    while (got < room) {
        ssize_t n = ::read(fd, out + got, room - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error());
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto opened = open_for_reading(path, max_bytes);
    if (!opened) return err(opened.error());
    FileDescriptor fd(opened->first);
    // Straight into the string, with one byte of room to see whether the file grew meanwhile.
    std::string data(opened->second + 1, '\0');
    std::size_t size = 0;
    for (;;) {
        auto got = read_into(fd.get(), data.data() + size, data.size() - size);
        if (!got) return err(got.error());
        size += *got;
        if (size < data.size()) break;
        // The file grew while it was read.
        if (size > max_bytes) return err(file_too_large_text(max_bytes));
        data.resize(std::min(max_bytes + 1, data.size() * 2));
    }
    if (size > max_bytes) return err(file_too_large_text(max_bytes));
    data.resize(size);
    return data;
}

Result<std::string> read_text_file(const std::filesystem::path& path, std::size_t max_bytes) {
    Result<std::string> data = read_file(path, max_bytes);
    if (!data) return data;
    if (!is_valid_utf8(*data)) return err(kInvalidUtf8);
    return data;
}

namespace {

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t round_up_to_page(std::size_t n) { return (n + page_size() - 1) / page_size() * page_size(); }

// Fresh memory costs a fault per page when it is first written, and under a hypervisor that is the
// bulk of reading a large file. So the whole 2 MiB blocks of a large text are asked for as huge
// pages (where the system has them on request): one fault per block. The rest of the mapping keeps
// small pages, so the text takes no more memory than its size. Null when nothing could be mapped.
char* map_for_reading(std::size_t mapped, std::size_t text_size) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const int prot = PROT_READ | PROT_WRITE;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    if (text_size < 2 * kHugePage) {
        void* base = ::mmap(nullptr, mapped, prot, flags, -1, 0);
        return base == MAP_FAILED ? nullptr : static_cast<char*>(base);
    }
    // A block-aligned start: map a block more and give back the ends around the aligned part.
    void* raw = ::mmap(nullptr, mapped + kHugePage, prot, flags, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t end = start + mapped + kHugePage;
    if (end > aligned + mapped) ::munmap(reinterpret_cast<void*>(aligned + mapped), end - aligned - mapped);
    char* base = reinterpret_cast<char*>(aligned);
    ::madvise(base, text_size / kHugePage * kHugePage, MADV_HUGEPAGE);  // a hint: refused, small pages serve
    return base;
}

}  // namespace

Result<PageText> PageText::read(const std::filesystem::path& path, std::size_t max_bytes) {
    auto opened = open_for_reading(path, max_bytes);
    if (!opened) return err(opened.error());
    FileDescriptor fd(opened->first);
    // Room for the size the file has now and a byte more, which shows whether it grew meanwhile.
    const std::size_t size = opened->second;
    std::size_t mapped = round_up_to_page(size + 1);
    char* base = map_for_reading(mapped, size);
    if (!base) return err(last_os_error());
    PageText pages(base, 0, mapped);
    for (;;) {
        auto got = read_into(fd.get(), pages.base_ + pages.size_, pages.mapped_ - pages.size_);
        if (!got) return err(got.error());
        pages.size_ += *got;
        if (pages.size_ < pages.mapped_) break;
        if (pages.size_ > max_bytes) return err(file_too_large_text(max_bytes));
        std::size_t larger = round_up_to_page(std::min(max_bytes + 1, pages.mapped_ * 2));
        void* moved = ::mremap(pages.base_, pages.mapped_, larger, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) return err(last_os_error());
        pages.base_ = static_cast<char*>(moved);
        pages.mapped_ = larger;
    }
    if (pages.size_ > max_bytes) return err(file_too_large_text(max_bytes));
    if (!is_valid_utf8(pages.text())) return err(kInvalidUtf8);
    return pages;
}

PageText::PageText(PageText&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      released_(std::exchange(other.released_, 0)) {}

PageText& PageText::operator=(PageText&& other) noexcept {
    if (this != &other) {
        unmap();
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
        released_ = std::exchange(other.released_, 0);
    }
    return *this;
}

PageText::~PageText() { unmap(); }

void PageText::unmap() {
    if (base_ && mapped_ > released_) ::munmap(base_ + released_, mapped_ - released_);
    base_ = nullptr;
}

void PageText::release_before(std::size_t offset) {
    const std::size_t end = std::min(offset, size_) / page_size() * page_size();
    if (!base_ || end <= released_) return;
    ::munmap(base_ + released_, end - released_);
    released_ = end;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode) {
    Result<AtomicFile> file = AtomicFile::create(path, mode);
    if (!file) return err(file.error());
    if (Status written = file->write(data); !written) return written;  // the temporary file goes with it
    return file->commit();
}

Status create_dirs(const std::filesystem::path& dir, mode_t mode) {
    if (dir.empty()) return {};
    std::filesystem::path current;
    for (const auto& part : dir) {
        current /= part;
        if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) return err(last_os_error());
    }
    struct stat info{};
    if (::stat(dir.c_str(), &info) != 0) return err(last_os_error());
    if (!S_ISDIR(info.st_mode)) return err(os_error(ENOTDIR));
    return {};
}

}  // namespace lumavant::util

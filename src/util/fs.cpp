#include "util/fs.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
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

Status check_path(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) return err(kPathHoldsNul);
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    if (Status checked = check_path(path); !checked) return err(checked.error());
    // Non-blocking, so that a FIFO without a writer is opened (and then refused) at once.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return err(last_os_error());
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return err(last_os_error());
    if (S_ISDIR(info.st_mode)) return err(os_error(EISDIR));
    if (!S_ISREG(info.st_mode)) return err(kNotARegularFile);
    const auto too_large = [max_bytes] { return err(fmt::format("file is larger than {} bytes", max_bytes)); };
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return too_large();
    std::string data;
    data.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error());
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (data.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

Result<std::string> read_text_file(const std::filesystem::path& path, std::size_t max_bytes) {
    Result<std::string> data = read_file(path, max_bytes);
    if (!data) return data;
    if (!is_valid_utf8(*data)) return err(kInvalidUtf8);
    return data;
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

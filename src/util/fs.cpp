#include "util/fs.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/crypto.h"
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

Status write_all(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return err(last_os_error());
    std::string data;
    struct stat info{};
    if (::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) return err(os_error(EISDIR));
    if (info.st_size > 0) data.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error());
        }
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    Result<std::string> data = read_file(path);
    if (!data) return data;
    if (!is_valid_utf8(*data)) return err(kInvalidUtf8);
    return data;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    Result<std::vector<std::uint8_t>> salt = random_bytes(6);
    if (!salt) return err(salt.error());
    std::filesystem::path temp =
        folder / fmt::format(".{}.tmp-{}", path.filename().string(), hex_encode(std::span<const std::uint8_t>(*salt)));

    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) return err(last_os_error());

    auto fail = [&](std::string cause) -> Status {
        ::unlink(temp.c_str());
        return err(std::move(cause));
    };
    if (Status written = write_all(fd.get(), data); !written) return fail(written.error());
    if (::fsync(fd.get()) != 0) return fail(last_os_error());
    if (fd.close() != 0) return fail(last_os_error());
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(last_os_error());

    // Makes the rename itself durable. The new file is in place already, so a folder that cannot
    // be synced (some file systems refuse) is not reported as a failed write.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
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

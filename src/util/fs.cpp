#include "util/fs.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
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

namespace {

constexpr int kMaxSymlinkHops = 40;
// A temporary file of an earlier save older than this was left by an interrupted one.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(10);

// The file a write to `path` lands in: `path`, or the end of its chain of symbolic links.
Result<std::filesystem::path> write_target(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
        struct stat info{};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::error_code ec;
        std::filesystem::path target = std::filesystem::read_symlink(current, ec);
        if (ec) return err(os_error(ec.value()));
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return err(os_error(ELOOP));
}

std::string temporary_prefix(const std::filesystem::path& path) {
    return fmt::format(".{}.tmp-", path.filename().string());
}

// ".{name}.tmp-{12 hex digits}", the names of write_file_atomic's temporary files.
bool is_temporary_name(std::string_view name) {
    constexpr std::string_view kMarker = ".tmp-";
    constexpr std::size_t kHexDigits = 12;
    if (name.size() < 1 + kMarker.size() + kHexDigits || name.front() != '.') return false;
    if (name.substr(name.size() - kHexDigits - kMarker.size(), kMarker.size()) != kMarker) return false;
    for (char c : name.substr(name.size() - kHexDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Removes the temporary files that interrupted saves left in `folder`. Only old ones: a younger one
// may belong to a save still going on.
void remove_stale_temporaries(const std::filesystem::path& folder) {
    const auto now = std::filesystem::file_time_type::clock::now();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_temporary_name(name)) continue;
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
        auto written = it->last_write_time(entry_ec);
        if (entry_ec || now - written < kStaleTemporaryAge) continue;
        std::filesystem::remove(it->path(), entry_ec);
    }
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& requested, std::string_view data, mode_t mode) {
    if (Status checked = check_path(requested); !checked) return checked;
    // Through a symbolic link the link stays and its target is replaced.
    Result<std::filesystem::path> target = write_target(requested);
    if (!target) return err(target.error());
    const std::filesystem::path& path = *target;
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";

    // The new file keeps the permissions of the one it replaces; a file asked for as owner-only
    // never gets more.
    mode_t new_mode = mode;
    struct stat old_info{};
    if (::stat(path.c_str(), &old_info) == 0 && S_ISREG(old_info.st_mode)) new_mode = old_info.st_mode & 0777;
    if ((mode & 077) == 0) new_mode &= ~static_cast<mode_t>(077);

    Result<std::vector<std::uint8_t>> salt = random_bytes(6);
    if (!salt) return err(salt.error());
    std::filesystem::path temp =
        folder / (temporary_prefix(path) + hex_encode(std::span<const std::uint8_t>(*salt)));

    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_mode & 0777));
    if (fd.get() < 0) return err(last_os_error());

    auto fail = [&](std::string cause) -> Status {
        ::unlink(temp.c_str());
        return err(std::move(cause));
    };
    // The creation mode passed the umask; the old file's mode is given exactly.
    if (::fchmod(fd.get(), new_mode) != 0) return fail(last_os_error());
    if (Status written = write_all(fd.get(), data); !written) return fail(written.error());
    if (::fsync(fd.get()) != 0) return fail(last_os_error());
    if (fd.close() != 0) return fail(last_os_error());
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(last_os_error());

    // Makes the rename itself durable. The new file is in place already, so a folder that cannot
    // be synced (some file systems refuse) is not reported as a failed write.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    remove_stale_temporaries(folder);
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

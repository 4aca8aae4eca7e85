#include "util/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/fs.h"
#include "util/hex.h"
#include "util/os_error.h"

namespace lumavant::util {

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

// Where a name in the held folder lands: the folder's real path as the kernel knows it now, which
// no later swap of a path on the way changes, joined with the name as it stands.
std::filesystem::path landing_in(int folder_fd, const std::filesystem::path& folder, const std::string& name) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", folder_fd), ec);
    if (ec || !real.is_absolute()) real = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    return real / name;
}

std::string temporary_prefix(const std::filesystem::path& path) {
    return fmt::format(".{}.tmp-", path.filename().string());
}

// Twelve lower-case hex digits from the kernel's random source; should it fail (a kernel without
// getrandom), from the process number, the clock and a counter, which O_EXCL still keeps apart.
std::string temporary_suffix() {
    std::uint8_t bytes[6] = {};
    ssize_t got = -1;
    do {
        got = ::getrandom(bytes, sizeof bytes, 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<std::uint64_t> counter{0};
        std::uint64_t mix = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                            (counter.fetch_add(1) << 40);
        for (std::uint8_t& b : bytes) {
            b = static_cast<std::uint8_t>(mix);
            mix >>= 8;
        }
    }
    return hex_encode(std::span<const std::uint8_t>(bytes));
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

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& requested, mode_t mode) {
    return create(requested, AtomicFileOptions{mode, LinkAtTarget::Follow, {}});
}

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& requested, const AtomicFileOptions& options) {
    if (Status checked = check_path(requested); !checked) return err(checked.error());
    // Followed, the link stays and the file at the end of its chain is replaced.
    std::filesystem::path path = requested;
    if (options.link == LinkAtTarget::Follow) {
        Result<std::filesystem::path> target = write_target(requested);
        if (!target) return err(target.error());
        path = std::move(*target);
    }
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    const std::string name = path.filename().string();

    // Held by O_PATH, which needs no read permission: a folder the user may only write into works
    // as before.
    int folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return err(last_os_error());
    auto refuse = [&](std::string cause) -> Result<AtomicFile> {
        ::close(folder_fd);
        return err(std::move(cause));
    };
    if (options.check) {
        if (Status landing = options.check(landing_in(folder_fd, folder, name)); !landing) return refuse(landing.error());
    }

    // The new file keeps the permissions of the one it replaces (never those of a link); a file
    // asked for as owner-only never gets more.
    mode_t new_mode = options.mode;
    struct stat old_info{};
    if (::fstatat(folder_fd, name.c_str(), &old_info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old_info.st_mode)) {
        new_mode = old_info.st_mode & 0777;
    }
    if ((options.mode & 077) == 0) new_mode &= ~static_cast<mode_t>(077);

    // The name only has to be unlikely to be taken (O_EXCL refuses one that is): the kernel's
    // random source gives it without loading or starting a crypto library in a process that needs
    // nothing else of one.
    std::string temp = temporary_prefix(path) + temporary_suffix();
    int fd = ::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, new_mode & 0777);
    if (fd < 0) return refuse(last_os_error());
    AtomicFile file(fd, folder_fd, folder / name, std::move(temp), options.check);
    // The creation mode passed the umask; the old file's mode is given exactly.
    if (::fchmod(fd, new_mode) != 0) {
        std::string cause = last_os_error();
        file.abandon();
        return err(std::move(cause));
    }
    return file;
}

AtomicFile::AtomicFile(int fd, int folder_fd, std::filesystem::path target, std::string temp_name, TargetCheck check)
    : fd_(fd), folder_fd_(folder_fd), target_(std::move(target)), temp_name_(std::move(temp_name)), check_(std::move(check)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(other.fd_),
      folder_fd_(other.folder_fd_),
      target_(std::move(other.target_)),
      temp_name_(std::move(other.temp_name_)),
      check_(std::move(other.check_)) {
    other.fd_ = -1;
    other.folder_fd_ = -1;
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        abandon();
        fd_ = other.fd_;
        folder_fd_ = other.folder_fd_;
        target_ = std::move(other.target_);
        temp_name_ = std::move(other.temp_name_);
        check_ = std::move(other.check_);
        other.fd_ = -1;
        other.folder_fd_ = -1;
    }
    return *this;
}

AtomicFile::~AtomicFile() { abandon(); }

Status AtomicFile::write(std::string_view data) {
    if (fd_ < 0) return err(os_error(EBADF));
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error());
        }
        if (n == 0) return err(os_error(EIO));  // a write that takes nothing would loop forever
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Status AtomicFile::commit() {
    if (fd_ < 0) return err(os_error(EBADF));
    auto fail = [&](std::string cause) -> Status {
        abandon();
        return err(std::move(cause));
    };
    if (::fsync(fd_) != 0) return fail(last_os_error());
    // The close reports a delayed write error of its own.
    int closed = ::close(fd_);
    fd_ = -1;
    auto drop = [&](std::string cause) -> Status {
        ::unlinkat(folder_fd_, temp_name_.c_str(), 0);
        close_folder();
        return err(std::move(cause));
    };
    if (closed != 0) return drop(last_os_error());
    std::filesystem::path folder = target_.parent_path();
    if (folder.empty()) folder = ".";
    const std::string name = target_.filename().string();
    // The places around the folder may have changed since create(): ask again where it lands.
    if (check_) {
        if (Status landing = check_(landing_in(folder_fd_, folder, name)); !landing) return drop(landing.error());
    }
    if (::renameat(folder_fd_, temp_name_.c_str(), folder_fd_, name.c_str()) != 0) return drop(last_os_error());
    // Makes the rename itself durable. The new file is in place already, so a folder that cannot be
    // synced (some file systems refuse) is not reported as a failed write.
    int synced = ::openat(folder_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (synced >= 0) {
        ::fsync(synced);
        ::close(synced);
    }
    close_folder();
    remove_stale_temporaries(folder);
    return {};
}

void AtomicFile::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlinkat(folder_fd_, temp_name_.c_str(), 0);
    }
    close_folder();
}

void AtomicFile::close_folder() {
    if (folder_fd_ < 0) return;
    ::close(folder_fd_);
    folder_fd_ = -1;
}

}  // namespace lumavant::util

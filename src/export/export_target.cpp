#include "export/export_target.h"

#include <sys/stat.h>

#include <fmt/format.h>

namespace lumavant::exports {

namespace {

constexpr int kMaxLinkHops = 40;

std::string own_file_refusal(const std::filesystem::path& requested) {
    return fmt::format("Export target is one of the studio's own files: {}", requested.string());
}

// Where a write through every link at `path` would land, dangling links too, with the folders
// on the way resolved.
std::filesystem::path followed_path(std::filesystem::path path) {
    std::error_code ec;
    for (int hops = 0; hops < kMaxLinkHops && std::filesystem::is_symlink(path, ec); ++hops) {
        std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec) break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    std::filesystem::path spelt = std::filesystem::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : spelt;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first{};
    struct stat second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

util::Status check_export_target(const ExportTarget& target) {
    const std::size_t length = target.path.native().size();
    if (length > kMaxExportPathBytes) {
        return util::err(fmt::format("Pfad zu lang: {} Bytes (erlaubt: hoechstens {})", length, kMaxExportPathBytes));
    }
    const std::filesystem::path written = followed_path(target.path);
    for (const std::filesystem::path& own : target.own_files) {
        // A second hard link to the file is the same file under another name.
        if (written == followed_path(own) || same_file(written, own)) return util::err(own_file_refusal(target.path));
    }
    return {};
}

util::TargetCheck landing_check(std::vector<std::filesystem::path> own_files, std::filesystem::path requested) {
    return [own_files = std::move(own_files), requested = std::move(requested)](const std::filesystem::path& landing) {
        for (const std::filesystem::path& own : own_files) {
            if (landing == followed_path(own)) return util::Status(util::err(own_file_refusal(requested)));
        }
        return util::Status();
    };
}

}  // namespace lumavant::exports

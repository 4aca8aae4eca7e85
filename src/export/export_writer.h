#pragma once
// The buffered writer every show file goes through, over a file that replaces its target only when
// it is complete.
//
//   auto file = create_export_file(target);         // a temporary file beside `target.path`
//   if (!file) return "Datei konnte nicht erstellt werden: " + file.error();
//   ExportWriter writer = new_export_writer(std::move(*file));
//   if (auto s = write_tpm2_frames(writer, net, frames); !s) return s.error();  // `path` untouched
//   if (auto s = close_export_writer(writer); !s) ...  // flushed, synced, renamed over `path`
//
// A writer that is dropped, or whose writing failed, before close_export_writer succeeded removes
// its temporary file: the previous file at the path stays byte for byte.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "export/export_target.h"
#include "util/atomic_file.h"
#include "util/result.h"

namespace lumavant::exports {

inline constexpr std::size_t kExportBufferSize = 8192;

using ExportFile = util::AtomicFile;

// The temporary file that becomes `target.path`; fails with the system's cause, or with the
// own-file refusal of check_export_target when the target now lands on one of the studio's files.
// A link at the target's name is replaced by the file, never followed.
util::Result<ExportFile> create_export_file(const ExportTarget& target);

class ExportWriter {
public:
    // Where the buffered bytes go: all of them, or an error text.
    using Sink = std::function<util::Status(std::span<const std::uint8_t>)>;

    // A writer into `sink` alone (tests, or a file the caller manages).
    explicit ExportWriter(Sink sink);
    explicit ExportWriter(ExportFile file);

    // Copies into the buffer when the bytes fit its free space; otherwise writes the buffer out
    // first, and bytes at least as many as the buffer holds go to the sink directly.
    util::Status write(std::span<const std::uint8_t> bytes);
    util::Status write(std::string_view bytes);
    util::Status write_u8(std::uint8_t value);

    // Bytes handed to write() so far, buffered or not.
    std::uint64_t bytes_written() const { return written_; }

private:
    friend util::Status flush_export_writer(ExportWriter& writer);
    friend util::Status close_export_writer(ExportWriter& writer);

    util::Status send(std::span<const std::uint8_t> bytes);
    util::Status drain();

    std::optional<ExportFile> file_;
    Sink sink_;
    std::vector<std::uint8_t> buffer_;  // capacity kExportBufferSize
    std::uint64_t written_ = 0;
};

ExportWriter new_export_writer(ExportFile file);

// Writes the buffered bytes out.
util::Status flush_export_writer(ExportWriter& writer);

// Flushes, then (for a writer over an export file) syncs the file and renames it over its target.
// Any failure is reported and the temporary file removed; the target then stays as it was.
util::Status close_export_writer(ExportWriter& writer);

}  // namespace lumavant::exports

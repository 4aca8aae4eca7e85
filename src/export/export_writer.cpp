#include "export/export_writer.h"

#include <utility>

namespace lumavant::exports {

util::Result<ExportFile> create_export_file(const ExportTarget& target) {
    return ExportFile::create(target.path, util::AtomicFileOptions{0644, util::LinkAtTarget::Replace,
                                                                   landing_check(target.own_files, target.path)});
}

ExportWriter::ExportWriter(Sink sink) : sink_(std::move(sink)) { buffer_.reserve(kExportBufferSize); }

ExportWriter::ExportWriter(ExportFile file) : file_(std::move(file)) { buffer_.reserve(kExportBufferSize); }

util::Status ExportWriter::send(std::span<const std::uint8_t> bytes) {
    if (file_) return file_->write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return sink_(bytes);
}

util::Status ExportWriter::drain() {
    if (buffer_.empty()) return {};
    util::Status sent = send(buffer_);
    buffer_.clear();  // a failed writer is abandoned, never retried
    return sent;
}

util::Status ExportWriter::write(std::span<const std::uint8_t> bytes) {
    if (buffer_.size() + bytes.size() > kExportBufferSize) {
        if (auto drained = drain(); !drained) return drained;
    }
    if (bytes.size() >= kExportBufferSize) {
        if (auto sent = send(bytes); !sent) return sent;
    } else {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
    written_ += bytes.size();
    return {};
}

util::Status ExportWriter::write(std::string_view bytes) {
    return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

util::Status ExportWriter::write_u8(std::uint8_t value) { return write(std::span<const std::uint8_t>(&value, 1)); }

ExportWriter new_export_writer(ExportFile file) { return ExportWriter(std::move(file)); }

util::Status flush_export_writer(ExportWriter& writer) { return writer.drain(); }

util::Status close_export_writer(ExportWriter& writer) {
    util::Status flushed = writer.drain();
    if (!writer.file_) return flushed;
    if (!flushed) {
        writer.file_->abandon();
        return flushed;
    }
    return writer.file_->commit();
}

}  // namespace lumavant::exports

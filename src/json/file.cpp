#include "json/file.h"


namespace lumavant::json {

FileSink::FileSink(util::AtomicFile& file) : file_(file) { chunk_.reserve(kChunkBytes); }

void FileSink::write_chunk(std::string_view bytes) {
    if (!status_) return;
    status_ = file_.write(bytes);
}

void FileSink::take(std::string_view piece) {
    if (!status_) return;
    if (chunk_.size() + piece.size() <= kChunkBytes) {
        chunk_.append(piece);
        return;
    }
    // Fill the chunk up, write it, and start the next one; a piece longer than a chunk goes as it is.
    const std::size_t fill = kChunkBytes - chunk_.size();
    chunk_.append(piece.substr(0, fill));
    write_chunk(chunk_);
    chunk_.clear();
    piece.remove_prefix(fill);
    if (piece.size() >= kChunkBytes) {
        write_chunk(piece);
    } else {
        chunk_.append(piece);
    }
}

util::Status FileSink::finish() {
    if (!chunk_.empty()) write_chunk(chunk_);
    chunk_.clear();
    if (!status_) {
        file_.abandon();
        return status_;
    }
    return file_.commit();
}

}  // namespace lumavant::json

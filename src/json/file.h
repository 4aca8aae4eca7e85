#pragma once
// json::write_file: writes one JSON text straight into a file, in chunks, without gathering the
// whole text in a string first, and replaces the file atomically (util::AtomicFile: a temporary file
// in the same folder, fsynced and renamed over the target). The bytes are the same as the string
// writers give (to_compact / to_pretty). A save that fails anywhere, in the middle of the text
// included, leaves the previous file as it was and removes its temporary file; the error is the
// cause alone, as util::write_file_atomic gives it.
//
//   auto saved = json::write_file(path, json::Style::Indented,
//                                 [&](json::Writer& w) { json::write(w, project); });
//
// The memory a save takes is one chunk (kChunkBytes) whatever the size of the text, and the first
// save of a process is as fast as any later one: no large string is grown, faulted in and copied.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "json/writer.h"
#include "util/atomic_file.h"
#include "util/result.h"

namespace lumavant::json {

// A Sink into an open AtomicFile: gathers the writer's pieces into chunks of kChunkBytes and writes
// each whole chunk. After the first failed write it drops everything and keeps that error.
class FileSink final : public Sink {
public:
    static constexpr std::size_t kChunkBytes = std::size_t{128} << 10;

    explicit FileSink(util::AtomicFile& file);
    void take(std::string_view piece) override;
    // Writes what is left and commits the file, or abandons it and gives the first error.
    util::Status finish();

private:
    void write_chunk(std::string_view bytes);

    util::AtomicFile& file_;
    std::string chunk_;
    util::Status status_;
};

template <class Write>
util::Status write_file(const std::filesystem::path& path, Style style, Write&& write, mode_t mode = 0644) {
    auto file = util::AtomicFile::create(path, mode);
    if (!file) return util::err(file.error());
    FileSink sink(*file);
    {
        Writer w(sink, style);
        write(w);
    }
    return sink.finish();
}

}  // namespace lumavant::json

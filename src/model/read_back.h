#pragma once
// What the studio writes, it reads back. Every file the studio writes is held, before the previous
// file is touched, to the limits of the reader that will take it in again, and a text that reader
// would refuse is refused in the reader's own words; a write that is refused leaves the file as it
// was. The writers and the readers they answer to:
//
//   project file (.lumavant)  save_project (Save, Save As)     open_project_file: kMaxProjectFileBytes,
//                                                               the bounds of its sequences and cues
//   autosave.lumavant          project_autosave (as sent)       the same
//   voreinstellungen.json      every preset command             load_preset_collection: kMaxPackageFileBytes
//   skript_bibliothek.json     every library command            load_script_library_file: kMaxFileBytes,
//                                                               and its list answered whole to a window:
//                                                               kMaxAnsweredJsonBytes
//
// A record is written indented, the files' usual form, when that fits its reader's limit, else
// compact: every reader takes either, so whatever a reader took in (a compact file of 15 MiB that
// is 40 MiB indented) can be written back. The size measured is the file's own bytes, the same
// measure for opening, saving and the autosave copy.
//
//   auto style = model::read_back_style(collection, file.max_bytes);
//   if (!style) return util::err(fmt::format("{}{}", file.write_failed, style.error()));
//   return write(*style == json::Style::Indented ? json::to_pretty(collection) : json::to_compact(collection));
#include <cstddef>

#include "json/writer.h"
#include "model/json_size.h"
#include "util/fs.h"
#include "util/result.h"

namespace lumavant::model {

// The style in which `value` is written for a reader that takes at most `max_bytes`: Indented when
// that fits, else Compact when that fits, else the reader's "file is larger than {max_bytes} bytes".
template <class T>
util::Result<json::Style> read_back_style(const T& value, std::size_t max_bytes);

// A text written as it stands: at most `max_bytes`, else the reader's "file is larger than ..." text.
util::Status check_read_back_size(std::size_t text_bytes, std::size_t max_bytes);

// Implementation:

template <class T>
util::Result<json::Style> read_back_style(const T& value, std::size_t max_bytes) {
    // The compact text is never the longer one, so it is measured only when the indented one fails.
    if (json_text_bytes(value, json::Style::Indented) <= max_bytes) return json::Style::Indented;
    if (json_text_bytes(value, json::Style::Compact) <= max_bytes) return json::Style::Compact;
    return util::err(util::file_too_large_text(max_bytes));
}

inline util::Status check_read_back_size(std::size_t text_bytes, std::size_t max_bytes) {
    if (text_bytes > max_bytes) return util::err(util::file_too_large_text(max_bytes));
    return {};
}

}  // namespace lumavant::model

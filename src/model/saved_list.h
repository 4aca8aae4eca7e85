#pragma once
// The user's saved lists (presets, script library): a collection record holding a list of entries,
// kept as one JSON file in the data folder. Every operation loads the whole file, works on it in
// memory and replaces the whole file atomically; nothing is cached between calls. Each list keeps its
// own file name, size limits and texts; this is the one way they are read, written and edited. A
// write is held to the limits of the reading (model/read_back.h): the file to `max_bytes`, written
// indented or, when only that fits, compact; the list a load answers to `max_list_bytes`. A write
// that would be read back by neither is refused and leaves the file as it was.
//
//   const SavedList<ScriptLibrary, SavedScript> kLibrary{
//       {"skript_bibliothek.json", util::kMaxFileBytes, "Bibliothek konnte nicht gelesen werden: ",
//        "Bibliothek konnte nicht geschrieben werden: ", util::kMaxAnsweredJsonBytes},
//       &ScriptLibrary::skripte, load_script_library_file, "Skript"};
//   auto id = add_saved_entry(kLibrary, data_dir, std::move(script), now);   // the new entry's id
//
// Entries are found by `id` compared byte for byte; ids are not checked unique.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "model/data_files.h"
#include "model/read_back.h"
#include "util/result.h"
#include "util/uuid.h"

namespace lumavant::model {

// The file of one list and the texts its failures begin with (each followed by the cause).
struct SavedListFile {
    std::string_view file_name;
    std::size_t max_bytes;          // the largest file read
    std::string_view read_failed;   // looking at the file or reading it failed
    std::string_view write_failed;  // replacing the file failed, or it would not be read back
    // The largest list (as compact JSON) a load answers whole; none but the file's limit when that
    // is the tighter one (the compact list is never longer than its file).
    std::size_t max_list_bytes = SIZE_MAX;
};

std::filesystem::path saved_list_path(const std::filesystem::path& data_dir, const SavedListFile& file);

// The file's text; none when there is no file. Any other failure to reach or read the file is an
// error, so a later save cannot replace entries it never saw.
util::Result<std::optional<std::string>> read_saved_list_text(const std::filesystem::path& data_dir,
                                                              const SavedListFile& file);
// Makes the folder (see create_data_file_folder) and replaces the whole file; on failure the previous
// file stays as it was.
util::Status write_saved_list_text(const std::filesystem::path& data_dir, const SavedListFile& file,
                                   std::string_view text);

// "list is larger than {max_list_bytes} bytes": a list that a load would not answer whole.
std::string saved_list_too_large_text(std::size_t max_list_bytes);

// "{noun} mit ID '{id}' nicht gefunden".
std::string saved_entry_not_found(std::string_view noun, std::string_view id);

// One kind of list. `Entry` has the text members `id`, `created_at` and `updated_at`.
template <class Collection, class Entry>
struct SavedList {
    SavedListFile file;
    std::vector<Entry> Collection::*entries;
    // The collection in the file; each list reads (and may migrate) its own way.
    util::Result<Collection> (*load)(const std::filesystem::path& data_dir);
    std::string_view entry_noun;  // names an entry in the not-found text
};

// The collection written into the list's file: indented, or compact when only that fits the file's
// limit; "{write_failed}file is larger than {max_bytes} bytes" or "{write_failed}list is larger
// than {max_list_bytes} bytes" before anything is written when it would not be read back.
template <class Collection, class Entry>
util::Status write_saved_collection(const SavedList<Collection, Entry>& list, const std::filesystem::path& data_dir,
                                    const Collection& collection);

// Appends `entry` with a new random id and equal creation and change times; gives the id.
template <class Collection, class Entry>
util::Result<std::string> add_saved_entry(const SavedList<Collection, Entry>& list,
                                          const std::filesystem::path& data_dir, Entry entry, const Clock& now);

// Applies `change` to the first entry with that id and sets its change time.
template <class Collection, class Entry, class Change>
util::Status update_saved_entry(const SavedList<Collection, Entry>& list, const std::filesystem::path& data_dir,
                                std::string_view id, Change&& change, const Clock& now);

// Removes every entry with that id; none is an error.
template <class Collection, class Entry>
util::Status delete_saved_entries(const SavedList<Collection, Entry>& list, const std::filesystem::path& data_dir,
                                  std::string_view id);

// The loaded entries as compact text; "{read_failed}list is larger than {max_list_bytes} bytes" when
// they would not be answered whole.
template <class Collection, class Entry>
util::Result<std::string> load_saved_entries_compact(const SavedList<Collection, Entry>& list,
                                                     const std::filesystem::path& data_dir);

// Implementation:

template <class Collection, class Entry>
util::Status write_saved_collection(const SavedList<Collection, Entry>& list, const std::filesystem::path& data_dir,
                                    const Collection& collection) {
    const SavedListFile& file = list.file;
    auto style = read_back_style(collection, file.max_bytes);
    if (!style) return util::err(std::string(file.write_failed) + style.error());
    if (file.max_list_bytes < file.max_bytes &&
        json_text_bytes(collection.*list.entries, json::Style::Compact) > file.max_list_bytes)
        return util::err(std::string(file.write_failed) + saved_list_too_large_text(file.max_list_bytes));
    return write_saved_list_text(data_dir, file,
                                 *style == json::Style::Indented ? json::to_pretty(collection)
                                                                 : json::to_compact(collection));
}

template <class Collection, class Entry>
util::Result<std::string> add_saved_entry(const SavedList<Collection, Entry>& list,
                                          const std::filesystem::path& data_dir, Entry entry, const Clock& now) {
    auto collection = list.load(data_dir);
    if (!collection) return util::err(collection.error());
    entry.id = util::uuid_v4();
    entry.created_at = now();
    entry.updated_at = entry.created_at;
    std::string id = entry.id;
    ((*collection).*list.entries).push_back(std::move(entry));
    if (auto written = write_saved_collection(list, data_dir, *collection); !written) {
        return util::err(written.error());
    }
    return id;
}

template <class Collection, class Entry, class Change>
util::Status update_saved_entry(const SavedList<Collection, Entry>& list, const std::filesystem::path& data_dir,
                                std::string_view id, Change&& change, const Clock& now) {
    auto collection = list.load(data_dir);
    if (!collection) return util::err(collection.error());
    std::vector<Entry>& entries = (*collection).*list.entries;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
    if (it == entries.end()) return util::err(saved_entry_not_found(list.entry_noun, id));
    std::forward<Change>(change)(*it);
    it->updated_at = now();
    return write_saved_collection(list, data_dir, *collection);
}

template <class Collection, class Entry>
util::Status delete_saved_entries(const SavedList<Collection, Entry>& list, const std::filesystem::path& data_dir,
                                  std::string_view id) {
    auto collection = list.load(data_dir);
    if (!collection) return util::err(collection.error());
    if (std::erase_if((*collection).*list.entries, [&](const Entry& e) { return e.id == id; }) == 0) {
        return util::err(saved_entry_not_found(list.entry_noun, id));
    }
    return write_saved_collection(list, data_dir, *collection);
}

template <class Collection, class Entry>
util::Result<std::string> load_saved_entries_compact(const SavedList<Collection, Entry>& list,
                                                     const std::filesystem::path& data_dir) {
    auto collection = list.load(data_dir);
    if (!collection) return util::err(collection.error());
    std::string text = json::to_compact((*collection).*list.entries);
    if (text.size() > list.file.max_list_bytes)
        return util::err(std::string(list.file.read_failed) + saved_list_too_large_text(list.file.max_list_bytes));
    return text;
}

}  // namespace lumavant::model

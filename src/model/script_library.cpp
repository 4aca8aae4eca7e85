/*
 * Binds the generic saved-list operations to the script library and defines its JSON form. An add,
 * update or delete goes through `kLibrary` to a template that loads the whole file with
 * load_script_library_file, changes the record in memory and writes it back. Nothing here locks
 * the file between that load and the write.
 */
#include "model/script_library.h"

#include <utility>

#include <fmt/format.h>

#include "model/saved_list.h"
#include "util/fs.h"

namespace lumavant::model {

namespace {

// The descriptor and the loader refer to each other: `load` points to load_script_library_file,
// which takes the file name, limit and texts from `kLibrary.file`. The loader must therefore use
// only `file` and never call an operation that loads through `kLibrary`, or it would recurse.
constexpr SavedList<ScriptLibrary, SavedScript> kLibrary{
    {kScriptLibraryFileName, util::kMaxFileBytes, "Bibliothek konnte nicht gelesen werden: ",
     "Bibliothek konnte nicht geschrieben werden: ", util::kMaxAnsweredJsonBytes},
    &ScriptLibrary::skripte,
    load_script_library_file,
    "Skript"};

}  // namespace

util::Result<std::vector<SavedScript>> read_saved_script_list(json::Reader& r) {
    return json::read<std::vector<SavedScript>>(r);
}

util::Result<ScriptLibrary> read_script_library(std::string_view text) { return json::parse<ScriptLibrary>(text); }

std::string write_saved_script_list_compact(const std::vector<SavedScript>& scripts) {
    return json::to_compact(scripts);
}

std::filesystem::path script_library_file_path(const std::filesystem::path& data_dir) {
    return saved_list_path(data_dir, kLibrary.file);
}

util::Result<ScriptLibrary> load_script_library_file(const std::filesystem::path& data_dir) {
    auto text = read_saved_list_text(data_dir, kLibrary.file);
    if (!text) return util::err(text.error());
    // `text` is a result around an optional: the first test was for a failed read, this one is for
    // an absent file, which counts as an empty library so that the first add can create it.
    if (!*text) return ScriptLibrary{};
    auto library = read_script_library(**text);
    // This error also ends an add, update or delete before its write, so a file that does not
    // parse is not replaced by a nearly empty library.
    if (!library) return util::err(fmt::format("Bibliothek-JSON ungueltig: {}", library.error()));
    return library;
}

util::Status write_script_library_file(const std::filesystem::path& data_dir, const ScriptLibrary& library) {
    return write_saved_collection(kLibrary, data_dir, library);
}

util::Result<std::string> add_script_library_entry(const std::filesystem::path& data_dir, ScriptFields fields,
                                                   const Clock& now) {
    // The id and both times stay empty here; add_saved_entry sets them after the library has
    // loaded.
    SavedScript script;
    script.name = std::move(fields.name);
    script.description = std::move(fields.description);
    script.source_code = std::move(fields.source_code);
    script.parameter_json = std::move(fields.parameter_json);
    return add_saved_entry(kLibrary, data_dir, std::move(script), now);
}

util::Status update_script_library_entry(const std::filesystem::path& data_dir, std::string_view id,
                                         ScriptFields fields, const Clock& now) {
    // Moves the texts out of `fields`, so it may run only once. update_saved_entry keeps to that:
    // it applies the change to the first match, or not at all when the id is not found.
    auto change = [&fields](SavedScript& script) {
        script.name = std::move(fields.name);
        script.description = std::move(fields.description);
        script.source_code = std::move(fields.source_code);
        script.parameter_json = std::move(fields.parameter_json);
    };
    return update_saved_entry(kLibrary, data_dir, id, change, now);
}

util::Status delete_script_library_entries(const std::filesystem::path& data_dir, std::string_view id) {
    return delete_saved_entries(kLibrary, data_dir, id);
}

util::Result<std::string> load_script_list_compact(const std::filesystem::path& data_dir) {
    return load_saved_entries_compact(kLibrary, data_dir);
}

}  // namespace lumavant::model

namespace json = lumavant::json;
namespace model = lumavant::model;

// One entry without one of these keys makes the whole library fail to parse, and with it every
// operation that loads the file first.
LUMAVANT_JSON_RECORD(lumavant::model::SavedScript) {
    using model::SavedScript;
    static const json::RecordTable<SavedScript> table(
        "SavedScript",
        json::required("id", &SavedScript::id),
        json::required("name", &SavedScript::name),
        json::required("description", &SavedScript::description),
        json::required("source_code", &SavedScript::source_code),
        json::required("parameter_json", &SavedScript::parameter_json),
        json::required("created_at", &SavedScript::created_at),
        json::required("updated_at", &SavedScript::updated_at));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::ScriptLibrary) {
    using model::ScriptLibrary;
    static const json::RecordTable<ScriptLibrary> table(
        "ScriptLibrary",
        json::required("version", &ScriptLibrary::version),
        json::required("skripte", &ScriptLibrary::skripte));
    return table;
}

#include "model/script_library.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "model/data_files.h"
#include "util/fs.h"
#include "util/uuid.h"

namespace lumavant::model {

util::Result<std::vector<SavedScript>> read_saved_script_list(json::Reader& r) {
    return json::read<std::vector<SavedScript>>(r);
}

util::Result<ScriptLibrary> read_script_library(std::string_view text) { return json::parse<ScriptLibrary>(text); }

std::string write_saved_script_list_compact(const std::vector<SavedScript>& scripts) {
    return json::to_compact(scripts);
}

std::filesystem::path script_library_file_path(const std::filesystem::path& data_dir) {
    return data_dir / kScriptLibraryFileName;
}

util::Result<ScriptLibrary> load_script_library_file(const std::filesystem::path& data_dir) {
    const std::filesystem::path path = script_library_file_path(data_dir);
    auto exists = data_file_exists(path);
    if (!exists) return util::err(fmt::format("Bibliothek konnte nicht gelesen werden: {}", exists.error()));
    if (!*exists) return ScriptLibrary{};

    auto text = util::read_text_file(path);
    if (!text) return util::err(fmt::format("Bibliothek konnte nicht gelesen werden: {}", text.error()));
    auto library = read_script_library(*text);
    if (!library) return util::err(fmt::format("Bibliothek-JSON ungueltig: {}", library.error()));
    return library;
}

util::Status write_script_library_file(const std::filesystem::path& data_dir, const ScriptLibrary& library) {
    const std::filesystem::path path = script_library_file_path(data_dir);
    if (auto made = create_data_file_folder(path); !made) return made;
    const std::string text = json::to_pretty(library);
    if (auto written = util::write_file_atomic(path, text); !written) {
        return util::err(fmt::format("Bibliothek konnte nicht geschrieben werden: {}", written.error()));
    }
    return {};
}

namespace {

std::string not_found(std::string_view id) { return fmt::format("Skript mit ID '{}' nicht gefunden", id); }

}  // namespace

util::Result<std::string> add_script_library_entry(const std::filesystem::path& data_dir, ScriptFields fields,
                                                   const Clock& now) {
    auto library = load_script_library_file(data_dir);
    if (!library) return util::err(library.error());
    SavedScript script;
    script.id = util::uuid_v4();
    script.name = std::move(fields.name);
    script.description = std::move(fields.description);
    script.source_code = std::move(fields.source_code);
    script.parameter_json = std::move(fields.parameter_json);
    script.created_at = now();
    script.updated_at = script.created_at;
    std::string id = script.id;
    library->skripte.push_back(std::move(script));
    if (auto written = write_script_library_file(data_dir, *library); !written) return util::err(written.error());
    return id;
}

util::Status update_script_library_entry(const std::filesystem::path& data_dir, std::string_view id,
                                         ScriptFields fields, const Clock& now) {
    auto library = load_script_library_file(data_dir);
    if (!library) return util::err(library.error());
    auto& list = library->skripte;
    auto it = std::find_if(list.begin(), list.end(), [&](const SavedScript& s) { return s.id == id; });
    if (it == list.end()) return util::err(not_found(id));
    it->name = std::move(fields.name);
    it->description = std::move(fields.description);
    it->source_code = std::move(fields.source_code);
    it->parameter_json = std::move(fields.parameter_json);
    it->updated_at = now();
    return write_script_library_file(data_dir, *library);
}

util::Status delete_script_library_entries(const std::filesystem::path& data_dir, std::string_view id) {
    auto library = load_script_library_file(data_dir);
    if (!library) return util::err(library.error());
    if (std::erase_if(library->skripte, [&](const SavedScript& s) { return s.id == id; }) == 0) {
        return util::err(not_found(id));
    }
    return write_script_library_file(data_dir, *library);
}

util::Result<std::string> load_script_list_compact(const std::filesystem::path& data_dir) {
    auto library = load_script_library_file(data_dir);
    if (!library) return util::err(library.error());
    return write_saved_script_list_compact(library->skripte);
}

}  // namespace lumavant::model

namespace json = lumavant::json;
namespace model = lumavant::model;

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

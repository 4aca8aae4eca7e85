#pragma once
// The user's own Lua effect scripts, kept in "skript_bibliothek.json" in the data folder. Source and
// parameter list are texts that are stored and given back, never run or read here.
//
// Every operation loads the whole file, works on it in memory and replaces the whole file atomically;
// nothing is cached between calls (the rules of model/saved_list.h). The data folder is passed in (see
// model/data_files.h).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "model/data_files.h"
#include "util/result.h"

namespace lumavant::model {

inline constexpr const char* kScriptLibraryFileName = "skript_bibliothek.json";
inline constexpr std::uint32_t kNewScriptLibraryVersion = 1;

struct SavedScript {
    std::string id;
    std::string name;
    std::string description;
    std::string source_code;     // Lua text
    std::string parameter_json;  // text of the script's parameter list
    std::string created_at;      // RFC 3339
    std::string updated_at;      // RFC 3339

    bool operator==(const SavedScript&) const = default;
};

struct ScriptLibrary {
    std::uint32_t version = kNewScriptLibraryVersion;  // written back as read, never checked
    std::vector<SavedScript> skripte;  // in the order they were added; ids not checked unique

    bool operator==(const ScriptLibrary&) const = default;
};

// JSON forms:
util::Result<std::vector<SavedScript>> read_saved_script_list(json::Reader& r);
// A whole text holding one library; only white space may follow it.
util::Result<ScriptLibrary> read_script_library(std::string_view text);
// Each entry with all seven members.
std::string write_saved_script_list_compact(const std::vector<SavedScript>& scripts);

// The file:
std::filesystem::path script_library_file_path(const std::filesystem::path& data_dir);

// The library in the file, whatever its version. A missing file is an empty version-1 library
// (nothing written); any other failure to reach or read the file is an error.
util::Result<ScriptLibrary> load_script_library_file(const std::filesystem::path& data_dir);
// Replaces the whole file; on failure the previous file stays as it was.
util::Status write_script_library_file(const std::filesystem::path& data_dir, const ScriptLibrary& library);

// Changes made by the library commands: load, change, write back:
struct ScriptFields {
    std::string name;
    std::string description;
    std::string source_code;
    std::string parameter_json;
};

// Appends an entry with a new random id and equal creation and change times; gives the id.
util::Result<std::string> add_script_library_entry(const std::filesystem::path& data_dir, ScriptFields fields,
                                                   const Clock& now = system_clock_rfc3339());
// Replaces the fields of the first entry with that id and sets its change time; id, creation time and
// position stay.
util::Status update_script_library_entry(const std::filesystem::path& data_dir, std::string_view id,
                                         ScriptFields fields, const Clock& now = system_clock_rfc3339());
// Removes every entry with that id.
util::Status delete_script_library_entries(const std::filesystem::path& data_dir, std::string_view id);
// The loaded list as compact text, answered whole to a window: at most util::kMaxAnsweredJsonBytes
// ("Bibliothek konnte nicht gelesen werden: list is larger than {} bytes"). Every write is held to
// the same bound and refused in the same words ("Bibliothek konnte nicht geschrieben werden: ..."),
// so only a file made elsewhere can exceed it; deleting entries still works on one.
util::Result<std::string> load_script_list_compact(const std::filesystem::path& data_dir);

}  // namespace lumavant::model

LUMAVANT_JSON_RECORD(lumavant::model::SavedScript);
LUMAVANT_JSON_RECORD(lumavant::model::ScriptLibrary);

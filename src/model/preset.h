#pragma once
// The user's presets: saved looks (slot lists, optionally a sequence) kept in "voreinstellungen.json"
// in the data folder. The slot list and the sequence are JSON texts that are stored, never read here.
//
// The file has two forms. Version 2 (PresetCollection) is current; a version-1 file
// (PresetCollectionV1, one effect per preset) is migrated by the first load that reaches it.
//
// Every operation loads the whole file, works on it in memory and replaces the whole file atomically;
// nothing is cached between calls (the rules of model/saved_list.h). The data folder is passed in (see
// model/data_files.h).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "model/data_files.h"
#include "util/result.h"

namespace lumavant::model {

inline constexpr const char* kPresetsFileName = "voreinstellungen.json";
inline constexpr std::uint32_t kPresetCollectionVersion = 2;

struct Preset {
    std::string id;
    std::string name;
    std::string description;
    std::string slots_json;  // text of a list of slot snapshots
    std::string color;       // the user interface's own colour text
    std::string created_at;  // RFC 3339
    std::string updated_at;  // RFC 3339
    std::optional<std::string> sequence_json;  // text of a sequence

    bool operator==(const Preset&) const = default;
};

struct PresetCollection {
    std::uint32_t version = kPresetCollectionVersion;
    std::vector<Preset> voreinstellungen;  // in the order they were added; ids not checked unique

    bool operator==(const PresetCollection&) const = default;
};

// A preset of file version 1: one effect definition and its parameter map, as JSON texts.
struct PresetV1 {
    std::string id;
    std::string name;
    std::string description;
    std::string effekt_definition_json;
    std::string parameter_json;
    std::string color;
    std::string created_at;
    std::string updated_at;

    bool operator==(const PresetV1&) const = default;
};

struct PresetCollectionV1 {
    std::uint32_t version = 1;
    std::vector<PresetV1> voreinstellungen;

    bool operator==(const PresetCollectionV1&) const = default;
};

// JSON forms:
// A whole text holding one collection; only white space may follow it.
util::Result<PresetCollection> read_preset_collection(std::string_view text);
util::Result<PresetCollectionV1> read_preset_collection_v1(std::string_view text);
// Lists at the reader's position.
util::Result<std::vector<Preset>> read_preset_list(json::Reader& r);
util::Result<std::vector<PresetV1>> read_preset_v1_list(json::Reader& r);

// A version-1 preset in the current form: one slot holding the old definition and parameter texts,
// inserted as they stand, and no target list.
Preset migrate_preset_v1(const PresetV1& old);

// The list as compact text, each preset with all eight members ("sequence_json" null when none).
std::string write_preset_list_compact(const std::vector<Preset>& presets);

// The file:
std::filesystem::path preset_file_path(const std::filesystem::path& data_dir);

// The collection in the file. A missing file is an empty version-2 collection (nothing written); any
// other failure to reach or read the file is an error, so a later save cannot replace presets it never
// saw. A version-1 file is migrated and written back (a failed write-back is ignored). A file of
// version 0 or 1 whose entries are of the current form (as write_presets may store it) is given as it
// reads, its version kept, and not rewritten.
util::Result<PresetCollection> load_preset_collection(const std::filesystem::path& data_dir);
// Replaces the whole file, indented or, when only that fits, compact; a collection the load would
// refuse ("Voreinstellungen konnten nicht geschrieben werden: file is larger than 16777216 bytes")
// and any other failure leave the previous file as it was.
util::Status write_preset_collection(const std::filesystem::path& data_dir, const PresetCollection& collection);

// Changes made by the preset commands: load, change, write back:
struct PresetFields {
    std::string name;
    std::string description;
    std::string slots_json;
    std::string color;
    std::optional<std::string> sequence_json;
};

// Appends a preset with a new random id and equal creation and change times; gives the id.
util::Result<std::string> add_preset_entry(const std::filesystem::path& data_dir, PresetFields fields,
                                           const Clock& now = system_clock_rfc3339());
// Replaces the fields of the first preset with that id (the sequence always, so none removes a stored
// one) and sets its change time; id and creation time stay.
util::Status update_preset_entry(const std::filesystem::path& data_dir, std::string_view id, PresetFields fields,
                                 const Clock& now = system_clock_rfc3339());
// Removes every preset with that id.
util::Status delete_preset_entries(const std::filesystem::path& data_dir, std::string_view id);
// Writes an empty version-2 collection without reading the file.
util::Status clear_preset_collection(const std::filesystem::path& data_dir);
// Replaces the file with the collection in `presets_json`, its version included; nothing is written
// when the text is not a collection. A preset over the bounds a saved preset is held to
// (check_preset_bounds) is left out and the rest are written; then the answer names each one left
// out by its place and id ("Presets ausgelassen, ueber den Grenzen eines gespeicherten Presets:
// Preset 2 mit ID 'zu-gross': Cue zu gross: ..."), else it is none.
util::Result<std::optional<std::string>> replace_preset_collection(const std::filesystem::path& data_dir,
                                                                   std::string_view presets_json);
// The loaded list as compact text.
util::Result<std::string> load_preset_list_compact(const std::filesystem::path& data_dir);

}  // namespace lumavant::model

LUMAVANT_JSON_RECORD(lumavant::model::Preset);
LUMAVANT_JSON_RECORD(lumavant::model::PresetCollection);
LUMAVANT_JSON_RECORD(lumavant::model::PresetV1);
LUMAVANT_JSON_RECORD(lumavant::model::PresetCollectionV1);

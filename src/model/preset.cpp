#include "model/preset.h"

#include <utility>

#include <fmt/format.h>

#include "model/cue_bounds.h"
#include "model/saved_list.h"
#include "util/fs.h"

namespace lumavant::model {

namespace {

// An id up to this long is named in a refusal; a longer one is not worth repeating.
constexpr std::size_t kNamedIdBytes = 64;
// Presets left out of a written list that are named one by one; the rest are counted.
constexpr std::size_t kNamedLeftOut = 10;

constexpr SavedList<PresetCollection, Preset> kPresets{
    {kPresetsFileName, util::kMaxPackageFileBytes, "Voreinstellungen konnten nicht gelesen werden: ",
     "Voreinstellungen konnten nicht geschrieben werden: "},
    &PresetCollection::voreinstellungen,
    load_preset_collection,
    "Preset"};

}  // namespace

util::Result<PresetCollection> read_preset_collection(std::string_view text) {
    return json::parse<PresetCollection>(text);
}

util::Result<PresetCollectionV1> read_preset_collection_v1(std::string_view text) {
    return json::parse<PresetCollectionV1>(text);
}

util::Result<std::vector<Preset>> read_preset_list(json::Reader& r) { return json::read<std::vector<Preset>>(r); }

util::Result<std::vector<PresetV1>> read_preset_v1_list(json::Reader& r) {
    return json::read<std::vector<PresetV1>>(r);
}

Preset migrate_preset_v1(const PresetV1& old) {
    Preset preset;
    preset.id = old.id;
    preset.name = old.name;
    preset.description = old.description;
    // The stored texts go in unchecked and unescaped: they already are JSON of the slot's members.
    preset.slots_json = "[{\"effekt_definition\":" + old.effekt_definition_json + ",\"parameter\":" +
                        old.parameter_json + ",\"target_fixture_ids\":null}]";
    preset.color = old.color;
    preset.created_at = old.created_at;
    preset.updated_at = old.updated_at;
    return preset;
}

std::string write_preset_list_compact(const std::vector<Preset>& presets) { return json::to_compact(presets); }

std::filesystem::path preset_file_path(const std::filesystem::path& data_dir) {
    return saved_list_path(data_dir, kPresets.file);
}

util::Result<PresetCollection> load_preset_collection(const std::filesystem::path& data_dir) {
    auto text = read_saved_list_text(data_dir, kPresets.file);
    if (!text) return util::err(text.error());
    if (!*text) return PresetCollection{};

    auto current = read_preset_collection(**text);
    if (current && current->version >= kPresetCollectionVersion) return current;

    // Not the current form, or a current-looking file of version 0 or 1: read it as version 1. The
    // error of the first reading says nothing useful about a version-1 file and is dropped.
    auto old = read_preset_collection_v1(**text);
    if (!old) {
        // write_presets stores any version it is given, so a current collection may say version 1.
        // Refusing it would lock every preset command out of a file the program wrote itself.
        if (current) return current;
        return util::err(fmt::format("Voreinstellungen-JSON ungueltig: {}", old.error()));
    }

    PresetCollection migrated;
    migrated.voreinstellungen.reserve(old->voreinstellungen.size());
    for (const PresetV1& preset : old->voreinstellungen) migrated.voreinstellungen.push_back(migrate_preset_v1(preset));
    // A failed write-back leaves the old file, which the next load migrates again.
    (void)write_preset_collection(data_dir, migrated);
    return migrated;
}

util::Status write_preset_collection(const std::filesystem::path& data_dir, const PresetCollection& collection) {
    return write_saved_collection(kPresets, data_dir, collection);
}

util::Result<std::string> add_preset_entry(const std::filesystem::path& data_dir, PresetFields fields,
                                           const Clock& now) {
    Preset preset;
    preset.name = std::move(fields.name);
    preset.description = std::move(fields.description);
    preset.slots_json = std::move(fields.slots_json);
    preset.color = std::move(fields.color);
    preset.sequence_json = std::move(fields.sequence_json);
    return add_saved_entry(kPresets, data_dir, std::move(preset), now);
}

util::Status update_preset_entry(const std::filesystem::path& data_dir, std::string_view id, PresetFields fields,
                                 const Clock& now) {
    auto change = [&fields](Preset& preset) {
        preset.name = std::move(fields.name);
        preset.description = std::move(fields.description);
        preset.slots_json = std::move(fields.slots_json);
        preset.color = std::move(fields.color);
        preset.sequence_json = std::move(fields.sequence_json);
    };
    return update_saved_entry(kPresets, data_dir, id, change, now);
}

util::Status delete_preset_entries(const std::filesystem::path& data_dir, std::string_view id) {
    return delete_saved_entries(kPresets, data_dir, id);
}

util::Status clear_preset_collection(const std::filesystem::path& data_dir) {
    return write_preset_collection(data_dir, PresetCollection{});
}

util::Result<std::optional<std::string>> replace_preset_collection(const std::filesystem::path& data_dir,
                                                                   std::string_view presets_json) {
    auto collection = read_preset_collection(presets_json);
    if (!collection) return util::err(fmt::format("Preset-JSON ungueltig: {}", collection.error()));
    // The same bounds as a preset saved on its own: the list becomes the cue list, which one preset
    // over them would fail whole. Such a preset is left out and named; the others are written, so
    // that the file holds the sender's presets and not those it held before (another project's).
    std::vector<Preset>& presets = collection->voreinstellungen;
    std::vector<Preset> kept;
    kept.reserve(presets.size());
    std::string left_out;
    std::size_t named_count = 0;
    std::size_t unnamed = 0;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        Preset& preset = presets[i];
        auto bounded = check_preset_bounds(preset.name, preset.slots_json, preset.sequence_json);
        if (bounded) {
            kept.push_back(std::move(preset));
            continue;
        }
        if (named_count == kNamedLeftOut) {
            ++unnamed;
            continue;
        }
        ++named_count;
        const std::string named = preset.id.size() <= kNamedIdBytes
                                      ? fmt::format("Preset {} mit ID '{}'", i + 1, preset.id)
                                      : fmt::format("Preset {}", i + 1);
        left_out += fmt::format("{}{}: {}", left_out.empty() ? "" : "; ", named, bounded.error());
    }
    const bool all_kept = kept.size() == presets.size();
    presets = std::move(kept);
    if (auto written = write_preset_collection(data_dir, *collection); !written) return util::err(written.error());
    if (all_kept) return std::optional<std::string>();
    if (unnamed > 0) left_out += fmt::format("; und {} weitere", unnamed);
    return std::optional<std::string>(fmt::format("Presets ausgelassen, ueber den Grenzen eines gespeicherten Presets: {}", left_out));
}

util::Result<std::string> load_preset_list_compact(const std::filesystem::path& data_dir) {
    return load_saved_entries_compact(kPresets, data_dir);
}

}  // namespace lumavant::model

namespace json = lumavant::json;
namespace model = lumavant::model;

LUMAVANT_JSON_RECORD(lumavant::model::Preset) {
    using model::Preset;
    static const json::RecordTable<Preset> table(
        "Preset",
        json::required("id", &Preset::id),
        json::required("name", &Preset::name),
        json::required("description", &Preset::description),
        json::required("slots_json", &Preset::slots_json),
        json::required("color", &Preset::color),
        json::required("created_at", &Preset::created_at),
        json::required("updated_at", &Preset::updated_at),
        json::optional("sequence_json", &Preset::sequence_json));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::PresetCollection) {
    using model::PresetCollection;
    static const json::RecordTable<PresetCollection> table(
        "PresetCollection",
        json::required("version", &PresetCollection::version),
        json::required("voreinstellungen", &PresetCollection::voreinstellungen));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::PresetV1) {
    using model::PresetV1;
    static const json::RecordTable<PresetV1> table(
        "PresetV1",
        json::required("id", &PresetV1::id),
        json::required("name", &PresetV1::name),
        json::required("description", &PresetV1::description),
        json::required("effekt_definition_json", &PresetV1::effekt_definition_json),
        json::required("parameter_json", &PresetV1::parameter_json),
        json::required("color", &PresetV1::color),
        json::required("created_at", &PresetV1::created_at),
        json::required("updated_at", &PresetV1::updated_at));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::PresetCollectionV1) {
    using model::PresetCollectionV1;
    static const json::RecordTable<PresetCollectionV1> table(
        "PresetCollectionV1",
        json::required("version", &PresetCollectionV1::version),
        json::required("voreinstellungen", &PresetCollectionV1::voreinstellungen));
    return table;
}

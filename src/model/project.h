#pragma once
// The project file (.lumavant): devices, sequences, the live effect selection, the timeline view,
// the LED layout, presets, cues, frame rate and audio settings, as one indented JSON document; and
// the two companion files in the data folder, the autosave copy and the recent-projects list.
//
// A ProjectFile lives for one save or one open. Saving drops keys the record does not know; opening
// checks the text and the format version and hands the file's own text on unchanged.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/json.h"
#include "model/device.h"
#include "model/layout.h"
#include "model/sequence.h"
#include "util/result.h"

namespace lumavant::model {

inline constexpr std::uint32_t kMaxProjectFormatVersion = 1;
inline constexpr const char* kAutosaveFileName = "autosave.lumavant";
inline constexpr const char* kRecentProjectsFileName = "letzte_projekte.json";

struct ProjectMetadata {
    std::string name;
    std::string created_at;      // the user interface's text, not interpreted
    std::string saved_at;        // likewise
    std::string studio_version;  // as the user interface sent it

    bool operator==(const ProjectMetadata&) const = default;
};

struct EffectConfiguration {
    std::optional<std::string> active_effect_id;
    // Parameter id to the value as untyped JSON; no iteration order.
    std::unordered_map<std::string, json::Value> parameter;
    std::optional<std::vector<std::string>> target_fixture_ids;
    // The live slots that ran when the project was saved, each entry kept whole as the user
    // interface sent it ({slot_id, effect_id, target_fixture_ids, parameter_values}), so that it
    // can start them again on opening. None when the text had no list: nothing is written then.
    std::optional<std::vector<json::Value>> active_slots;

    bool operator==(const EffectConfiguration&) const = default;
};

struct UiState {
    double zoom_level = 0.05;
    double scroll_offset = 0.0;
    std::vector<std::string> selected_segment_ids;
    std::optional<std::string> selected_segment_id;  // older single selection: read and held, never written

    bool operator==(const UiState&) const = default;
};

struct AudioSettings {
    std::optional<std::string> device;  // name of the input device
    float gain = 1.0f;
    bool agc = false;

    bool operator==(const AudioSettings&) const = default;
};

struct ProjectFile {
    std::uint32_t format_version = kMaxProjectFormatVersion;
    ProjectMetadata metadata;
    std::vector<Device> devices;
    std::vector<Sequence> sequences;
    std::optional<std::string> active_sequence_id;
    EffectConfiguration effect;
    UiState ui_state;
    LedLayout led_layout;
    std::vector<json::Value> voreinstellungen;  // untyped: the user interface's own preset records
    std::vector<json::Value> cues;              // untyped
    std::uint32_t target_fps = 60;
    AudioSettings audio_settings;

    bool operator==(const ProjectFile&) const = default;
};

// JSON form:
// A whole text holding one project (object or array form); only white space may follow it.
util::Result<ProjectFile> parse_project_file(std::string_view text);
// Indented by two spaces, every member in declaration order, untyped values with sorted keys; no line
// feed after the closing brace. Changes no member (the save command sets "saved_at" itself).
std::string write_project_file_pretty(const ProjectFile& project);
void write_ui_state_pretty(json::Writer& w, const UiState& ui_state);
void write_audio_settings_pretty(json::Writer& w, const AudioSettings& audio_settings);

// Versions 0 and 1 open; a larger one fails with
// "Nicht unterstuetzte Format-Version: {}. Maximal unterstuetzt: 1".
util::Status check_project_format_version(std::uint32_t format_version);

// Every sequence within the bounds of model/sequence_bounds.h and every cue within those of
// model/cue_bounds.h, else the German text of the first bound exceeded, its place led by
// "sequences[{i}]" or "cues[{i}]".
util::Status check_project_bounds(const ProjectFile& project);

// The project file, at most util::kMaxProjectFileBytes as the file's own bytes in every direction
// (the rules of model/read_back.h):
// Reads `project_json` ("Ungueltige Projektdatei: {}"), refuses what open_project_file would
// ("Ungueltige Projektdatei: {}" with the bounds' text), writes it indented, or compact when only
// that fits, and replaces the file at `path` atomically ("Datei konnte nicht geschrieben werden: {}";
// "... file is larger than {limit} bytes" before anything is written when neither form fits). A
// refused save leaves the file untouched. No extension is added.
util::Status save_project_file(const std::filesystem::path& path, std::string_view project_json);
util::Status save_project_file(const std::filesystem::path& path, const ProjectFile& project);
// The file's own text, once it reads as a project of a version that opens, with its sequences
// and cues within their bounds ("Datei konnte nicht gelesen werden: {}" with "file is larger than {limit}
// bytes" before anything is read, "Ungueltige Projektdatei: {}", the version text).
util::Result<std::string> open_project_file(const std::filesystem::path& path);

// Companion files in the data folder:
std::filesystem::path autosave_file_path(const std::filesystem::path& data_dir);
std::filesystem::path recent_projects_file_path(const std::filesystem::path& data_dir);

// Writes `project_json` exactly as given and gives the copy's path as text. It is read only to
// refuse what open_project_file would ("Autosave konnte nicht geschrieben werden: {}" with "file is
// larger than {limit} bytes" or the bounds' text); a text that does not read is still written.
util::Result<std::string> write_project_autosave(const std::filesystem::path& data_dir, std::string_view project_json);
// The copy's path as text when the file is there, else none; the file is not read.
util::Result<std::optional<std::string>> check_project_autosave(const std::filesystem::path& data_dir);
// Removes the copy when it is there.
util::Status delete_project_autosave(const std::filesystem::path& data_dir);
// The list is the user interface's: stored and given back as text, never read.
util::Status save_recent_projects(const std::filesystem::path& data_dir, std::string_view list_json);
// The file's text, or "[]" when there is no file.
util::Result<std::string> load_recent_projects(const std::filesystem::path& data_dir);

}  // namespace lumavant::model

LUMAVANT_JSON_RECORD(lumavant::model::ProjectMetadata);
LUMAVANT_JSON_RECORD(lumavant::model::EffectConfiguration);
LUMAVANT_JSON_RECORD(lumavant::model::UiState);
LUMAVANT_JSON_RECORD(lumavant::model::AudioSettings);
LUMAVANT_JSON_RECORD(lumavant::model::ProjectFile);

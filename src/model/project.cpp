/*
 * Checks project texts and records, and moves them between memory and the disk. Saving checks the
 * bounds, measures the size and only then writes; opening reads, parses, checks version and
 * bounds, and returns the text it read. The autosave copy and the recent-projects list in the data
 * folder are handled beside this, with no state kept between calls. The record tables at the end
 * tie JSON keys to struct members, and the parsing and writing above rely on them.
 */
#include "model/project.h"

#include <cerrno>
#include <unistd.h>

#include <fmt/format.h>

#include "json/file.h"
#include "model/data_files.h"
#include "model/cue_bounds.h"
#include "model/read_back.h"
#include "model/sequence_bounds.h"
#include "util/fs.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace lumavant::model {

util::Result<ProjectFile> parse_project_file(std::string_view text) { return json::parse<ProjectFile>(text); }

std::string write_project_file_pretty(const ProjectFile& project) { return json::to_pretty(project); }

void write_ui_state_pretty(json::Writer& w, const UiState& ui_state) { json::write(w, ui_state); }

void write_audio_settings_pretty(json::Writer& w, const AudioSettings& audio_settings) {
    json::write(w, audio_settings);
}

// The number is unsigned, so an upper limit is the only test: 0 and 1 pass, 2 is refused.
util::Status check_project_format_version(std::uint32_t format_version) {
    if (format_version > kMaxProjectFormatVersion) {
        return util::err(fmt::format("Nicht unterstuetzte Format-Version: {}. Maximal unterstuetzt: {}", format_version,
                                     kMaxProjectFormatVersion));
    }
    return {};
}

// Sequences come before cues and the first excess ends the check, so a project with several
// reports just one.
util::Status check_project_bounds(const ProjectFile& project) {
    for (std::size_t i = 0; i < project.sequences.size(); ++i) {
        auto exceeded = find_exceeded_sequence_bound(project.sequences[i]);
        if (!exceeded) continue;
        // The finder names a place inside one sequence; only this loop knows the index, so it is
        // put in front here. At index 2 a place "x" becomes "sequences[2].x", and an empty place
        // becomes "sequences[2]" without a trailing dot.
        exceeded->what = exceeded->what.empty() ? fmt::format("sequences[{}]", i)
                                                : fmt::format("sequences[{}].{}", i, exceeded->what);
        return util::err(sequence_bound_text_de(*exceeded));
    }
    return check_cue_value_bounds(project.cues);
}

// The saved bytes come from the parsed record, not from `project_json`, so the layout of the input
// is not kept.
util::Status save_project_file(const std::filesystem::path& path, std::string_view project_json) {
    auto project = parse_project_file(project_json);
    if (!project) return util::err(fmt::format("Ungueltige Projektdatei: {}", project.error()));
    return save_project_file(path, *project);
}

// What open_project_file would refuse is refused before the file is touched. The text goes straight
// into the file in chunks (the bytes of write_project_file_pretty, or compact when only that fits).
util::Status save_project_file(const std::filesystem::path& path, const ProjectFile& project) {
    if (auto bounded = check_project_bounds(project); !bounded)
        return util::err(fmt::format("Ungueltige Projektdatei: {}", bounded.error()));
    // Measures the indented length first and the compact one only if that is too long. The style
    // must go to write_file unchanged, since the size was established for that style alone.
    auto style = read_back_style(project, util::kMaxProjectFileBytes);
    if (!style) return util::err(fmt::format("Datei konnte nicht geschrieben werden: {}", style.error()));
    auto written = json::write_file(path, *style, [&](json::Writer& w) { json::write(w, project); });
    if (!written) {
        return util::err(fmt::format("Datei konnte nicht geschrieben werden: {}", written.error()));
    }
    return {};
}

util::Result<std::string> open_project_file(const std::filesystem::path& path) {
    auto text = util::read_text_file(path, util::kMaxProjectFileBytes);
    if (!text) return util::err(fmt::format("Datei konnte nicht gelesen werden: {}", text.error()));
    // The record serves only the checks below; the caller gets `text`. As parsing comes first, a
    // newer file whose shape does not fit the record is reported as invalid, not as an unsupported
    // version.
    auto project = parse_project_file(*text);
    if (!project) return util::err(fmt::format("Ungueltige Projektdatei: {}", project.error()));
    if (auto version = check_project_format_version(project->format_version); !version) {
        return util::err(version.error());
    }
    if (auto bounded = check_project_bounds(*project); !bounded)
        return util::err(fmt::format("Ungueltige Projektdatei: {}", bounded.error()));
    return text;
}

std::filesystem::path autosave_file_path(const std::filesystem::path& data_dir) { return data_dir / kAutosaveFileName; }

std::filesystem::path recent_projects_file_path(const std::filesystem::path& data_dir) {
    return data_dir / kRecentProjectsFileName;
}

namespace {

// Paths travel to the user interface as JSON text, so they must be UTF-8.
util::Result<std::string> path_text(const std::filesystem::path& path) {
    std::string text = path.string();
    if (!util::is_valid_utf8(text)) return util::err("Pfad enthaelt ungueltige Unicode-Zeichen");
    return text;
}

}  // namespace

util::Result<std::string> write_project_autosave(const std::filesystem::path& data_dir,
                                                 std::string_view project_json) {
    // What opening the copy would refuse is refused here, before the previous copy is replaced.
    if (auto fits = check_read_back_size(project_json.size(), util::kMaxProjectFileBytes); !fits)
        return util::err(fmt::format("Autosave konnte nicht geschrieben werden: {}", fits.error()));
    // A parse failure is no error here: the bounds check is skipped and the text is written as it
    // came. The size limit above has already been applied to it.
    if (auto project = parse_project_file(project_json)) {
        if (auto bounded = check_project_bounds(*project); !bounded)
            return util::err(fmt::format("Autosave konnte nicht geschrieben werden: {}", bounded.error()));
    }
    const std::filesystem::path path = autosave_file_path(data_dir);
    if (auto made = create_data_file_folder(path); !made) return util::err(made.error());
    if (auto written = util::write_file_atomic(path, project_json); !written) {
        return util::err(fmt::format("Autosave konnte nicht geschrieben werden: {}", written.error()));
    }
    // The copy is already in place, so an error from here concerns only the returned path and does
    // not undo the write.
    return path_text(path);
}

util::Result<std::optional<std::string>> check_project_autosave(const std::filesystem::path& data_dir) {
    const std::filesystem::path path = autosave_file_path(data_dir);
    // Only a hint for the user interface: a file that cannot be looked at counts as none.
    auto exists = data_file_exists(path);
    // The result is tested before its bool, which keeps the dereference valid. A failed lookup and
    // an absent file both give an empty optional, which is a success.
    if (!exists || !*exists) return std::optional<std::string>{};
    // Unlike a failed lookup, a path that is not UTF-8 is an error: the file was found, but its
    // path cannot be handed over as text.
    auto text = path_text(path);
    if (!text) return util::err(text.error());
    return std::optional<std::string>(std::move(*text));
}

util::Status delete_project_autosave(const std::filesystem::path& data_dir) {
    const std::filesystem::path path = autosave_file_path(data_dir);
    // ENOENT counts as success, so deleting twice gives no error. errno is compared only after
    // unlink has reported failure, because a successful call does not reset it.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return util::err(fmt::format("Autosave konnte nicht geloescht werden: {}", util::last_os_error()));
    }
    return {};
}

util::Status save_recent_projects(const std::filesystem::path& data_dir, std::string_view list_json) {
    const std::filesystem::path path = recent_projects_file_path(data_dir);
    if (auto made = create_data_file_folder(path); !made) return made;
    if (auto written = util::write_file_atomic(path, list_json); !written) {
        return util::err(fmt::format("Datei konnte nicht geschrieben werden: {}", written.error()));
    }
    return {};
}

util::Result<std::string> load_recent_projects(const std::filesystem::path& data_dir) {
    const std::filesystem::path path = recent_projects_file_path(data_dir);
    auto exists = data_file_exists(path);
    // check_project_autosave treats a failed lookup as no file, but here it must be an error: "[]"
    // would make an unreachable list look empty, and a later save could replace it.
    if (!exists) return util::err(fmt::format("Datei konnte nicht gelesen werden: {}", exists.error()));
    if (!*exists) return std::string("[]");
    auto text = util::read_text_file(path);
    if (!text) return util::err(fmt::format("Datei konnte nicht gelesen werden: {}", text.error()));
    return text;
}

}  // namespace lumavant::model

namespace json = lumavant::json;
namespace model = lumavant::model;

// A metadata object that lacks one of these keys makes the whole project fail to parse. The static
// table is built on the first call and kept for later ones, as in the other records.
LUMAVANT_JSON_RECORD(lumavant::model::ProjectMetadata) {
    using model::ProjectMetadata;
    static const json::RecordTable<ProjectMetadata> table(
        "ProjectMetadata",
        json::required("name", &ProjectMetadata::name),
        json::required("created_at", &ProjectMetadata::created_at),
        json::required("saved_at", &ProjectMetadata::saved_at),
        json::required("studio_version", &ProjectMetadata::studio_version));
    return table;
}

// `active_slots` is left out of the written text when it is none, so a project without a list
// stays distinct from one with an empty list.
LUMAVANT_JSON_RECORD(lumavant::model::EffectConfiguration) {
    using model::EffectConfiguration;
    static const json::RecordTable<EffectConfiguration> table(
        "EffectConfiguration",
        json::or_null("active_effect_id", &EffectConfiguration::active_effect_id),
        json::defaulted("parameter", &EffectConfiguration::parameter),
        json::optional("target_fixture_ids", &EffectConfiguration::target_fixture_ids),
        json::optional("active_slots", &EffectConfiguration::active_slots).omit_when_none());
    return table;
}

// The fallbacks 0.05 and 0.0 repeat the member initialisers in UiState. Change both together, or a
// record built in code and one read from a text without the key will differ.
LUMAVANT_JSON_RECORD(lumavant::model::UiState) {
    using model::UiState;
    static const json::RecordTable<UiState> table(
        "UiState",
        json::defaulted("zoom_level", &UiState::zoom_level, 0.05),
        json::defaulted("scroll_offset", &UiState::scroll_offset, 0.0),
        json::defaulted("selected_segment_ids", &UiState::selected_segment_ids),
        json::optional("selected_segment_id", &UiState::selected_segment_id).never_written());
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::AudioSettings) {
    using model::AudioSettings;
    static const json::RecordTable<AudioSettings> table(
        "AudioSettings",
        json::optional("device", &AudioSettings::device),
        json::defaulted("gain", &AudioSettings::gain, 1.0f),
        json::defaulted("agc", &AudioSettings::agc, false));
    return table;
}

// Only `format_version` and `metadata` must be present, so `{}` does not parse, and the version
// check gets a number from the text, not the struct's initialiser. The entries follow the
// declaration order of ProjectFile, which is the promised order of the written keys.
LUMAVANT_JSON_RECORD(lumavant::model::ProjectFile) {
    using model::ProjectFile;
    static const json::RecordTable<ProjectFile> table(
        "ProjectFile",
        json::required("format_version", &ProjectFile::format_version),
        json::required("metadata", &ProjectFile::metadata),
        json::defaulted("devices", &ProjectFile::devices),
        json::defaulted("sequences", &ProjectFile::sequences),
        json::optional("active_sequence_id", &ProjectFile::active_sequence_id),
        json::defaulted("effect", &ProjectFile::effect),
        json::defaulted("ui_state", &ProjectFile::ui_state),
        json::defaulted("led_layout", &ProjectFile::led_layout),
        json::defaulted("voreinstellungen", &ProjectFile::voreinstellungen),
        json::defaulted("cues", &ProjectFile::cues),
        json::defaulted("target_fps", &ProjectFile::target_fps, 60u),
        json::defaulted("audio_settings", &ProjectFile::audio_settings));
    return table;
}

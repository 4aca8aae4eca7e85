// The project file commands. The user interface owns the open project as one JSON text; the back end
// stores and fetches it. Only save_project and load_project read it as a project: the autosave copy
// and the recent-projects list are stored exactly as sent. Every write replaces its file atomically,
// so a failed save leaves the previous file as it was.
#include "commands/project_commands.h"

#include <fmt/format.h>

#include "commands/register.h"
#include "logging/log.h"
#include "logging/throttle.h"
#include "model/device.h"
#include "model/project.h"
#include "model/sequence.h"
#include "state/audio_file_allow_list.h"
#include "util/time.h"

namespace lumavant::commands {

util::Result<std::filesystem::path> command_data_dir(const CommandRequest& request) {
    auto dir = request.app()->data_dir();
    if (!dir) return util::err(fmt::format("App-Datenverzeichnis konnte nicht ermittelt werden: {}", dir.error()));
    return dir;
}

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::commands::project_commands";

// Parses first and writes only a text that read; "saved_at" becomes the time of this save, every
// other member (created_at and studio_version included) stays as sent. Keys the record does not know
// are not written. The folder is not created.
Reply save_project(CommandRequest& request) {
    auto project_json = request.text("projectJson");
    auto path = request.text("path");
    if (auto failed = Reply::first_failure(project_json, path)) return *failed;

    auto project = model::parse_project_file(*project_json);
    if (!project) return Reply::failure(fmt::format("Ungueltige Projektdatei: {}", project.error()));
    project->metadata.saved_at = util::rfc3339_now();
    return reply_status(model::save_project_file(*path, *project));
}

// The soundtracks a project names: those of its sequences and of its presets' shows (a preset's
// "sequence_json" is the text of a sequence; one that does not read names none).
void allow_project_soundtracks(const model::ProjectFile& project, state::AudioFileAllowList& audio_files) {
    auto allow = [&](const model::Sequence& sequence) {
        if (sequence.soundtrack) audio_files.allow(sequence.soundtrack->path);
    };
    for (const model::Sequence& sequence : project.sequences) allow(sequence);
    for (const json::Value& preset : project.voreinstellungen) {
        const std::string* show = preset["sequence_json"].get_string();
        if (!show) continue;
        if (auto sequence = model::parse_sequence_json(*show)) allow(*sequence);
    }
}

// Answers the file's own text, so members the reader does not know still reach the user interface.
// The soundtracks it names become readable with read_audio_file, which still checks each file's
// name and first bytes when it is read.
Reply load_project(CommandRequest& request) {
    auto path = request.text("path");
    if (!path) return Reply::failure(path.error());
    auto text = model::open_project_file(*path);
    if (!text) return Reply::failure(text.error());
    if (auto project = model::parse_project_file(*text)) allow_project_soundtracks(*project, request.app()->audio_files());
    return Reply::success(json::Value(std::move(*text)));
}

// Replaces the device list. No routing goes to the render loop here; apply_device_config does that.
Reply set_project_devices(CommandRequest& request) {
    auto devices_json = request.text("devicesJson");
    auto state = request.state();
    if (auto failed = Reply::first_failure(devices_json, state)) return *failed;

    auto devices = model::parse_device_list(*devices_json);
    if (!devices) return Reply::failure(fmt::format("Ungueltige Devicee-Daten: {}", devices.error()));
    // Nothing is connected to a device that was only read from a file.
    for (model::Device& device : *devices) device.status = model::DeviceStatus::disconnected();
    {
        auto locked = (*state)->lock();
        locked->devices = std::move(*devices);
    }
    request.app()->emit("geraete-aktualisiert");
    return Reply::success();
}

util::Result<std::string> write_autosave(const CommandRequest& request) {
    auto project_json = request.text("projectJson");
    auto dir = command_data_dir(request);
    if (auto failed = util::first_error(project_json, dir)) return *failed;
    return model::write_project_autosave(*dir, *project_json);
}

// The user interface autosaves on a timer, where nobody waits for the answer: a refusal goes to the
// log at the level of a refused save, with its reason only (never the document). The same reason
// again within the throttle's interval is counted into the next line instead.
Reply project_autosave(CommandRequest& request, logging::Throttle& refusals) {
    auto path = write_autosave(request);
    if (!path) {
        if (auto held = refusals.admit(path.error()))
            LV_LOG_ERROR(kLogTarget, "project autosave refused: {}{}", path.error(), logging::repeat_note(*held));
        return Reply::failure(path.error());
    }
    return Reply::success(json::Value(std::move(*path)));
}

Reply check_project_autosave(CommandRequest& request) {
    auto dir = command_data_dir(request);
    if (!dir) return Reply::failure(dir.error());
    return reply_optional_string(model::check_project_autosave(*dir));
}

Reply delete_project_autosave(CommandRequest& request) {
    auto dir = command_data_dir(request);
    if (!dir) return Reply::failure(dir.error());
    return reply_status(model::delete_project_autosave(*dir));
}

Reply load_recent_projects(CommandRequest& request) {
    auto dir = command_data_dir(request);
    if (!dir) return Reply::failure(dir.error());
    auto text = model::load_recent_projects(*dir);
    if (!text) return Reply::failure(text.error());
    return Reply::success(json::Value(std::move(*text)));
}

Reply save_recent_projects(CommandRequest& request) {
    auto list_json = request.text("listJson");
    auto dir = command_data_dir(request);
    if (auto failed = Reply::first_failure(list_json, dir)) return *failed;
    return reply_status(model::save_recent_projects(*dir, *list_json));
}

}  // namespace

void register_project_commands(Dispatcher& dispatcher) {
    (void)dispatcher.add("save_project", save_project);
    (void)dispatcher.add("load_project", load_project);
    (void)dispatcher.add("set_project_devices", set_project_devices);
    auto autosave_refusals = std::make_shared<logging::Throttle>();
    (void)dispatcher.add("project_autosave", [autosave_refusals](CommandRequest& request) {
        return project_autosave(request, *autosave_refusals);
    });
    (void)dispatcher.add("check_project_autosave", check_project_autosave);
    (void)dispatcher.add("delete_project_autosave", delete_project_autosave);
    (void)dispatcher.add("load_recent_projects", load_recent_projects);
    (void)dispatcher.add("save_recent_projects", save_recent_projects);
}

}  // namespace lumavant::commands

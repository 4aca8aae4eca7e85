// The preset commands: the user's saved looks in voreinstellungen.json. Every command reads the file
// anew (migrating a version-1 file), changes the list and writes the whole file back (atomically, so a
// failed write keeps the previous file). The slot and sequence texts are stored as sent; they are
// read only to hold a preset to the bounds of the cue it becomes (model/cue_bounds.h), since the
// user interface pushes the whole preset list as the cue list and one preset over them fails it all.
#include <fmt/format.h>

#include "commands/project_commands.h"
#include "commands/register.h"
#include "model/cue_bounds.h"
#include "model/preset.h"

namespace lumavant::commands {

namespace {

// The texts of a preset, read in the command's order; `sequenceJson` missing or null is none.
util::Result<model::PresetFields> preset_fields(const CommandRequest& request) {
    auto name = request.text("name");
    auto description = request.text("description");
    auto slots_json = request.text("slotsJson");
    auto color = request.text("color");
    auto sequence_json = request.optional_text("sequenceJson");
    if (auto failed = util::first_error(name, description, slots_json, color, sequence_json)) return *failed;
    if (auto bounded = model::check_preset_bounds(*name, *slots_json, *sequence_json); !bounded)
        return util::err(fmt::format("Preset-JSON ungueltig: {}", bounded.error()));
    return model::PresetFields{std::move(*name), std::move(*description), std::move(*slots_json), std::move(*color),
                               std::move(*sequence_json)};
}

// A JSON string holding the compact list, which the user interface parses itself.
Reply load_presets(CommandRequest& request) {
    auto dir = command_data_dir(request);
    if (!dir) return Reply::failure(dir.error());
    auto list = model::load_preset_list_compact(*dir);
    if (!list) return Reply::failure(list.error());
    return Reply::success(json::Value(std::move(*list)));
}

Reply save_preset(CommandRequest& request) {
    auto fields = preset_fields(request);
    auto dir = command_data_dir(request);
    if (auto failed = Reply::first_failure(fields, dir)) return *failed;
    auto id = model::add_preset_entry(*dir, std::move(*fields));
    if (!id) return Reply::failure(id.error());
    return Reply::success(json::Value(std::move(*id)));
}

Reply update_preset(CommandRequest& request) {
    auto id = request.text("id");
    auto fields = preset_fields(request);
    auto dir = command_data_dir(request);
    if (auto failed = Reply::first_failure(id, fields, dir)) return *failed;
    return reply_status(model::update_preset_entry(*dir, *id, std::move(*fields)));
}

Reply delete_preset(CommandRequest& request) {
    auto id = request.text("id");
    auto dir = command_data_dir(request);
    if (auto failed = Reply::first_failure(id, dir)) return *failed;
    return reply_status(model::delete_preset_entries(*dir, *id));
}

Reply clear_presets(CommandRequest& request) {
    auto dir = command_data_dir(request);
    if (!dir) return Reply::failure(dir.error());
    return reply_status(model::clear_preset_collection(*dir));
}

Reply write_presets(CommandRequest& request) {
    auto presets_json = request.text("presetsJson");
    auto dir = command_data_dir(request);
    if (auto failed = Reply::first_failure(presets_json, dir)) return *failed;
    return reply_optional_string(model::replace_preset_collection(*dir, *presets_json));
}

}  // namespace

void register_preset_commands(Dispatcher& dispatcher) {
    (void)dispatcher.add("load_presets", load_presets);
    (void)dispatcher.add("save_preset", save_preset);
    (void)dispatcher.add("update_preset", update_preset);
    (void)dispatcher.add("delete_preset", delete_preset);
    (void)dispatcher.add("clear_presets", clear_presets);
    (void)dispatcher.add("write_presets", write_presets);
}

}  // namespace lumavant::commands

// The script library commands: the user's saved Lua scripts in skript_bibliothek.json. Every command
// reads the file anew, changes the list and writes the whole file back (atomically, so a failed write
// keeps the previous file); the scripts are stored as texts, never run or checked here.
#include "commands/project_commands.h"
#include "commands/register.h"
#include "model/script_library.h"

namespace lumavant::commands {

namespace {

// The four texts of an entry, read in the command's order.
util::Result<model::ScriptFields> script_fields(const CommandRequest& request) {
    auto name = request.text("name");
    auto description = request.text("description");
    auto source = request.text("sourceCode");
    auto parameter_json = request.text("parameterJson");
    if (auto failed = util::first_error(name, description, source, parameter_json)) return *failed;
    return model::ScriptFields{std::move(*name), std::move(*description), std::move(*source),
                               std::move(*parameter_json)};
}

// A JSON string holding the compact list, which the user interface parses itself.
Reply load_script_library(CommandRequest& request) {
    auto dir = command_data_dir(request);
    if (!dir) return Reply::failure(dir.error());
    auto list = model::load_script_list_compact(*dir);
    if (!list) return Reply::failure(list.error());
    return Reply::success(json::Value(std::move(*list)));
}

Reply save_script_to_library(CommandRequest& request) {
    auto fields = script_fields(request);
    auto dir = command_data_dir(request);
    if (auto failed = Reply::first_failure(fields, dir)) return *failed;
    auto id = model::add_script_library_entry(*dir, std::move(*fields));
    if (!id) return Reply::failure(id.error());
    return Reply::success(json::Value(std::move(*id)));
}

Reply update_script_in_library(CommandRequest& request) {
    auto id = request.text("id");
    auto fields = script_fields(request);
    auto dir = command_data_dir(request);
    if (auto failed = Reply::first_failure(id, fields, dir)) return *failed;
    return reply_status(model::update_script_library_entry(*dir, *id, std::move(*fields)));
}

Reply delete_script_from_library(CommandRequest& request) {
    auto id = request.text("id");
    auto dir = command_data_dir(request);
    if (auto failed = Reply::first_failure(id, dir)) return *failed;
    return reply_status(model::delete_script_library_entries(*dir, *id));
}

}  // namespace

void register_library_commands(Dispatcher& dispatcher) {
    (void)dispatcher.add("load_script_library", load_script_library);
    (void)dispatcher.add("save_script_to_library", save_script_to_library);
    (void)dispatcher.add("update_script_in_library", update_script_in_library);
    (void)dispatcher.add("delete_script_from_library", delete_script_from_library);
}

}  // namespace lumavant::commands

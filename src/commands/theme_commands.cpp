// The export of a custom colour theme to the file the user chose in the save dialog. The page
// words the theme (its own JSON text, indented as it shows it); the file gets that text unchanged
// once it reads as one JSON object, and is replaced whole, so a failed export keeps the old file.
#include <fmt/format.h>

#include "commands/register.h"
#include "json/record.h"

namespace lumavant::commands {

namespace {

Reply export_theme(CommandRequest& request) {
    auto theme_json = request.text("themeJson");
    auto path = request.text("path");
    if (auto failed = Reply::first_failure(theme_json, path)) return *failed;

    auto theme = json::parse_value(*theme_json);
    if (!theme) return Reply::failure(fmt::format("Ungueltiges Theme: {}", theme.error()));
    if (!theme->is_object()) return Reply::failure("Ungueltiges Theme: kein JSON-Objekt");
    return write_chosen_file(*path, *theme_json);
}

}  // namespace

void register_theme_commands(Dispatcher& dispatcher) { (void)dispatcher.add("export_theme", export_theme); }

}  // namespace lumavant::commands

// Effect packages: a .hfx file holds one EffectDefinition as JSON, with a built-in or a Lua
// computation. The commands take the path from the user interface as it is (no extension is added
// or checked). Packages are written whole through write_file_atomic, so a failed export keeps the
// previous file.
#include <fmt/format.h>

#include "commands/effect_commands.h"
#include "commands/register.h"
#include "effects/effect_instance.h"
#include "model/effect_definition.h"
#include "model/parameter_definition.h"
#include "util/fs.h"

namespace lumavant::commands {

namespace {

// The package's text, checked to be one definition; the text itself is what the caller keeps.
struct ReadPackage {
    std::string text;
    model::EffectDefinition definition;
};

util::Result<ReadPackage> read_package(const std::string& path) {
    auto text = util::read_text_file(path, util::kMaxPackageFileBytes);
    if (!text) return util::err(fmt::format("Datei konnte nicht gelesen werden: {}", text.error()));
    auto definition = model::parse_effect_definition_json(*text);
    if (!definition) return util::err(fmt::format("Ungueltige .hfx-Datei: {}", definition.error()));
    return ReadPackage{std::move(*text), std::move(*definition)};
}

Reply create_hfx_from_script(CommandRequest& request) {
    auto name = request.text("name");
    auto description = request.text("description");
    auto source = request.text("sourceCode");
    auto parameter_json = request.optional_text("parameterJson");
    if (auto failed = Reply::first_failure(name, description, source, parameter_json)) return *failed;

    model::ParameterDefinitions parameters;
    if (*parameter_json) {
        auto parsed = model::parse_parameter_definitions(**parameter_json);
        if (!parsed) return Reply::failure(fmt::format("Ungueltige Parameter-JSON: {}", parsed.error()));
        parameters = std::move(*parsed);
    }
    // The script is neither run nor checked here.
    model::EffectDefinition definition = model::make_hfx_script_definition(
        std::move(*name), std::move(*description), std::move(*source), std::move(parameters));
    return Reply::success(json::Value(model::write_effect_definition_pretty(definition)));
}

Reply export_hfx(CommandRequest& request) {
    auto definition_json = request.text("definitionJson");
    auto path = request.text("path");
    if (auto failed = Reply::first_failure(definition_json, path)) return *failed;

    auto definition = model::parse_effect_definition_json(*definition_json);
    if (!definition) return Reply::failure(fmt::format("Ungueltige Effekt-Definition: {}", definition.error()));
    return write_chosen_file(*path, model::write_effect_definition_pretty(*definition));
}

Reply import_hfx(CommandRequest& request) {
    auto path = request.text("path");
    if (!path) return Reply::failure(path.error());
    auto package = read_package(*path);
    if (!package) return Reply::failure(package.error());
    return Reply::success(json::Value(std::move(package->text)));
}

// Plays a package as a live effect under the effect id "hfx" on every fixture. The file is read and
// checked, and a Lua package's top level run, before the state's lock is taken.
Reply start_hfx_effect(CommandRequest& request) {
    auto path = request.text("path");
    auto state = request.state();
    if (auto failed = Reply::first_failure(path, state)) return *failed;

    auto package = read_package(*path);
    if (!package) return Reply::failure(package.error());
    std::string name = package->definition.metadata.name;

    auto made = instantiate_for_slot(**state, std::move(package->definition));
    if (!made) return Reply::failure(made.error());

    std::string slot = slot_id("hfx-", next_slot_number());
    engine::RenderCommand command =
        engine::cmd::StartEffect{slot, "hfx", std::nullopt, std::move(made->instance), model::ParameterMap{}};
    if (auto sent = engine::try_send_render_command(made->sender, command); !sent)
        return Reply::failure(effect_send_failed(sent.error()));
    return Reply::success(json::Value(std::move(name)));
}

}  // namespace

void register_script_commands(Dispatcher& dispatcher) {
    (void)dispatcher.add("start_hfx_effect", start_hfx_effect);
    (void)dispatcher.add("create_hfx_from_script", create_hfx_from_script);
    (void)dispatcher.add("import_hfx", import_hfx);
    (void)dispatcher.add("export_hfx", export_hfx);
}

}  // namespace lumavant::commands

// The remote-control commands of the user interface: the cue list and its trigger, and the
// control settings. A settings change is written to control.json first (atomically) and takes
// effect in memory only once the file holds it, so memory and file never disagree: on a failed
// write both keep what they had.
#include <fmt/format.h>

#include "commands/register.h"
#include "actions/control_actions.h"
#include "state/control_settings.h"
#include "model/cue.h"
#include "model/cue_bounds.h"
#include "actions/cue_trigger.h"
#include "util/crypto.h"

namespace lumavant::commands {

namespace {

state::ControlConfigHandle settings_of(state::SharedAppState& state) {
    auto locked = state.lock();
    return locked->control_config;
}

util::Result<std::filesystem::path> control_data_dir(const CommandRequest& request) {
    auto dir = request.app()->data_dir();
    if (!dir) return util::err(fmt::format("App-Datenverzeichnis nicht ermittelbar: {}", dir.error()));
    return dir;
}

// Saves `config`, then puts it in force.
Reply commit_settings(const CommandRequest& request, state::SharedControlConfig& settings,
                      state::ControlConfig config) {
    auto dir = control_data_dir(request);
    if (!dir) return Reply::failure(dir.error());
    if (auto saved = state::save_control_config(*dir, config); !saved) return Reply::failure(saved.error());
    settings.replace(std::move(config));
    return Reply::success();
}

Reply set_cues(CommandRequest& request) {
    auto text = request.text("cuesJson");
    auto state = request.state();
    if (auto failed = Reply::first_failure(text, state)) return *failed;
    auto cues = model::read_cues(*text);
    if (!cues) return Reply::failure(fmt::format("Cue-JSON ungueltig: {}", cues.error()));
    if (auto bounded = model::check_cue_bounds(*cues); !bounded)
        return Reply::failure(fmt::format("Cue-JSON ungueltig: {}", bounded.error()));
    auto locked = (*state)->lock();
    locked->cues = std::move(*cues);
    return Reply::success();
}

Reply trigger_cue(CommandRequest& request) {
    auto id = request.text("id");
    auto state = request.state();
    if (auto failed = Reply::first_failure(id, state)) return *failed;
    auto name = actions::trigger_cue(**state, request.app()->events().get(), *id);
    if (!name) return Reply::failure(name.error());
    return Reply::success(json::Value(std::move(*name)));
}

// The settings as one JSON string, which the user interface parses itself. It says whether a
// token is set ("password_set"); the hash stays here.
Reply control_get_settings(CommandRequest& request) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    state::ControlConfig config = settings_of(**state)->copy();
    return Reply::success(json::Value(state::control_settings_view_compact(config)));
}

// A text without "password_hash" keeps the token in force; an explicit "" clears it.
Reply control_update_settings(CommandRequest& request) {
    auto text = request.text("settingsJson");
    auto state = request.state();
    if (auto failed = Reply::first_failure(text, state)) return *failed;
    state::ControlConfigHandle settings = settings_of(**state);
    auto config = state::read_control_config_update(*text, settings->password_hash());
    if (!config) return Reply::failure(fmt::format("Control-Settings-JSON ungueltig: {}", config.error()));
    return commit_settings(request, *settings, std::move(*config));
}

// The token is not trimmed; the empty token clears the hash. Only the salted hash is kept.
Reply control_set_rest_token(CommandRequest& request) {
    auto token = request.text("token");
    auto state = request.state();
    if (auto failed = Reply::first_failure(token, state)) return *failed;
    state::ControlConfigHandle settings = settings_of(**state);
    state::ControlConfig config = settings->copy();
    if (token->empty()) {
        config.rest.password_hash.clear();
    } else {
        if (token->size() > util::kMaxTokenLength)
            return Reply::failure(fmt::format("Token darf hoechstens {} Zeichen lang sein", util::kMaxTokenLength));
        if (!util::is_sendable_token(*token))
            return Reply::failure("Token darf nur sichtbare ASCII-Zeichen enthalten (keine Leerzeichen, keine Umlaute)");
        auto hash = util::make_salted_hash(*token);
        if (!hash) return Reply::failure(hash.error());
        config.rest.password_hash = std::move(*hash);
    }
    return commit_settings(request, *settings, std::move(config));
}

}  // namespace

void register_control_commands(Dispatcher& dispatcher) {
    (void)dispatcher.add("set_cues", set_cues);
    (void)dispatcher.add("trigger_cue", trigger_cue);
    (void)dispatcher.add("control_get_settings", control_get_settings);
    (void)dispatcher.add("control_update_settings", control_update_settings);
    (void)dispatcher.add("control_set_rest_token", control_set_rest_token);
}

}  // namespace lumavant::commands

#pragma once
// The live-effect commands and what every starter of an effect slot shares with them: the one slot
// counter, the definition a built-in effect is started under, and the body of start_lua_effect.
//
// Two texts for a missing render loop live side by side in the command layer: the effect and
// effect-package commands answer "Render-Schleife ist nicht gestartet", get_active_effects and the
// sequence commands "Render-Schleife nicht gestartet".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/effect_slot.h"
#include "actions/render_sender.h"
#include "state/app_state.h"
#include "effects/effect_instance.h"
#include "effects/parameter_parsing.h"
#include "engine/render_command.h"
#include "engine/slot_number.h"
#include "json/value.h"
#include "model/effect_definition.h"
#include "model/parameter_value.h"
#include "util/result.h"

namespace lumavant::commands {

inline constexpr const char* kEffectRenderLoopMissing = "Render-Schleife ist nicht gestartet";
inline constexpr const char* kRenderLoopMissing = "Render-Schleife nicht gestartet";

// The one slot counter of the process (engine/slot_number.h).
using engine::next_slot_number;
using engine::slot_id;

using actions::copy_render_sender;

// An instance for a new live slot with the command layer's text for a missing render loop.
util::Result<actions::EffectForSlot> instantiate_for_slot(state::SharedAppState& state,
                                                          model::EffectDefinition definition);

// The definition under which start_effect and get_effect_parameters instantiate a built-in effect.
model::EffectDefinition ipc_builtin_effect_definition(std::string_view effect_id);

// The work of start_lua_effect: the new slot id "lua-{n}", or the error text. Sends StartEffect with
// the effect id "lua" without waiting and emits no event. On a failure nothing is sent and no slot
// number is taken, except when the send itself fails.
struct LuaEffectStart {
    std::string source_code;
    std::optional<std::string> name;
    std::optional<std::string> parameter_json;
    std::optional<std::vector<std::string>> target_fixture_ids;
    std::optional<std::string> initial_parameter_json;
};
util::Result<std::string> start_lua_effect_body(LuaEffectStart start, state::SharedAppState& state);

// "Senden des Effekts fehlgeschlagen: {cause}", the text of start_effect and start_hfx_effect for a
// failed send ("no available capacity", "channel closed").
std::string effect_send_failed(std::string_view cause);

// A parameter value sent as JSON text (set_parameter, set_segment_parameter): the JSON as parsed,
// for the event, and the value read from it. Fails with "Ungueltiges JSON-Format: {cause}" or the
// value's own text.
util::Result<effects::ParameterJson> parse_parameter_json(std::string_view text);

}  // namespace lumavant::commands

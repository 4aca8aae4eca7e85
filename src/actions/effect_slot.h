#pragma once
// instantiate_for_slot: what every starter of a live effect slot does first (the IPC effect commands,
// the MCP tools, script starts). A script's top level runs before the AppState lock is taken (a
// script needs nothing of the state, and its set-up may take up to its time limit); a built-in is
// made under the lock, from the registry. The render sender is copied under the same lock.
#include <string_view>

#include "effects/effect_instance.h"
#include "engine/render_command.h"
#include "model/effect_definition.h"
#include "state/app_state.h"
#include "util/result.h"

namespace lumavant::actions {

struct EffectForSlot {
    effects::EffectInstancePtr instance;
    engine::RenderSender sender;
};

// Fails with the instantiation's text or `render_loop_missing`.
util::Result<EffectForSlot> instantiate_for_slot(state::SharedAppState& state, model::EffectDefinition definition,
                                                 std::string_view render_loop_missing);

}  // namespace lumavant::actions

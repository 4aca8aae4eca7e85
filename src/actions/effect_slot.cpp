/*
 * Makes an effect instance and pairs it with a copy of the render sender, failing if either is
 * missing.
 */
#include "actions/effect_slot.h"

#include <optional>
#include <string>

namespace lumavant::actions {

util::Result<EffectForSlot> instantiate_for_slot(state::SharedAppState& state, model::EffectDefinition definition,
                                                 std::string_view render_loop_missing) {
    std::optional<util::Result<effects::EffectInstancePtr>> made;
    if (definition.computation.as_built_in() == nullptr) made = effects::instantiate_lua_effect(std::move(definition));
    auto locked = state.lock();
    // Runs only when the script branch left `made` empty, so the definition is moved from once. An
    // instantiation error is reported before a missing render loop.
    if (!made) made = effects::instantiate_effect(locked->effect_registry, std::move(definition));
    if (!*made) return util::err(made->error());
    if (!locked->render_tx) return util::err(std::string(render_loop_missing));
    return EffectForSlot{std::move(**made), *locked->render_tx};
}

}  // namespace lumavant::actions

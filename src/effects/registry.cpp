/*
 * Maps effect ids to factories; a later insert under the same id wins.
 */
#include "effects/registry.h"

#include <utility>

namespace lumavant::effects {

void EffectRegistry::insert(std::string id, EffectFactory factory) {
    factories_.insert_or_assign(std::move(id), factory);
}

EffectFactory EffectRegistry::find(std::string_view id) const {
    // The transparent hash and comparison look up the view directly, without building a
    // std::string.
    const auto it = factories_.find(id);
    return it == factories_.end() ? nullptr : it->second;
}

void effect_registry_insert(EffectRegistry& registry, std::string id, EffectFactory factory) {
    registry.insert(std::move(id), factory);
}

}  // namespace lumavant::effects

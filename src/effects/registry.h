#pragma once
// Effect id -> factory. Filled once by register_builtin_effects, then only read.
// A registry is guarded by its holder's lock where it has one.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "effects/effect.h"

namespace lumavant::effects {

class EffectRegistry {
public:
    // Replaces the factory of an id that is present.
    void insert(std::string id, EffectFactory factory);
    // Exact, case-sensitive match; nullptr when the id is unknown.
    EffectFactory find(std::string_view id) const;
    std::size_t size() const { return factories_.size(); }

private:
    struct TransparentHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, EffectFactory, TransparentHash, std::equal_to<>> factories_;
};

void effect_registry_insert(EffectRegistry& registry, std::string id, EffectFactory factory);

// Inserts the 22 built-in effects, each under the id its effect returns.
void register_builtin_effects(EffectRegistry& registry);

}  // namespace lumavant::effects

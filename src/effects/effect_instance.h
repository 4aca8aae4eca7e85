#pragma once
// A runnable effect made from an EffectDefinition: a built-in effect or a Lua script.
// An instance is used by one thread at a time.
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "effects/effect.h"
#include "effects/registry.h"
#include "effects/render_context.h"
#include "model/color.h"
#include "model/effect_definition.h"
#include "model/parameter_value.h"
#include "util/result.h"

namespace lumavant::effects {

class EffectInstance {
public:
    virtual ~EffectInstance() = default;

    // For a built-in effect the parameter list is the effect's own table.
    virtual const model::EffectDefinition& definition() const = 0;
    // As Effect::render; a runtime error is kept for take_error instead of being returned.
    virtual void render(const RenderContext& context, const model::ParameterMap& parameters,
                        std::span<model::LinRgba> output) = 0;
    // The last runtime error not yet taken; taking it clears it.
    virtual std::optional<std::string> take_error() = 0;
};

using EffectInstancePtr = std::unique_ptr<EffectInstance>;

// Consumes the definition. BuiltIn: looks the effect id up in the registry
// ("Unbekannter Built-in-Effekt: '{}'" when missing) and replaces the definition's parameter list
// with the effect's own. Lua: handed to instantiate_lua_effect.
util::Result<EffectInstancePtr> instantiate_effect(const EffectRegistry& registry, model::EffectDefinition definition);

// The script half, implemented in effects/lua/. The definition's computation is Lua; its parameter
// list stays as given. Errors are the Lua host's texts ("Lua-Initialisierung: {}", ...).
util::Result<EffectInstancePtr> instantiate_lua_effect(model::EffectDefinition definition);

}  // namespace lumavant::effects

#pragma once
// The built-in effect interface. An effect has no fields and keeps no state between frames:
// every render is a pure function of the context and the parameters, so one effect value may
// render on any thread and serve any number of renders.
#include <memory>
#include <span>
#include <string_view>

#include "effects/render_context.h"
#include "model/color.h"
#include "model/parameter_definition.h"
#include "model/parameter_value.h"

namespace lumavant::effects {

class Effect {
public:
    virtual ~Effect() = default;

    // The registry key and the effect_id of a BuiltIn computation.
    virtual std::string_view id() const = 0;
    // English display name and one-line description.
    virtual std::string_view name() const = 0;
    virtual std::string_view description() const = 0;
    // A new list on every call, in the order of the effect's table.
    virtual model::ParameterDefinitions parameters() const = 0;
    // Writes one pixel per LED into `output`; allocates nothing and never fails.
    virtual void render(const RenderContext& context, const model::ParameterMap& parameters,
                        std::span<model::LinRgba> output) const = 0;
};

// Makes a new effect of one type on every call; holds no state.
using EffectFactory = std::unique_ptr<Effect> (*)();

}  // namespace lumavant::effects

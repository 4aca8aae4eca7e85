/*
 * Turns an effect definition into an object that can render. The kind of computation decides the
 * path: a built-in id is looked up in the registry and its factory makes the effect, while
 * anything else goes to the Lua side. The registry is needed only during creation, because the
 * instance owns both its definition and its effect.
 */
#include <fmt/format.h>

#include <utility>

#include "effects/effect_instance.h"

namespace lumavant::effects {
namespace {

class BuiltinEffectInstance final : public EffectInstance {
public:
    BuiltinEffectInstance(model::EffectDefinition definition, std::unique_ptr<Effect> effect)
        : definition_(std::move(definition)), effect_(std::move(effect)) {}

    const model::EffectDefinition& definition() const override { return definition_; }

    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) override {
        effect_->render(context, parameters, output);
    }

    // Built-in renders cannot fail.
    std::optional<std::string> take_error() override { return std::nullopt; }

private:
    model::EffectDefinition definition_;
    std::unique_ptr<Effect> effect_;
};

util::Result<EffectInstancePtr> instantiate_builtin(const EffectRegistry& registry,
                                                    model::EffectDefinition definition,
                                                    const std::string& effect_id) {
    // find gives a function pointer, null for an unknown id, so it must be tested before the call
    // below.
    const EffectFactory factory = registry.find(effect_id);
    if (factory == nullptr) return util::err(fmt::format("Unbekannter Built-in-Effekt: '{}'", effect_id));
    std::unique_ptr<Effect> effect = factory();
    // Whatever the stored list held, an instance reports the table of the program that runs it.
    definition.parameter = effect->parameters();
    return EffectInstancePtr(std::make_unique<BuiltinEffectInstance>(std::move(definition), std::move(effect)));
}

}  // namespace

util::Result<EffectInstancePtr> instantiate_effect(const EffectRegistry& registry, model::EffectDefinition definition) {
    if (const model::BuiltInComputation* builtin = definition.computation.as_built_in()) {
        // Copied because builtin was obtained from definition, which is moved away in the next
        // statement while the callee still needs the id.
        const std::string effect_id = builtin->effect_id;
        return instantiate_builtin(registry, std::move(definition), effect_id);
    }
    return instantiate_lua_effect(std::move(definition));
}

}  // namespace lumavant::effects

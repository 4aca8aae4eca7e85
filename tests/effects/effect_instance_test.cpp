/*
 * Turns effect definitions into instances and checks what comes back: an instance that can render,
 * or an error text. Built-in definitions are looked up in the registry passed in, while script
 * definitions are compiled and need no registry entry. The two kinds also differ in their
 * parameters: a built-in takes its list from the effect, a script keeps the list stored with it.
 * Error texts are compared as written, so rewording a message means changing these tests too.
 */
#include <gtest/gtest.h>

#include "effects/effect_instance.h"
#include "model/effect_definition.h"
#include "render_helpers.h"

namespace lumavant::effects {
namespace {

using namespace testing;

EffectRegistry filled_registry() {
    EffectRegistry registry;
    register_builtin_effects(registry);
    return registry;
}

// Serves both directions: a built-in must drop this stored parameter in favour of its own table,
// and a script must keep it.
model::ParameterDefinition outdated_parameter() {
    return model::ParameterDefinition{"alt", "Old", std::nullopt, std::nullopt,
                                      model::ParameterType{model::FloatConfig{9, 0, 10, 1, std::nullopt}}, true};
}

TEST(InstantiateEffect, UnknownBuiltInIdsAreRefusedCaseSensitively) {
    const EffectRegistry registry = filled_registry();
    // The second id differs from a real one only in its capital letter, so a lookup that ignored
    // case would accept it.
    for (const char* id : {"xyz", "Volltonfarbe", ""}) {
        const util::Result<EffectInstancePtr> instance =
            instantiate_effect(registry, model::make_builtin_effect_definition(id));
        ASSERT_FALSE(instance.has_value());
        EXPECT_EQ(instance.error(), std::string("Unbekannter Built-in-Effekt: '") + id + "'");
    }
    // A valid id fails as well when the registry is empty, which shows that the lookup uses the
    // registry it is given.
    EXPECT_FALSE(instantiate_effect(EffectRegistry(), model::make_builtin_effect_definition("komet")).has_value());
}

TEST(InstantiateEffect, ABuiltInReportsItsOwnParameterTable) {
    const EffectRegistry registry = filled_registry();
    for (const bool stored_outdated : {false, true}) {
        model::EffectDefinition definition = model::make_builtin_effect_definition("komet");
        if (stored_outdated) definition.parameter = {outdated_parameter()};
        // Has to be copied before the definition is moved into the call below. Only the parameter
        // list is replaced, so every other field must survive unchanged.
        model::EffectDefinition expected = definition;
        expected.parameter = effect_by_id("komet")->parameters();

        const util::Result<EffectInstancePtr> instance = instantiate_effect(registry, std::move(definition));
        ASSERT_TRUE(instance.has_value()) << instance.error();
        EXPECT_EQ((*instance)->definition(), expected);
    }
}

TEST(InstantiateEffect, ABuiltInInstanceRendersItsEffectAndHasNoErrors) {
    // The registry is a temporary that is gone after this statement, so the instance must be able
    // to render without it.
    util::Result<EffectInstancePtr> instance =
        instantiate_effect(filled_registry(), model::make_builtin_effect_definition("regenbogen"));
    ASSERT_TRUE(instance.has_value()) << instance.error();
    const RenderContext context = strip_context(16, 2.5);
    const ParameterMap parameters = params({{"segmente", f(2.0)}});
    std::vector<LinRgba> out(16);
    (*instance)->render(context, parameters, out);
    EXPECT_EQ(out, render("regenbogen", context, parameters));
    EXPECT_EQ((*instance)->take_error(), std::nullopt);
    // Asking a second time must not produce an error either.
    EXPECT_EQ((*instance)->take_error(), std::nullopt);
}

TEST(InstantiateEffect, AScriptDefinitionKeepsItsParameterList) {
    model::EffectDefinition definition =
        model::make_lua_effect_definition("Script", "function render() end", {outdated_parameter()});
    const model::EffectDefinition expected = definition;
    const util::Result<EffectInstancePtr> instance = instantiate_effect(EffectRegistry(), std::move(definition));
    ASSERT_TRUE(instance.has_value()) << instance.error();
    EXPECT_EQ((*instance)->definition(), expected);
}

TEST(InstantiateEffect, AScriptThatFailsToCompileIsReported) {
    const util::Result<EffectInstancePtr> instance = instantiate_effect(
        filled_registry(), model::make_lua_effect_definition(std::nullopt, "function render(", {}));
    ASSERT_FALSE(instance.has_value());
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // compiler's own wording open.
    EXPECT_EQ(instance.error().rfind("Lua-Kompilierungsfehler: ", 0), 0u) << instance.error();
}

}  // namespace
}  // namespace lumavant::effects

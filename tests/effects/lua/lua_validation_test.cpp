// Validating scripts and preparing effect states: results and error texts.
#include <gtest/gtest.h>

#include <string>

#include "effects/effect_instance.h"
#include "effects/registry.h"
#include "lua_test_support.h"

namespace lumavant::effects::lua {
namespace {

using namespace testing;

const std::string kNoRender = "Lua-Skript muss eine `function render() ... end` definieren.";

// Each script goes through validate_script and one string describes the outcome, so success, exact
// texts and prefixes share a table. `render = 5` gets the same text as an empty script: the check
// is on the type of render, not only on its presence.
TEST(LuaValidation, Results) {
    struct Case {
        const char* script;
        const char* expected;  // "" success; else the whole text or, ending in "*", its prefix
    };
    const Case cases[] = {
        {"function render() end", ""},
        {"local x = 1\nrender = function() set_led_rgb(0, 1, 1, 1) end", ""},
        {"", "Lua-Skript muss eine `function render() ... end` definieren."},
        {"render = 5", "Lua-Skript muss eine `function render() ... end` definieren."},
        {"function draw() end", "Lua-Skript muss eine `function render() ... end` definieren."},
        {"setmetatable(_G, {__index = function(_, k) if k == 'render' then error('no') end end})",
         "Lua-Skript muss eine `function render() ... end` definieren."},
        {"function render(", "Lua-Fehler: syntax error: [string \"validation\"]:1: *"},
        {"local a = 1\nlocal b = = 2", "Lua-Fehler: syntax error: [string \"validation\"]:2: unexpected symbol near '='"},
        {"error('boom')", "Lua-Fehler: runtime error: [string \"validation\"]:1: boom*"},
        {"\n\nlocal t = nil\nt.x = 1",
         "Lua-Fehler: runtime error: [string \"validation\"]:4: attempt to index a nil value (local 't')*"},
        {"set_led_rgb(0, 1, 0, 0) function render() end",
         "Lua-Fehler: runtime error: [string \"validation\"]:1: attempt to call a nil value (global 'set_led_rgb')*"},
        {"error({})", "Lua-Fehler: runtime error: (error object is a table value)*"},
        {"io.open('x')", "Lua-Fehler: runtime error: [string \"validation\"]:1: attempt to index a nil value (global 'io')*"},
    };
    for (const Case& c : cases) {
        const util::Status status = validate_script(c.script);
        const std::string expected = c.expected;
        if (expected.empty()) {
            // gtest evaluates the streamed text only when the expectation fails, so error() is not
            // read from a successful status.
            EXPECT_TRUE(status) << c.script << " -> " << status.error();
            // Leaving here also keeps expected.back() below from being called on an empty string,
            // which would be undefined.
            continue;
        }
        ASSERT_FALSE(status) << c.script;
        // The star is cut off before comparing, so "...:1: boom*" accepts whatever follows "boom".
        // Runtime errors need this because a traceback comes after the message.
        if (expected.back() == '*')
            EXPECT_TRUE(starts_with(status.error(), expected.substr(0, expected.size() - 1)))
                << c.script << " -> " << status.error();
        else
            EXPECT_EQ(status.error(), expected) << c.script;
    }
}

// The error is raised one call deep. Only the traceback's heading is looked for, so the frames
// listed under it may change without breaking the test.
TEST(LuaValidation, RuntimeErrorsCarryATraceback) {
    const util::Status status = validate_script("local function f() error('deep') end\nf()");
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("stack traceback:"), std::string::npos) << status.error();
}

// Instantiation has its own prefix and chunk name: `function render(` gives
// "Lua-Kompilierungsfehler" and "effect" here, but "Lua-Fehler" and "validation" in the test
// above. The same prefix also covers errors raised while the top level runs.
TEST(LuaInstantiation, ErrorTexts) {
    struct Case {
        const char* script;
        const char* prefix;
    };
    // for_each_led(print) has to fail inside the chunk named prelude; the prefix stops before the
    // line number, so the prelude can grow without touching this row.
    const Case cases[] = {
        {"function render(", "Lua-Kompilierungsfehler: syntax error: [string \"effect\"]:1: "},
        {"error('boom')", "Lua-Kompilierungsfehler: runtime error: [string \"effect\"]:1: boom"},
        {"for_each_led(print)", "Lua-Kompilierungsfehler: runtime error: [string \"prelude\"]:"},
        {"x = led_start + 1", "Lua-Kompilierungsfehler: runtime error: [string \"effect\"]:1: attempt to perform "
                              "arithmetic on a nil value (global 'led_start')"},
    };
    for (const Case& c : cases) {
        // A script that wrongly instantiates yields "", which starts with none of these prefixes,
        // so that case fails the row too.
        const std::string error = instantiation_error(c.script);
        EXPECT_TRUE(starts_with(error, c.prefix)) << c.script << " -> " << error;
    }
}

// The check runs inside the script. assert gets the global's name as its message, so a global that
// is set too early makes instantiation fail, and make_effect reports which one it was.
TEST(LuaInstantiation, TopLevelSeesNoFrameGlobals) {
    EXPECT_TRUE(make_effect(R"(
        for _, name in ipairs({"time", "delta", "frame", "led_count", "matrix_breite", "matrix_hoehe",
                               "led_start", "led_end", "audio_bass", "audio_mids", "audio_highs",
                               "audio_volume", "audio_beat"}) do
          assert(_G[name] == nil, name)
        end
        function render() end)"));
}

TEST(LuaInstantiation, ScriptsThatFailValidationMayStillInstantiate) {
    // Validation has no host functions and needs render; instantiation needs neither.
    for (const char* script : {"set_led_rgb(0, 1, 0, 0) function render() end", "render = 5", ""}) {
        EXPECT_FALSE(validate_script(script)) << script;
        // The first script calls set_led_rgb at top level, outside a frame, and still has to load.
        // On failure make_effect adds the error text before it returns null.
        EXPECT_TRUE(make_effect(script)) << script;
    }
}

TEST(LuaInstantiation, ThroughInstantiateEffect) {
    // Left empty on purpose of the check: success cannot come from a registered factory, only from
    // the definition's script.
    EffectRegistry registry;
    util::Result<EffectInstancePtr> made =
        instantiate_effect(registry, script_definition("function render() end", {"speed", "color"}));
    ASSERT_TRUE(made) << made.error();
    // Borrowed pointer: `made` keeps ownership, so the effect lives until the end of the test.
    auto* effect = dynamic_cast<LuaEffect*>(made->get());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->definition().parameter.size(), 2u);
    EXPECT_EQ(effect->name_map(), (ParameterNameMap{{"speed", "param_speed"}, {"color", "param_color"}}));

    util::Result<EffectInstancePtr> failed = instantiate_effect(registry, script_definition("error('x')"));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(starts_with(failed.error(), "Lua-Kompilierungsfehler: runtime error: ")) << failed.error();
}

// Two parameters with the same id lead to one script global, here param_speed, and are not an
// error.
TEST(LuaInstantiation, RepeatedParameterIdsKeepOneEntry) {
    auto effect = make_effect("function render() end", {}, {"speed", "speed"});
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->name_map(), (ParameterNameMap{{"speed", "param_speed"}}));
}

TEST(LuaInstantiation, ParallelFlagAndStateCount) {
    struct Case {
        const char* setting;
        std::optional<unsigned> processors;
        bool parallel;
        std::size_t states;
    };
    // A script that is not parallel gets one state even with 8 processors. A parallel one gets a
    // state per processor up to 8, so 4 gives 4 and 16 gives 8, and an unknown count gives 1. Lua
    // treats 0 and strings as true, hence `parallel = 0` with 3 processors gives 3. An error
    // raised while reading the flag counts as not parallel.
    const Case cases[] = {
        {"", 8, false, 1},
        {"parallel = false", 8, false, 1},
        {"parallel = nil", 8, false, 1},
        {"parallel = true", 1, true, 1},
        {"parallel = true", 4, true, 4},
        {"parallel = true", 16, true, 8},
        {"parallel = true", std::nullopt, true, 1},
        {"parallel = 0", 3, true, 3},
        {"parallel = 'yes'", 2, true, 2},
        {"setmetatable(_G, {__index = function(_, k) if k == 'parallel' then error('no') end end})", 8, false, 1},
    };
    for (const Case& c : cases) {
        auto effect = make_effect(std::string(c.setting) + "\nfunction render() end", options_with_processors(c.processors));
        ASSERT_TRUE(effect) << c.setting;
        EXPECT_EQ(effect->parallel(), c.parallel) << c.setting;
        EXPECT_EQ(effect->state_count(), c.states) << c.setting;
    }
}

TEST(LuaInstantiation, ProcessorCountIsOnlyAskedForParallelScripts) {
    int asked = 0;
    LuaEffectOptions options;
    // make_effect takes the options by value; the capture by reference lets the copied callback
    // still count into this one variable.
    options.processor_count = [&] {
        ++asked;
        return std::optional<unsigned>(4);
    };
    EXPECT_TRUE(make_effect("function render() end", options));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(make_effect("parallel = true function render() end", options));
    EXPECT_EQ(asked, 1);
}

// The text begins just as it does for a sequential script, with nothing in front of it about which
// state failed.
TEST(LuaInstantiation, ATopLevelErrorInAParallelScriptFailsInTheFirstState) {
    const std::string error = instantiation_error("parallel = true error('every state')", options_with_processors(4));
    EXPECT_TRUE(starts_with(error, "Lua-Kompilierungsfehler: runtime error: [string \"effect\"]:1: every state"))
        << error;
}

}  // namespace
}  // namespace lumavant::effects::lua

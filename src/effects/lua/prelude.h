#pragma once
// The prelude: a fixed Lua text that runs in every state before any script and defines the
// utility globals sin, cos, tan, sqrt, abs, floor, ceil, pi, clamp, lerp, fmod, atan2, pow, min,
// max and for_each_led, and nothing else.
#include <string_view>

#include "effects/lua/lua_state.h"
#include "util/result.h"

namespace lumavant::effects::lua {

extern const std::string_view kPreludeSource;

// Runs the prelude in `state`, bounded by the state's top-level time limit.
// Fails with "Lua-Initialisierung: {}".
util::Status load_lua_prelude(LuaState& state);

namespace detail {
// As load_lua_prelude, inside a ScriptRun the caller holds.
util::Status run_prelude(LuaState& state);
}  // namespace detail

}  // namespace lumavant::effects::lua

#pragma once
// Preparing a state for a script effect, and checking a script without running it as an effect.
//
// Chunk names: the prelude loads as "prelude", an effect's script as "effect" and a script under
// validation as "validation", so the interpreter's messages name them as [string "effect"]:3:.
#include <cstdint>
#include <string_view>

#include "effects/lua/lua_state.h"
#include "util/result.h"

namespace lumavant::effects::lua {

// Runs the prelude, registers the six host functions and runs the script's top level once, all
// within the state's top-level time limit. Errors: "Lua-Initialisierung: {}" (prelude), the
// interpreter's text alone (host functions), "Lua-Kompilierungsfehler: {}" (the script's top level);
// any step failing while the memory budget refused memory: "Lua-Initialisierung: " +
// budget_exhausted_text().
// No frame global is set while the top level runs and the output slots are empty.
util::Status init_lua_state(LuaState& state, std::string_view script);
// The same within a deadline shared with other steps of one set-up on this thread (the timeout
// error still names the top-level limit).
util::Status init_lua_state(LuaState& state, std::string_view script, const RunDeadline& deadline);

// Reads the global `parallel` as the start does, through the globals' metamethods: true for any
// value but nil and false. A read that raises reads false; its error is returned so that the
// caller can tell a read its run's deadline stopped.
util::Status read_parallel_global(LuaState& state, bool& parallel);

// Runs the script's top level in a fresh state with the prelude but without the host functions,
// reads `parallel` as the start does, then requires a global function `render`, all within the
// top-level time limit. Errors: "Lua-Initialisierung: {}", "Lua-Fehler: {}" (the top level),
// "Lua-Kompilierungsfehler: {}" (a read of `parallel` the deadline stopped, the start's text),
// "Lua-Skript muss eine `function render() ... end` definieren."; a failure while the memory
// budget refused memory: "Lua-Initialisierung: " + budget_exhausted_text().
util::Status validate_script(std::string_view script);
util::Status validate_script(std::string_view script, const ScriptLimits& limits);

}  // namespace lumavant::effects::lua

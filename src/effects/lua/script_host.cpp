#include "effects/lua/script_host.h"

#include <fmt/format.h>

#include "effects/lua/host_functions.h"
#include "effects/lua/prelude.h"
#include "effects/lua/script_run.h"

namespace lumavant::effects::lua {

namespace {

constexpr const char* kEffectChunk = "effect";
constexpr const char* kValidationChunk = "validation";

int register_host_functions_entry(lua_State* L) {
    register_host_functions(L);
    return 0;
}

// Argument: a bool* that receives whether the global `parallel` is set to a true value.
int read_parallel_entry(lua_State* L) {
    auto* parallel = static_cast<bool*>(lua_touserdata(L, 1));
    lua_getglobal(L, "parallel");
    *parallel = lua_toboolean(L, -1) != 0;
    return 0;
}

// Argument: a bool* that receives whether the global `render` is a function.
int render_is_function_entry(lua_State* L) {
    auto* is_function = static_cast<bool*>(lua_touserdata(L, 1));
    lua_getglobal(L, "render");
    *is_function = lua_isfunction(L, -1);
    return 0;
}

// A set-up that failed while the budget was refusing memory is not the script's fault: it is
// refused for the budget, whatever the step that ran out.
util::Status unless_budget_hit(const LuaState& state, util::Status failed) {
    if (state.host().budget_hit) return util::err("Lua-Initialisierung: " + budget_exhausted_text());
    return failed;
}

util::Status run_set_up(LuaState& state, std::string_view script) {
    if (util::Status prelude = detail::run_prelude(state); !prelude) return prelude;
    if (util::Status host = protected_call(state, register_host_functions_entry, nullptr); !host) return host;
    util::Status top_level = run_chunk(state, script, kEffectChunk);
    if (!top_level) return util::err(fmt::format("Lua-Kompilierungsfehler: {}", top_level.error()));
    return {};
}

// All within `run`, whose deadline covers every step as the start's set-up deadline covers its own.
util::Status check_script(LuaState& state, std::string_view script, const ScriptRun& run) {
    if (util::Status prelude = detail::run_prelude(state); !prelude) return prelude;
    util::Status top_level = run_chunk(state, script, kValidationChunk);
    if (!top_level) return util::err(fmt::format("Lua-Fehler: {}", top_level.error()));
    // The start reads `parallel` next; a read the deadline stops fails the start, so it fails
    // here with the start's text. A read that raises only leaves parallel rendering off.
    bool parallel = false;
    util::Status parallel_read = read_parallel_global(state, parallel);
    if (!parallel_read && run.timed_out())
        return util::err(fmt::format("Lua-Kompilierungsfehler: {}", parallel_read.error()));
    bool is_function = false;
    util::Status read = protected_call(state, render_is_function_entry, &is_function);
    if (!read && run.timed_out()) return util::err(fmt::format("Lua-Fehler: {}", read.error()));
    if (!read || !is_function) return util::err("Lua-Skript muss eine `function render() ... end` definieren.");
    return {};
}

}  // namespace

util::Status init_lua_state(LuaState& state, std::string_view script) {
    return init_lua_state(state, script, RunDeadline::after(state.limits().top_level));
}

util::Status init_lua_state(LuaState& state, std::string_view script, const RunDeadline& deadline) {
    ScriptRun run(state, deadline, state.limits().top_level);
    if (util::Status set_up = run_set_up(state, script); !set_up) return unless_budget_hit(state, std::move(set_up));
    return {};
}

util::Status read_parallel_global(LuaState& state, bool& parallel) {
    parallel = false;
    return protected_call(state, read_parallel_entry, &parallel);
}

util::Status validate_script(std::string_view script) { return validate_script(script, ScriptLimits{}); }

util::Status validate_script(std::string_view script, const ScriptLimits& limits) {
    util::Result<LuaState> created = LuaState::create(limits);
    if (!created) return util::err(created.error());
    LuaState& state = *created;
    ScriptRun run(state, limits.top_level);
    if (util::Status checked = check_script(state, script, run); !checked)
        return unless_budget_hit(state, std::move(checked));
    return {};
}

}  // namespace lumavant::effects::lua

#pragma once
// The libraries a script sees: base, coroutine, table, string, utf8 and math, and nothing that
// reaches outside the interpreter. Changed from the stock libraries:
// - no dofile or loadfile; load accepts text chunks only and string.dump is gone (Lua does not
//   verify bytecode, so crafted bytecode could corrupt memory);
// - print and warn write to the log at Debug, rate-limited per state, instead of stdout/stderr;
// - xpcall skips the script's message handler once the run has timed out (Lua calls it from the
//   hook that raised the timeout, with hooks disabled);
// - setmetatable refuses a metatable with a __gc field: finalizers run with hooks disabled, so
//   one could loop past any deadline;
// - string.find/match/gmatch/gsub/rep and table.move/insert/remove/concat/sort check the deadline
//   inside their C loops (bounded_library.h);
// - every coroutine runs with a count hook that enforces the state's deadline (the watchdog only
//   reaches the main thread);
// - once the run has timed out, coroutine.resume, coroutine.close and the functions of
//   coroutine.wrap raise the timeout in their caller instead of returning a failure, and close no
//   to-be-closed variables any more (a coroutine the timeout stopped runs them with hooks off).
#include <lua.hpp>

namespace lumavant::effects::lua {

// Opens the libraries into a new state. Raises on failure: call it under lua_pcall.
void open_sandbox_libraries(lua_State* L);

// The warn function of every state (lua_setwarnf); `ud` is the state's StateHost.
void script_warning(void* ud, const char* message, int to_continue);

}  // namespace lumavant::effects::lua

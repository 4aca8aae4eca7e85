#pragma once
// One run of script code in a state on the calling thread, bounded by a deadline.
//
// A count hook on every instruction would cost the interpreter about half its speed, so a state's
// main thread runs without hooks. A watchdog thread keeps the deadlines of all runs in progress;
// when one passes it signals the thread running it, whose signal handler installs deadline_hook
// on that state (lua_sethook is safe to call from a signal handler; the interpreter checks its
// traps at every jump and call). Coroutines carry a count hook of their own (sandbox.h). Should
// the watchdog be unavailable, runs fall back to a count hook on the main thread.
#include <chrono>
#include <cstdint>

#include <lua.hpp>

#include "effects/lua/lua_state.h"

namespace lumavant::effects::lua {

class ScriptRun {
public:
    // Deadline = now + limit.
    ScriptRun(LuaState& state, std::chrono::milliseconds limit);
    // An absolute steady-clock deadline shared by several runs (the workers of one frame);
    // `limit` is the length reported in the timeout error.
    ScriptRun(LuaState& state, std::int64_t deadline_ns, std::chrono::milliseconds limit);
    ~ScriptRun();
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

    bool timed_out() const { return state_.host().timed_out; }

private:
    LuaState& state_;
    lua_State* previous_running_ = nullptr;
    std::uint64_t ticket_ = 0;
    bool hooked_main_thread_ = false;
};

}  // namespace lumavant::effects::lua

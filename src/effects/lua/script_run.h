#pragma once
// One run of script code in a state on the calling thread, bounded by a deadline: the CPU time of
// the calling thread, and a wall-clock backstop (RunDeadline).
//
// A count hook on every instruction would cost the interpreter about half its speed, so a state's
// main thread runs without hooks. A watchdog thread keeps the deadlines of all runs in progress;
// when one passes (the watchdog reads each running thread's CPU clock) it signals the thread running it, whose signal handler installs deadline_hook
// on that state (lua_sethook is safe to call from a signal handler; the interpreter checks its
// traps at every jump and call). Coroutines carry a count hook of their own (sandbox.h). Should
// the watchdog be unavailable, runs fall back to a count hook on the main thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include <lua.hpp>

#include "effects/lua/lua_state.h"

namespace lumavant::effects::lua {

// A stop request for the script runs of one piece of work whose caller may go away (an MCP call
// whose client has left): cancel() stops the runs under it at their next hook, as if their
// deadline had passed, and every later run under it at its first instruction.
//
//   auto stop = std::make_shared<RunCancel>();
//   { RunCancelScope scope(stop); validate_script(source); }   // on the worker
//   stop->cancel();                                          // from any thread
class RunCancel {
public:
    void cancel();
    bool cancelled() const { return flag_.load(); }
    const std::atomic<bool>& flag() const { return flag_; }

private:
    std::atomic<bool> flag_{false};
};

// While alive, the runs this thread starts obey `cancel` (none: null). Scopes nest.
class RunCancelScope {
public:
    explicit RunCancelScope(std::shared_ptr<RunCancel> cancel);
    ~RunCancelScope();
    RunCancelScope(const RunCancelScope&) = delete;
    RunCancelScope& operator=(const RunCancelScope&) = delete;

private:
    std::shared_ptr<RunCancel> cancel_;
    const RunCancel* previous_;
};

class ScriptRun {
public:
    // Deadline = RunDeadline::after(limit).
    ScriptRun(LuaState& state, std::chrono::milliseconds limit);
    // A deadline made before (shared by the steps of one set-up on this thread); `limit` is the
    // length reported in the timeout error.
    ScriptRun(LuaState& state, const RunDeadline& deadline, std::chrono::milliseconds limit);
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

#pragma once
// One Lua 5.4 interpreter with the host's bookkeeping beside it: the memory cap its allocator
// enforces, the deadline of the run in progress, the output slots the host functions write
// through, and the rate limit of its print/warn output.
//
// Lua raises errors with longjmp. Host code therefore touches a state only through calls that
// never raise (lua_pcall, lua_load, pushing light values, reading strings) and does everything
// else inside C functions run under lua_pcall, in which no C++ object with a destructor is alive
// across a raising call. protected_call() below is that pattern.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "effects/render_context.h"
#include "model/color.h"
#include "util/result.h"

namespace lumavant::effects::lua {

// Bounds on every run of script code. A run that passes its time limit fails with an error the
// script cannot catch; an allocation past the memory cap fails like any out-of-memory.
// The time limits count the CPU time of the thread that runs the script, so that a busy machine,
// which keeps a script waiting for a core, does not use up a script's time; a wall-clock backstop
// kWallBackstopFactor times as long still ends a run that waits in the host and uses no CPU.
struct ScriptLimits {
    std::chrono::milliseconds top_level{1000};  // a script's top level, a validation, instance set-up
    std::chrono::milliseconds frame{250};       // one frame's render, per worker; one backstop for all
    std::size_t memory_bytes = std::size_t{64} << 20;  // per state
};

inline constexpr int kWallBackstopFactor = 8;

// CPU time of the calling thread (ns).
std::int64_t thread_cpu_now_ns();
std::int64_t steady_now_ns();

// When a run must end: once the thread running it has used the CPU time up to `cpu_ns`, or the
// steady clock has reached `wall_ns`, whichever comes first.
struct RunDeadline {
    std::int64_t cpu_ns = std::numeric_limits<std::int64_t>::max();   // the running thread's CPU clock
    std::int64_t wall_ns = std::numeric_limits<std::int64_t>::max();  // steady clock

    // `limit` of the calling thread's CPU time from now, and the backstop of kWallBackstopFactor ×
    // `limit` of wall time. Steps of one set-up on one thread share it.
    static RunDeadline after(std::chrono::milliseconds limit);
};

// The steady-clock backstop of a run of `limit` that starts now.
std::int64_t wall_backstop_ns(std::chrono::milliseconds limit);

// One memory budget for all states of the process together: every state's allocator charges its
// growth to it and gives back what it frees, so fixtures times states times the per-state cap
// cannot grow the process without end. An allocation that would pass the budget fails like one
// past the per-state cap; a start that fails so is refused with budget_exhausted_text().
inline constexpr std::size_t kDefaultScriptMemoryBudget = std::size_t{512} << 20;

// Takes effect at the next allocation of every state. Lowering it below what is in use refuses
// growth until enough has been freed; nothing already held is taken away.
void set_script_memory_budget(std::size_t bytes);
std::size_t script_memory_budget();
// Bytes held by all open states (validation states included).
std::size_t script_memory_in_use();

// "Skript-Speicherbudget von {n} MiB erschoepft".
std::string budget_exhausted_text();
// Whether an error text ends in budget_exhausted_text() of any budget: the script was refused for
// want of room, which a later try may find.
bool ends_in_budget_exhausted(std::string_view error);

// What the host functions write to during a render call; empty outside one.
struct HostSlots {
    model::LinRgba* output = nullptr;
    std::size_t count = 0;
    std::uint64_t start = 0;  // global LED index of output[0]
    const PlanePoint* positions = nullptr;  // indexed by global LED index
    std::size_t position_count = 0;
};

// Plain data only: it is reached from C callbacks and from a signal handler.
struct StateHost {
    // Allocator.
    std::size_t memory_used = 0;
    std::size_t memory_limit = 0;
    bool memory_limit_hit = false;  // since the current run began
    bool budget_hit = false;        // an allocation the process-wide budget refused, likewise

    // Deadline of the current run; no run in progress: the maxima.
    RunDeadline deadline;
    // Set from another thread when the caller of the current run has gone (RunCancel); null when
    // the run has no caller that can go.
    const std::atomic<bool>* cancelled = nullptr;
    int run_limit_ms = 0;
    bool timed_out = false;
    char timeout_where[96] = {};  // "chunk:line: " of the instruction that was stopped

    HostSlots slots;

    // print/warn rate limit.
    std::int64_t output_window_start_ns = 0;
    int output_lines_in_window = 0;
    std::uint64_t output_suppressed = 0;
    char warn_buffer[512] = {};
    std::size_t warn_length = 0;

    ScriptLimits limits;
};

class LuaState {
public:
    // A new interpreter with the sandbox's libraries open. Fails with "Lua-Initialisierung: {}";
    // when the memory budget has no room for it, with "Lua-Initialisierung: " + budget_exhausted_text().
    static util::Result<LuaState> create(const ScriptLimits& limits = {});

    LuaState(LuaState&& other) noexcept;
    LuaState& operator=(LuaState&& other) noexcept;
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;
    ~LuaState();

    lua_State* get() const { return L_; }
    StateHost& host() const { return *host_; }
    const ScriptLimits& limits() const { return host_->limits; }

private:
    LuaState(lua_State* L, std::unique_ptr<StateHost> host) : L_(L), host_(std::move(host)) {}
    void close();

    lua_State* L_ = nullptr;
    std::unique_ptr<StateHost> host_;  // outlives L_: it is the allocator's bookkeeping
};

// The host record of any thread of a state (coroutines share their main state's).
inline StateHost& host_of(lua_State* L) { return **static_cast<StateHost**>(lua_getextraspace(L)); }

// True once the run in progress on the calling thread has passed its deadline, or was stopped
// (timed out, or cancelled because its caller has gone).
bool run_expired(const StateHost& host);

// Stops script code once the run's deadline has passed. Installed on the main thread by the
// deadline watchdog and on every coroutine at its creation; after it has fired once it fires on
// every instruction, so a pcall inside the script cannot swallow the timeout.
void deadline_hook(lua_State* L, lua_Debug* ar);

// For C functions whose own loops can outlast a deadline: raises the timeout error once the run's
// deadline has passed (call it every few thousand steps).
void check_deadline(lua_State* L);

// Raises the timeout error; `ar` is the hook's record, or null for the Lua function that called
// the running C function. Never returns.
int raise_timeout(lua_State* L, lua_Debug* ar);

// Runs `fn` under lua_pcall with `arg` as its only argument (a light userdata) and a traceback
// message handler. No deadline is armed here: callers wrap script runs in a ScriptRun. Once the
// run's deadline has fired the call fails with timeout_error_text, whatever the script did with
// the timeout error (caught it, replaced it in a __close, dropped a coroutine's result).
util::Status protected_call(LuaState& state, lua_CFunction fn, void* arg);

// Loads `text` as a text chunk named `chunk_name` and runs it once (inside the caller's ScriptRun).
// Errors: "syntax error: {}" for a chunk that does not compile, else as protected_call.
util::Status run_chunk(LuaState& state, std::string_view text, const char* chunk_name);

// The text of a failed lua_pcall/lua_load whose error object is on top of the stack; pops it.
// "syntax error: {}" for LUA_ERRSYNTAX, "runtime error: {}" otherwise; a timed-out run and a run
// that hit the memory cap or the memory budget get the host's own texts.
std::string take_error_text(LuaState& state, int status);

// "runtime error: {where}script exceeded its time limit of {n} ms".
std::string timeout_error_text(const StateHost& host);

// The message handler used by protected_call: appends a traceback to string errors.
int traceback_handler(lua_State* L);

}  // namespace lumavant::effects::lua

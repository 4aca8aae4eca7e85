/*
 * Runs Lua interpreters within bounds on memory and time. LuaState::create gives each one
 * counting_alloc, which checks growth against the state's own cap and then against a budget shared
 * through atomics. Calls go through protected_call or run_chunk, and finish_call turns their
 * outcome into a Status. While a script runs, deadline_hook and check_deadline ask run_expired
 * and, once it is true, stop the script through raise_timeout. The StateHost joins these parts:
 * the allocator and raise_timeout set its flags, and the error texts are chosen from them after
 * the call.
 */
#include "effects/lua/lua_state.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "effects/lua/sandbox.h"

namespace lumavant::effects::lua {

namespace {

// Relaxed order is enough for both counters, as no other data is published through them.
std::atomic<std::size_t> g_budget{kDefaultScriptMemoryBudget};
std::atomic<std::size_t> g_budget_used{0};

// Reserves `bytes` of the budget, or fails without reserving anything.
bool charge_budget(std::size_t bytes) {
    const std::size_t budget = g_budget.load(std::memory_order_relaxed);
    std::size_t used = g_budget_used.load(std::memory_order_relaxed);
    do {
        // Subtracting instead of adding avoids overflow. The first test matters after the budget
        // was lowered: with 300 MiB in use and a budget of 256, budget - used would wrap to a huge
        // value and admit anything. A failed exchange reloads `used`, so the test runs again on
        // the fresh value.
        if (used > budget || bytes > budget - used) return false;
    } while (!g_budget_used.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

void release_budget(std::size_t bytes) { g_budget_used.fetch_sub(bytes, std::memory_order_relaxed); }

// Frees always succeed and shrinking never fails (Lua relies on both); growing past the cap or
// the budget fails, after which Lua collects garbage and retries once before raising its memory
// error. The budget is charged before the block is taken, so all states together never hold more.
void* counting_alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    auto* host = static_cast<StateHost*>(ud);
    // For a new block Lua passes the kind of object in `osize`, not a size, so it must not be
    // counted.
    const std::size_t old_size = ptr != nullptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        host->memory_used -= old_size;
        release_budget(old_size);
        return nullptr;
    }
    if (nsize > old_size) {
        const std::size_t growth = nsize - old_size;
        // The state's own cap comes first, so a refusal here has charged nothing to the shared
        // budget.
        if (host->memory_used > host->memory_limit || growth > host->memory_limit - host->memory_used) {
            host->memory_limit_hit = true;
            return nullptr;
        }
        if (!charge_budget(growth)) {
            host->budget_hit = true;
            return nullptr;
        }
        // When realloc fails the old block stays valid, so only the growth just charged is handed
        // back. No flag is set, as neither limit was the cause.
        void* block = std::realloc(ptr, nsize);
        if (block == nullptr) {
            release_budget(growth);
            return nullptr;
        }
        host->memory_used += growth;
        return block;
    }
    void* block = std::realloc(ptr, nsize);
    if (block == nullptr) return ptr;  // the old block still holds, and is still charged
    // Shrinking from 100 to 60 bytes gives back 40, to the state and to the budget alike.
    host->memory_used -= old_size - nsize;
    release_budget(old_size - nsize);
    return block;
}

// Wrapped as a C function so that an error raised while the libraries open is caught by the
// protected_call in create.
int open_sandbox_entry(lua_State* L) {
    open_sandbox_libraries(L);
    return 0;
}

}  // namespace

void set_script_memory_budget(std::size_t bytes) { g_budget.store(bytes, std::memory_order_relaxed); }

std::size_t script_memory_budget() { return g_budget.load(std::memory_order_relaxed); }

std::size_t script_memory_in_use() { return g_budget_used.load(std::memory_order_relaxed); }

namespace {
// The text is built and recognised from the same two pieces, so both functions follow a change
// here.
constexpr std::string_view kBudgetTextHead = "Skript-Speicherbudget von ";
constexpr std::string_view kBudgetTextTail = " MiB erschoepft";
}  // namespace

std::string budget_exhausted_text() {
    return fmt::format("{}{}{}", kBudgetTextHead, script_memory_budget() >> 20, kBudgetTextTail);
}

bool ends_in_budget_exhausted(std::string_view error) {
    if (!error.ends_with(kBudgetTextTail)) return false;
    error.remove_suffix(kBudgetTextTail.size());
    std::size_t digits = 0;
    // Counts digits backwards from the tail, so the number may be that of any earlier budget. "...
    // von 512 MiB erschoepft" leaves three digits, and what precedes them must end in the head; a
    // text without a number is rejected.
    while (digits < error.size() && error[error.size() - 1 - digits] >= '0' && error[error.size() - 1 - digits] <= '9')
        ++digits;
    return digits > 0 && error.substr(0, error.size() - digits).ends_with(kBudgetTextHead);
}

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t thread_cpu_now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t wall_backstop_ns(std::chrono::milliseconds limit) {
    // A limit of 250 ms gives a backstop 2000 ms from now.
    return steady_now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count() * kWallBackstopFactor;
}

RunDeadline RunDeadline::after(std::chrono::milliseconds limit) {
    // Must be called on the thread that will run the script, since the CPU reading means nothing
    // on another thread's clock.
    return RunDeadline{thread_cpu_now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count(),
                       wall_backstop_ns(limit)};
}

bool run_expired(const StateHost& host) {
    // `timed_out` is tested first, so a run that was stopped once stays expired whatever the
    // clocks say.
    if (host.timed_out || steady_now_ns() >= host.deadline.wall_ns) return true;
    if (host.cancelled != nullptr && host.cancelled->load(std::memory_order_relaxed)) return true;
    // The maximum means that no CPU limit is armed; the thread clock is then not read.
    return host.deadline.cpu_ns != std::numeric_limits<std::int64_t>::max() &&
           thread_cpu_now_ns() >= host.deadline.cpu_ns;
}

int raise_timeout(lua_State* L, lua_Debug* ar) {
    StateHost& host = host_of(L);
    // Only the first firing records the place. Later ones, raised as the script tries to carry on,
    // repeat the same text.
    if (!host.timed_out) {
        host.timed_out = true;
        host.timeout_where[0] = '\0';
        lua_Debug caller;
        // Level 0 is the running C function, so level 1 is its caller. Where no current line is
        // known, as for a C function, the place stays empty.
        if (ar == nullptr && lua_getstack(L, 1, &caller) != 0) ar = &caller;
        if (ar != nullptr && lua_getinfo(L, "Sl", ar) != 0 && ar->currentline > 0)
            std::snprintf(host.timeout_where, sizeof host.timeout_where, "%s:%d: ", ar->short_src, ar->currentline);
    }
    // From now on every instruction of this thread stops again.
    lua_sethook(L, deadline_hook, LUA_MASKCOUNT, 1);
    // The flag and the hook are set before this because building the message can itself raise a
    // memory error, and the run must count as timed out even then.
    lua_pushfstring(L, "%sscript exceeded its time limit of %d ms", host.timeout_where, host.run_limit_ms);
    return lua_error(L);
}

void check_deadline(lua_State* L) {
    const StateHost& host = host_of(L);
    if (run_expired(host)) raise_timeout(L, nullptr);
}

void deadline_hook(lua_State* L, lua_Debug* ar) {
    if (!run_expired(host_of(L))) return;
    raise_timeout(L, ar);
}

util::Result<LuaState> LuaState::create(const ScriptLimits& limits) {
    // On the heap, so that its address survives moves of the LuaState: the allocator and the
    // interpreter's extra space keep raw pointers to it.
    auto host = std::make_unique<StateHost>();
    host->limits = limits;
    host->memory_limit = limits.memory_bytes;
    lua_State* L = lua_newstate(counting_alloc, host.get());
    if (L == nullptr && host->budget_hit) return util::err("Lua-Initialisierung: " + budget_exhausted_text());
    if (L == nullptr) return util::err("Lua-Initialisierung: cannot create a Lua state (not enough memory)");
    *static_cast<StateHost**>(lua_getextraspace(L)) = host.get();
    lua_setwarnf(L, script_warning, host.get());
    // From here the LuaState owns the interpreter, and the error returns below close it.
    LuaState state(L, std::move(host));
    // Opening the libraries runs no script code; no deadline is needed.
    util::Status opened = protected_call(state, open_sandbox_entry, nullptr);
    // Tested before the general case because take_error_text words a spent budget differently, and
    // ends_in_budget_exhausted would not recognise that text.
    if (!opened && state.host().budget_hit) return util::err("Lua-Initialisierung: " + budget_exhausted_text());
    if (!opened) return util::err(fmt::format("Lua-Initialisierung: {}", opened.error()));
    return state;
}

LuaState::LuaState(LuaState&& other) noexcept
    : L_(std::exchange(other.L_, nullptr)), host_(std::move(other.host_)) {}

LuaState& LuaState::operator=(LuaState&& other) noexcept {
    if (this != &other) {
        // The old interpreter must close while its own host record still exists, since lua_close
        // frees its blocks through counting_alloc.
        close();
        L_ = std::exchange(other.L_, nullptr);
        host_ = std::move(other.host_);
    }
    return *this;
}

// The body runs before host_ is destroyed, which gives the allocator its record until the last
// block is freed.
LuaState::~LuaState() { close(); }

void LuaState::close() {
    // A moved-from state has a null L_, so destroying it does nothing.
    if (L_ == nullptr) return;
    // No finalizers can run script code (__gc is refused), so closing is bounded.
    lua_close(L_);
    L_ = nullptr;
}

int traceback_handler(lua_State* L) {
    // Numbers convert too, so error(42) gets a traceback like a string does.
    const char* message = lua_tostring(L, 1);
    if (message == nullptr) {
        // After a timeout no script code may run here: Lua calls this from the hook, hooks disabled.
        if (host_of(L).timed_out) return 1;
        // Text from a __tostring metamethod is returned as it is, without a traceback.
        if (luaL_callmeta(L, 1, "__tostring") != 0 && lua_type(L, -1) == LUA_TSTRING) return 1;
        message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    // Level 1 leaves this handler itself out of the traceback.
    luaL_traceback(L, L, message, 1);
    return 1;
}

std::string timeout_error_text(const StateHost& host) {
    // Built from the host record alone, so it holds even when the script replaced or swallowed the
    // error object.
    return fmt::format("runtime error: {}script exceeded its time limit of {} ms", host.timeout_where,
                       host.run_limit_ms);
}

std::string take_error_text(LuaState& state, int status) {
    lua_State* L = state.get();
    const StateHost& host = state.host();
    std::string detail;
    // The type is tested first because lua_tolstring would convert a number in place, which can
    // allocate and raise outside a protected call. The text is copied with its length, keeping
    // embedded zeros, before the pop lets Lua collect it.
    if (lua_type(L, -1) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        detail.assign(text, length);
    } else {
        detail = fmt::format("(error object is a {} value)", luaL_typename(L, -1));
    }
    lua_pop(L, 1);
    // A timeout outranks the other causes, whatever status the call ended with.
    if (host.timed_out) return timeout_error_text(host);
    if (status == LUA_ERRSYNTAX) return "syntax error: " + detail;
    // A memory error raised while the traceback was being built surfaces as LUA_ERRERR.
    if ((status == LUA_ERRMEM || status == LUA_ERRERR) && host.memory_limit_hit)
        return fmt::format("runtime error: not enough memory (script memory limit of {} MiB)",
                           host.memory_limit >> 20);
    // The flag alone proves nothing: a refused allocation may have succeeded on the retry after a
    // collection, so the status must name a memory or handler error as well.
    if ((status == LUA_ERRMEM || status == LUA_ERRERR) && host.budget_hit)
        return fmt::format("runtime error: not enough memory (script memory budget of {} MiB exhausted)",
                           script_memory_budget() >> 20);
    return "runtime error: " + detail;
}

namespace {

// The outcome of a call under the handler at the top of the stack, which it pops. A run whose
// deadline fired has failed, even when the script caught the timeout and returned normally.
util::Status finish_call(LuaState& state, int status) {
    lua_State* L = state.get();
    if (status == LUA_OK) {
        lua_pop(L, 1);
        if (state.host().timed_out) return util::err(timeout_error_text(state.host()));
        return {};
    }
    // On failure the error object lies above the handler. take_error_text pops the first and the
    // next line the second, leaving the stack as it was before the call.
    std::string text = take_error_text(state, status);
    lua_pop(L, 1);
    return util::err(std::move(text));
}

}  // namespace

util::Status protected_call(LuaState& state, lua_CFunction fn, void* arg) {
    lua_State* L = state.get();
    // These pushes create only light values, which allocate nothing and so cannot raise outside
    // lua_pcall.
    lua_pushcfunction(L, traceback_handler);
    const int handler = lua_gettop(L);
    lua_pushcfunction(L, fn);
    lua_pushlightuserdata(L, arg);
    return finish_call(state, lua_pcall(L, 1, 0, handler));
}

util::Status run_chunk(LuaState& state, std::string_view text, const char* chunk_name) {
    lua_State* L = state.get();
    lua_pushcfunction(L, traceback_handler);
    const int handler = lua_gettop(L);
    // Mode "t": Lua does not verify bytecode, so binary chunks are never loaded.
    int status = luaL_loadbufferx(L, text.data(), text.size(), chunk_name, "t");
    // A failed load leaves its message where a failed call would, so finish_call serves both. The
    // handler does not run for it, so syntax errors carry no traceback.
    if (status == LUA_OK) status = lua_pcall(L, 0, 0, handler);
    return finish_call(state, status);
}

}  // namespace lumavant::effects::lua

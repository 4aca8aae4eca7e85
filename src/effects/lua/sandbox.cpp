#include "effects/lua/sandbox.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "effects/lua/bounded_library.h"
#include "effects/lua/lua_state.h"
#include "logging/log.h"

namespace lumavant::effects::lua {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::effects::lua";
constexpr int kOutputLinesPerSecond = 10;
constexpr std::size_t kMaxOutputLine = 1000;
// Coroutines pay for a count hook on every instruction; 10000 keeps the check itself rare.
constexpr int kCoroutineHookCount = 10000;
constexpr std::int64_t kOneSecondNs = 1'000'000'000;

// Called from C functions of the state: must not throw.
void emit_script_output(StateHost& host, std::string_view kind, const char* text, std::size_t length) noexcept {
    try {
        if (!logging::level_enabled(logging::Level::Debug)) return;
        const std::int64_t now = steady_now_ns();
        if (now - host.output_window_start_ns >= kOneSecondNs) {
            if (host.output_suppressed > 0)
                LV_LOG_DEBUG(kLogTarget, "Lua output: {} lines suppressed", host.output_suppressed);
            host.output_window_start_ns = now;
            host.output_lines_in_window = 0;
            host.output_suppressed = 0;
        }
        if (host.output_lines_in_window >= kOutputLinesPerSecond) {
            ++host.output_suppressed;
            return;
        }
        ++host.output_lines_in_window;
        const std::string_view line(text, std::min(length, kMaxOutputLine));
        LV_LOG_DEBUG(kLogTarget, "Lua {}: {}{}", kind, line, length > kMaxOutputLine ? " ..." : "");
    } catch (...) {
    }
}

int sandbox_print(lua_State* L) {
    const int count = lua_gettop(L);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (int i = 1; i <= count; ++i) {
        if (i > 1) luaL_addchar(&buffer, '\t');
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&buffer);
    }
    luaL_pushresult(&buffer);
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    emit_script_output(host_of(L), "print", text, length);
    return 0;
}

// load(chunk [, chunkname [, mode [, env]]]) with the mode narrowed to text.
int sandbox_load(lua_State* L) {
    const int count = lua_gettop(L);
    const int chunk_type = lua_type(L, 1);
    luaL_argexpected(L, chunk_type == LUA_TSTRING || chunk_type == LUA_TFUNCTION, 1, "string or function");
    luaL_optstring(L, 2, nullptr);
    const char* mode = "t";
    if (!lua_isnoneornil(L, 3)) mode = std::strchr(luaL_checkstring(L, 3), 't') != nullptr ? "t" : "";
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    if (count >= 2)
        lua_pushvalue(L, 2);
    else
        lua_pushnil(L);
    lua_pushstring(L, mode);
    int arguments = 3;
    if (count >= 4) {  // an explicit nil environment differs from none
        lua_pushvalue(L, 4);
        arguments = 4;
    }
    lua_call(L, arguments, LUA_MULTRET);
    return lua_gettop(L) - count;
}

int sandbox_setmetatable(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const int meta_type = lua_type(L, 2);
    luaL_argexpected(L, meta_type == LUA_TNIL || meta_type == LUA_TTABLE, 2, "nil or table");
    if (meta_type == LUA_TTABLE) {
        lua_pushstring(L, "__gc");
        const bool has_finalizer = lua_rawget(L, 2) != LUA_TNIL;
        lua_pop(L, 1);
        if (has_finalizer) return luaL_error(L, "__gc metamethods are not available to scripts");
    }
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 2, 1);
    return 1;
}

// The script's message handler, skipped once the run has timed out. A timeout is raised from the
// count hook, and Lua calls the message handler from there with hooks disabled: a looping handler
// would run past any deadline.
int guarded_message_handler(lua_State* L) {
    if (host_of(L).timed_out) return 1;  // the error object, unchanged
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

int xpcall_continuation(lua_State* L, int, lua_KContext) { return lua_gettop(L); }

// xpcall(f, handler, ...) with the handler guarded.
int sandbox_xpcall(lua_State* L) {
    const int count = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, guarded_message_handler, 1);
    lua_replace(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    // With a continuation, so f may still yield across it inside a coroutine.
    lua_callk(L, count, LUA_MULTRET, 0, xpcall_continuation);
    return xpcall_continuation(L, LUA_OK, 0);
}

// Closes the to-be-closed variables of a coroutine that is dead or suspended, as the stock library
// does; the error object of a failed close is left on top of `co`.
int close_coroutine(lua_State* co, lua_State* L) {
#if LUA_VERSION_RELEASE_NUM >= 50406
    return lua_closethread(co, L);
#else
    (void)L;
    return lua_resetthread(co);
#endif
}

// Once the run has timed out, a coroutine call that returns to its caller hands the timeout on
// instead: a coroutine reports a failure as a return value, which the script could drop.
void pass_timeout_on(lua_State* L) {
    if (host_of(L).timed_out) raise_timeout(L, nullptr);
}

int sandbox_coroutine_create(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    lua_sethook(co, deadline_hook, LUA_MASKCOUNT, kCoroutineHookCount);
    return 1;
}

// coroutine.resume(co, ...): the stock one, which it calls.
int sandbox_coroutine_resume(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTHREAD);  // here, so that the error names this function
    const int count = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, count, LUA_MULTRET);
    pass_timeout_on(L);
    return lua_gettop(L);
}

// What coroutine.status would answer for `co` seen from `L`.
const char* coroutine_status(lua_State* L, lua_State* co) {
    if (L == co) return "running";
    switch (lua_status(co)) {
        case LUA_YIELD: return "suspended";
        case LUA_OK: {
            lua_Debug ar;
            if (lua_getstack(co, 0, &ar) != 0) return "normal";
            return lua_gettop(co) == 0 ? "dead" : "suspended";
        }
        default: return "dead";
    }
}

// coroutine.close(co) as the stock one. A coroutine the timeout stopped died inside the count hook,
// where Lua turns hooks off for that coroutine for good: its __close handlers would run with no
// deadline at all. Once the run has timed out nothing is closed any more.
int sandbox_coroutine_close(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTHREAD);
    lua_State* co = lua_tothread(L, 1);
    const char* status = coroutine_status(L, co);
    if (std::strcmp(status, "dead") != 0 && std::strcmp(status, "suspended") != 0)
        return luaL_error(L, "cannot close a %s coroutine", status);
    pass_timeout_on(L);
    const int closed = close_coroutine(co, L);
    pass_timeout_on(L);
    if (closed == LUA_OK) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushboolean(L, 0);
    lua_xmove(co, L, 1);  // the error object
    return 2;
}

// The function coroutine.wrap returns; upvalue 1 is its coroutine. As the stock one, but a failure
// after the timeout neither closes the coroutine's variables (see sandbox_coroutine_close) nor
// comes back as an ordinary error.
int wrapped_coroutine_call(lua_State* L) {
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    const int count = lua_gettop(L);
    if (lua_checkstack(co, count) == 0) return luaL_error(L, "too many arguments to resume");
    lua_xmove(L, co, count);
    int results = 0;
    const int status = lua_resume(co, L, count, &results);
    if (status == LUA_OK || status == LUA_YIELD) {
        pass_timeout_on(L);
        if (lua_checkstack(L, results + 1) == 0) {
            lua_pop(co, results);
            return luaL_error(L, "too many results to resume");
        }
        lua_xmove(co, L, results);
        return results;
    }
    lua_xmove(co, L, 1);  // the error object
    pass_timeout_on(L);
    int error_status = lua_status(co);
    if (error_status != LUA_OK && error_status != LUA_YIELD) {  // the error came from the coroutine
        error_status = close_coroutine(co, L);
        lua_xmove(co, L, 1);  // the error object after its variables were closed
        pass_timeout_on(L);
    }
    if (error_status != LUA_ERRMEM && lua_type(L, -1) == LUA_TSTRING) {
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

// coroutine.wrap(f): a coroutine made by sandbox_coroutine_create, called by wrapped_coroutine_call.
int sandbox_coroutine_wrap(lua_State* L) {
    sandbox_coroutine_create(L);
    lua_pushcclosure(L, wrapped_coroutine_call, 1);
    return 1;
}

void open_library(lua_State* L, const char* name, lua_CFunction open) {
    luaL_requiref(L, name, open, 1);
    lua_pop(L, 1);
}

void replace_global(lua_State* L, const char* name, lua_CFunction wrapper) {
    lua_getglobal(L, name);
    lua_pushcclosure(L, wrapper, 1);
    lua_setglobal(L, name);
}

// Replaces field `name` of the table on top of the stack by `wrapper` around it.
void replace_field(lua_State* L, const char* name, lua_CFunction wrapper) {
    lua_getfield(L, -1, name);
    lua_pushcclosure(L, wrapper, 1);
    lua_setfield(L, -2, name);
}

}  // namespace

void open_sandbox_libraries(lua_State* L) {
    open_library(L, LUA_GNAME, luaopen_base);
    open_library(L, LUA_COLIBNAME, luaopen_coroutine);
    open_library(L, LUA_TABLIBNAME, luaopen_table);
    open_library(L, LUA_STRLIBNAME, luaopen_string);
    open_library(L, LUA_UTF8LIBNAME, luaopen_utf8);
    open_library(L, LUA_MATHLIBNAME, luaopen_math);

    lua_pushnil(L);
    lua_setglobal(L, "dofile");
    lua_pushnil(L);
    lua_setglobal(L, "loadfile");
    replace_global(L, "load", sandbox_load);
    replace_global(L, "setmetatable", sandbox_setmetatable);
    replace_global(L, "xpcall", sandbox_xpcall);
    lua_pushcfunction(L, sandbox_print);
    lua_setglobal(L, "print");

    lua_getglobal(L, LUA_STRLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    lua_pop(L, 1);

    lua_getglobal(L, LUA_COLIBNAME);
    lua_pushcfunction(L, sandbox_coroutine_create);
    lua_setfield(L, -2, "create");
    lua_pushcfunction(L, sandbox_coroutine_wrap);
    lua_setfield(L, -2, "wrap");
    replace_field(L, "resume", sandbox_coroutine_resume);
    lua_pushcfunction(L, sandbox_coroutine_close);
    lua_setfield(L, -2, "close");
    lua_pop(L, 1);

    open_bounded_library(L);
}

void script_warning(void* ud, const char* message, int to_continue) {
    auto& host = *static_cast<StateHost*>(ud);
    // "@on", "@off" and other one-piece control messages.
    if (host.warn_length == 0 && to_continue == 0 && message[0] == '@') return;
    const std::size_t room = sizeof host.warn_buffer - host.warn_length;
    const std::size_t piece = std::min(std::strlen(message), room);
    std::memcpy(host.warn_buffer + host.warn_length, message, piece);
    host.warn_length += piece;
    if (to_continue != 0) return;
    emit_script_output(host, "warn", host.warn_buffer, host.warn_length);
    host.warn_length = 0;
}

}  // namespace lumavant::effects::lua

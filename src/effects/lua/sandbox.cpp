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

int sandbox_coroutine_create(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    lua_sethook(co, deadline_hook, LUA_MASKCOUNT, kCoroutineHookCount);
    return 1;
}

// The stock wrap, with the hook set on the coroutine it keeps as its closure's upvalue.
int sandbox_coroutine_wrap(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 1, 1);
    if (lua_getupvalue(L, -1, 1) != nullptr) {
        if (lua_State* co = lua_tothread(L, -1)) lua_sethook(co, deadline_hook, LUA_MASKCOUNT, kCoroutineHookCount);
        lua_pop(L, 1);
    }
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
    lua_getfield(L, -1, "wrap");
    lua_pushcclosure(L, sandbox_coroutine_wrap, 1);
    lua_setfield(L, -2, "wrap");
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

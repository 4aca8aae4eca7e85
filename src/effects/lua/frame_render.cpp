/*
 * Runs a script's render function for one slice of LEDs. lua_render_frame points the state's host
 * slots at the caller's output, sets the frame globals and then the parameter globals, calls
 * render, and clears the slots again. The work inside Lua goes through protected_call under a
 * single ScriptRun, so setting globals and rendering share one time limit. Data passes into and
 * out of those calls through plain structs handed over by pointer. collect_parameter_globals
 * prepares the parameter list beforehand.
 */
#include "effects/lua/frame_render.h"

#include <algorithm>

#include "effects/lua/host_functions.h"
#include "effects/lua/script_run.h"

namespace lumavant::effects::lua {

namespace {

// Borrowed view of an array, passed to set_globals_entry through a single pointer.
struct GlobalList {
    const GlobalAssignment* items;
    std::size_t count;
};

void push_assignment(lua_State* L, const GlobalAssignment& assignment) {
    switch (assignment.kind) {
        case GlobalAssignment::Kind::Integer: lua_pushinteger(L, assignment.integer); break;
        case GlobalAssignment::Kind::Float: lua_pushnumber(L, assignment.number); break;
        case GlobalAssignment::Kind::Boolean: lua_pushboolean(L, assignment.boolean ? 1 : 0); break;
    }
}

// Argument: one GlobalAssignment. Goes through the globals table's metamethods, if it has any.
int set_one_global_entry(lua_State* L) {
    const auto* assignment = static_cast<const GlobalAssignment*>(lua_touserdata(L, 1));
    lua_pushglobaltable(L);
    lua_pushlstring(L, assignment->name, assignment->name_length);
    push_assignment(L, *assignment);
    lua_settable(L, -3);
    return 0;
}

// Argument: a GlobalList. A failure to set one global is ignored. Without a metatable on the
// globals table nothing but memory can fail, so the list is set in one go; with one, each global
// gets its own protected call, since a metamethod may raise.
int set_globals_entry(lua_State* L) {
    const auto* list = static_cast<const GlobalList*>(lua_touserdata(L, 1));
    lua_pushglobaltable(L);
    const int globals = lua_gettop(L);
    // Pushes nothing when there is no metatable, so the raw path below starts with a balanced
    // stack.
    if (lua_getmetatable(L, globals) == 0) {
        for (std::size_t i = 0; i < list->count; ++i) {
            lua_pushlstring(L, list->items[i].name, list->items[i].name_length);
            push_assignment(L, list->items[i]);
            lua_rawset(L, globals);
        }
        return 0;
    }
    lua_pop(L, 1);
    for (std::size_t i = 0; i < list->count; ++i) {
        lua_pushcfunction(L, set_one_global_entry);
        lua_pushlightuserdata(L, const_cast<GlobalAssignment*>(&list->items[i]));
        // A failed call leaves its error value on the stack; without the pop, a long list of
        // failures would keep growing it.
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) lua_pop(L, 1);
    }
    return 0;
}

// Carries the outcome out of call_render_entry, which returns no Lua values.
struct RenderCall {
    int render_type = LUA_TNIL;  // set when `render` is not a function
    bool called = false;
};

int call_render_entry(lua_State* L) {
    auto* call = static_cast<RenderCall*>(lua_touserdata(L, 1));
    // The lookup can run an __index metamethod on the globals table, so it belongs inside the
    // protected call too.
    lua_getglobal(L, "render");
    if (!lua_isfunction(L, -1)) {
        call->render_type = lua_type(L, -1);
        return 0;
    }
    // Set before the call, so a render that raises is reported with its own error and not as a
    // missing function.
    call->called = true;
    lua_call(L, 0, 0);
    return 0;
}

}  // namespace

GlobalAssignment GlobalAssignment::of_integer(std::string_view name, lua_Integer value) {
    GlobalAssignment a;
    a.name = name.data();
    a.name_length = name.size();
    a.kind = Kind::Integer;
    a.integer = value;
    return a;
}

GlobalAssignment GlobalAssignment::of_float(std::string_view name, lua_Number value) {
    GlobalAssignment a;
    a.name = name.data();
    a.name_length = name.size();
    a.kind = Kind::Float;
    a.number = value;
    return a;
}

GlobalAssignment GlobalAssignment::of_boolean(std::string_view name, bool value) {
    GlobalAssignment a;
    a.name = name.data();
    a.name_length = name.size();
    a.kind = Kind::Boolean;
    a.boolean = value;
    return a;
}

bool is_reserved_global(std::string_view name) {
    // Parameter globals are set after the frame globals, so a bare id such as "time" would replace
    // the frame's value if it were let through.
    if (name == "render" || name == "parallel") return true;
    return std::find(kHostFunctionNames.begin(), kHostFunctionNames.end(), name) != kHostFunctionNames.end() ||
           std::find(kFrameGlobalNames.begin(), kFrameGlobalNames.end(), name) != kFrameGlobalNames.end();
}

void collect_parameter_globals(const model::ParameterMap& parameters, const ParameterNameMap& names,
                               std::vector<GlobalAssignment>& out, std::vector<const std::string*>* skipped) {
    for (const auto& [id, value] : parameters) {
        const auto named = names.find(id);
        // Must stay a reference to the map's own string: the assignment keeps only a pointer to
        // its characters, which a local copy would leave dangling.
        const std::string& name = named != names.end() ? named->second : id;
        GlobalAssignment assignment;
        // Values of other types are dropped before the reserved-name test, so they never appear in
        // skipped.
        if (const auto* integer = value.as_integer())
            assignment = GlobalAssignment::of_integer(name, static_cast<lua_Integer>(*integer));
        else if (const auto* number = value.as_float())
            assignment = GlobalAssignment::of_float(name, *number);
        else if (const auto* boolean = value.as_boolean())
            assignment = GlobalAssignment::of_boolean(name, *boolean);
        else
            continue;
        if (is_reserved_global(name)) {
            // Stores the address of the key inside parameters, so the map must outlive the skipped
            // list as well.
            if (skipped != nullptr) skipped->push_back(&id);
            continue;
        }
        out.push_back(assignment);
    }
}

util::Status lua_render_frame(LuaState& state, const FrameInputs& inputs, std::span<model::LinRgba> output,
                              std::uint64_t start) {
    // inputs.context must be set; it is dereferenced without a test.
    const RenderContext& context = *inputs.context;
    const std::span<const PlanePoint> positions = context.plane_positions();
    HostSlots& slots = state.host().slots;
    // Set before any script code runs, because the host functions find their output and positions
    // only through these slots.
    slots = HostSlots{output.data(), output.size(), start, positions.empty() ? nullptr : positions.data(),
                      positions.size()};

    const AudioLevels audio = context.audio.value_or(AudioLevels{});
    // led_end is exclusive: a slice of 50 LEDs from 100 gets led_start 100 and led_end 150. The
    // assertion below compares only the number of entries, so a changed name or order must be
    // carried over to kFrameGlobalNames by hand.
    const GlobalAssignment frame_globals[] = {
        GlobalAssignment::of_float("time", context.time),
        GlobalAssignment::of_float("delta", context.delta),
        GlobalAssignment::of_integer("frame", static_cast<lua_Integer>(context.frame)),
        GlobalAssignment::of_integer("led_count", static_cast<lua_Integer>(context.led_count)),
        GlobalAssignment::of_integer("matrix_breite", static_cast<lua_Integer>(context.matrix_breite)),
        GlobalAssignment::of_integer("matrix_hoehe", static_cast<lua_Integer>(context.matrix_hoehe)),
        GlobalAssignment::of_integer("led_start", static_cast<lua_Integer>(start)),
        GlobalAssignment::of_integer("led_end", static_cast<lua_Integer>(start + output.size())),
        GlobalAssignment::of_float("audio_bass", audio.bass),
        GlobalAssignment::of_float("audio_mids", audio.mids),
        GlobalAssignment::of_float("audio_highs", audio.highs),
        GlobalAssignment::of_float("audio_volume", audio.volume),
        GlobalAssignment::of_boolean("audio_beat", audio.beat),
    };
    static_assert(std::size(frame_globals) == kFrameGlobalNames.size());

    util::Status result;
    {
        // The CPU limit counts from this thread's current CPU time, so a limit of 5 ms puts the
        // deadline 5,000,000 ns ahead. The backstop is passed on unchanged, since the pieces of a
        // frame share it.
        const RunDeadline deadline{
            thread_cpu_now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(inputs.limit).count(),
            inputs.backstop_ns};
        ScriptRun run(state, deadline, inputs.limit);
        GlobalList frame_list{frame_globals, std::size(frame_globals)};
        (void)protected_call(state, set_globals_entry, &frame_list);
        GlobalList parameter_list{inputs.parameters.data(), inputs.parameters.size()};
        if (parameter_list.count > 0) (void)protected_call(state, set_globals_entry, &parameter_list);

        RenderCall call;
        result = protected_call(state, call_render_entry, &call);
        // Tested first, so a timeout is reported as such whatever error the call ended with. The
        // next case needs a successful call that never reached render.
        if (run.timed_out())
            result = util::err(timeout_error_text(state.host()));
        else if (result && !call.called)
            result = util::err(std::string("runtime error: global 'render' is not a function (got ") +
                               lua_typename(state.get(), call.render_type) + ")");
    }
    // Drops the pointers to the caller's output and positions, which are borrowed for this call
    // only.
    slots = HostSlots{};
    return result;
}

}  // namespace lumavant::effects::lua

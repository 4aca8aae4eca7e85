#pragma once
// One frame of a script effect on one state: the frame and parameter globals, then the script's
// render function, with the state's output slots pointing at the caller's slice.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <lua.hpp>

#include "effects/lua/lua_state.h"
#include "effects/render_context.h"
#include "model/color.h"
#include "model/parameter_value.h"
#include "util/result.h"

namespace lumavant::effects::lua {

// One global set before a frame. Plain data: it is read inside lua_pcall.
struct GlobalAssignment {
    enum class Kind : std::uint8_t { Integer, Float, Boolean };

    const char* name = nullptr;
    std::size_t name_length = 0;
    Kind kind = Kind::Integer;
    lua_Integer integer = 0;
    lua_Number number = 0.0;
    bool boolean = false;

    static GlobalAssignment of_integer(std::string_view name, lua_Integer value);
    static GlobalAssignment of_float(std::string_view name, lua_Number value);
    static GlobalAssignment of_boolean(std::string_view name, bool value);
};

// The frame globals, in the order they are set.
inline constexpr std::array<std::string_view, 13> kFrameGlobalNames = {
    "time",     "delta",     "frame",       "led_count",   "matrix_breite", "matrix_hoehe", "led_start",
    "led_end",  "audio_bass", "audio_mids", "audio_highs", "audio_volume",  "audio_beat"};

// Parameter id -> Lua global name ("param_" followed by the id).
using ParameterNameMap = std::unordered_map<std::string, std::string>;

// True for the names a parameter global must never overwrite: the host functions, `render`,
// `parallel` and the frame globals.
bool is_reserved_global(std::string_view name);

// The parameter globals of a frame, appended to `out` in map order: the name map's name for an id
// it holds, else the bare id; Integer, Float and Boolean values only. An id whose global name is
// reserved is left out and reported to `skipped` (may be null). The names point into `names` and
// `parameters`, which must outlive `out`'s use.
void collect_parameter_globals(const model::ParameterMap& parameters, const ParameterNameMap& names,
                               std::vector<GlobalAssignment>& out, std::vector<const std::string*>* skipped);

struct FrameInputs {
    const RenderContext* context = nullptr;
    std::span<const GlobalAssignment> parameters;
    // Each piece may use `limit` of its thread's CPU time; all end by the wall-clock backstop
    // (steady clock), which is shared by every piece of the frame.
    std::chrono::milliseconds limit{0};
    std::int64_t backstop_ns = 0;
};

// Renders LEDs start .. start + output.size() - 1 of one frame on `state`. Pixels the script does
// not write keep their values; pixels written before a failure stay written. Errors are
// "runtime error: ..." texts (a timeout, a render that is not a function, an error it raised).
util::Status lua_render_frame(LuaState& state, const FrameInputs& inputs, std::span<model::LinRgba> output,
                              std::uint64_t start);

}  // namespace lumavant::effects::lua

#include "effects/lua/prelude.h"

#include <fmt/format.h>

#include "effects/lua/script_run.h"

namespace lumavant::effects::lua {

// The library functions are captured as upvalues once, so the helpers stay fast and keep
// working when a script replaces a field of math.
const std::string_view kPreludeSource = R"lua(
local math = math
local math_floor, math_min, math_max, math_atan = math.floor, math.min, math.max, math.atan

sin = math.sin
cos = math.cos
tan = math.tan
sqrt = math.sqrt
abs = math.abs
floor = math.floor
ceil = math.ceil
pi = math.pi

function clamp(x, lo, hi) return math_max(lo, math_min(hi, x)) end
function lerp(a, b, t) return a + (b - a) * t end
-- Floored remainder: its sign follows y, unlike math.fmod.
function fmod(x, y) return x - math_floor(x / y) * y end
atan2 = math.atan2 or function(y, x) return math_atan(y, x) end
function pow(x, y) return x ^ y end
function min(a, b) return math_min(a, b) end
function max(a, b) return math_max(a, b) end
function for_each_led(f)
  for i = led_start, led_end - 1 do f(i) end
end
)lua";

namespace detail {

util::Status run_prelude(LuaState& state) {
    util::Status status = run_chunk(state, kPreludeSource, "prelude");
    if (!status) return util::err(fmt::format("Lua-Initialisierung: {}", status.error()));
    return {};
}

}  // namespace detail

util::Status load_lua_prelude(LuaState& state) {
    ScriptRun run(state, state.limits().top_level);
    return detail::run_prelude(state);
}

}  // namespace lumavant::effects::lua

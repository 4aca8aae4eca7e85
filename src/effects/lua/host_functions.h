#pragma once
// The six host functions a script colours LEDs with: set_led_hsv, set_led_rgb, set_led_rgba,
// set_led_cct, pos_x and pos_y.
//
// Their first argument is a global LED index: a non-negative whole number (an integer, a float
// above -1 and below 2^64 truncated toward zero, or a string that converts to one). The writers
// change only the pixel of that index when it falls inside the state's output slots; any other
// index, and any index outside a render call, is silently ignored. A missing or unconvertible
// argument raises a Lua error.
#include <array>
#include <string_view>

#include <lua.hpp>

namespace lumavant::effects::lua {

inline constexpr std::array<std::string_view, 6> kHostFunctionNames = {
    "set_led_hsv", "set_led_rgb", "set_led_rgba", "set_led_cct", "pos_x", "pos_y"};

// Sets the six globals, in the order above. Raises on failure: call it under lua_pcall.
void register_host_functions(lua_State* L);

}  // namespace lumavant::effects::lua

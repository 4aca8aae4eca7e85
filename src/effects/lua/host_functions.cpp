/*
 * Provides the global functions with which a script sets LED colours and reads LED positions. Each
 * one validates its arguments, then uses the HostSlots of the running state, which must be filled
 * in before the script runs. Indices count LEDs of the whole frame; write_pixel maps them to the
 * current slice.
 */
#include "effects/lua/host_functions.h"

#include <cmath>
#include <cstdint>

#include "effects/hsv.h"
#include "effects/lua/lua_state.h"

namespace lumavant::effects::lua {

namespace {

constexpr double kTwoTo64 = 18446744073709551616.0;

// Whole numbers take the integer path. Others are truncated, so 2.7 gives 2 and -0.5 gives 0,
// while -1 raises. Floats from 2^63 up to below 2^64 do not fit lua_Integer but are still
// accepted.
std::uint64_t check_led_index(lua_State* L) {
    int is_number = 0;
    const lua_Integer integer = lua_tointegerx(L, 1, &is_number);
    if (is_number != 0) {
        if (integer < 0) luaL_argerror(L, 1, "LED index must be a non-negative whole number");
        return static_cast<std::uint64_t>(integer);
    }
    const lua_Number number = lua_tonumberx(L, 1, &is_number);
    if (is_number == 0) luaL_typeerror(L, 1, "number");
    // Written as a negated range test so that NaN fails it too; converting NaN or an out-of-range
    // value to an integer would be undefined.
    if (!(number > -1.0 && number < kTwoTo64))
        luaL_argerror(L, 1, "LED index must be a non-negative whole number");
    return static_cast<std::uint64_t>(number);  // truncates toward zero
}

float check_float(lua_State* L, int argument) { return static_cast<float>(luaL_checknumber(L, argument)); }

void write_pixel(lua_State* L, std::uint64_t index, const model::LinRgba& pixel) {
    const HostSlots& slots = host_of(L).slots;
    // Writes outside the slice are silently ignored. With start 100 and count 50, index 120 goes
    // to output[20], while 99 and 150 do nothing. The first test keeps the unsigned subtraction
    // from wrapping.
    if (index >= slots.start && index - slots.start < slots.count) slots.output[index - slots.start] = pixel;
}

int set_led_hsv(lua_State* L) {
    const std::uint64_t index = check_led_index(L);
    const float h = check_float(L, 2);
    const float s = check_float(L, 3);
    const float v = check_float(L, 4);
    write_pixel(L, index, hsv_to_rgb(h, s, v));
    return 0;
}

int set_led_rgb(lua_State* L) {
    const std::uint64_t index = check_led_index(L);
    const float r = check_float(L, 2);
    const float g = check_float(L, 3);
    const float b = check_float(L, 4);
    // The last two fields are the ones set_led_cct fills with brightness and temperature; here
    // brightness is 0.
    write_pixel(L, index, model::LinRgba{r, g, b, 1.0f, 0.0f, 0.5f});
    return 0;
}

int set_led_rgba(lua_State* L) {
    const std::uint64_t index = check_led_index(L);
    const float r = check_float(L, 2);
    const float g = check_float(L, 3);
    const float b = check_float(L, 4);
    const float a = check_float(L, 5);
    write_pixel(L, index, model::LinRgba{r, g, b, a, 0.0f, 0.5f});
    return 0;
}

int set_led_cct(lua_State* L) {
    const std::uint64_t index = check_led_index(L);
    const float brightness = check_float(L, 2);
    const float temperature = check_float(L, 3);
    write_pixel(L, index, model::LinRgba{0.0f, 0.0f, 0.0f, 1.0f, brightness, temperature});
    return 0;
}

// Component 0 or 1 of the LED's plane position; `fallback` when there is none.
int push_position(lua_State* L, int component, double fallback) {
    const std::uint64_t index = check_led_index(L);
    // Positions are indexed by the frame-wide LED number, not relative to the slice.
    const HostSlots& slots = host_of(L).slots;
    if (slots.positions != nullptr && index < slots.position_count)
        lua_pushnumber(L, static_cast<lua_Number>(slots.positions[index][component]));
    else
        lua_pushnumber(L, fallback);
    return 1;
}

int pos_x(lua_State* L) { return push_position(L, 0, 0.0); }
int pos_y(lua_State* L) { return push_position(L, 1, 0.5); }

// Paired with kHostFunctionNames by position. The assertion checks only the count, so both lists
// must be kept in the same order.
constexpr lua_CFunction kHostFunctions[] = {set_led_hsv, set_led_rgb, set_led_rgba, set_led_cct, pos_x, pos_y};
static_assert(std::size(kHostFunctions) == kHostFunctionNames.size());

}  // namespace

void register_host_functions(lua_State* L) {
    for (std::size_t i = 0; i < kHostFunctionNames.size(); ++i) {
        lua_pushcfunction(L, kHostFunctions[i]);
        // lua_setglobal takes a C string, so each name must be null-terminated.
        lua_setglobal(L, kHostFunctionNames[i].data());
    }
}

}  // namespace lumavant::effects::lua

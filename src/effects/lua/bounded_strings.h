#pragma once
// string.find, string.match, string.gmatch and string.gsub run the stock pattern matcher with a
// deadline check every few thousand matcher steps; string.find's plain search is linear; and
// string.rep answers an empty result at once, however many copies are asked for. Results and
// error texts are the stock library's.
#include <lua.hpp>

namespace lumavant::effects::lua {

// Replaces those functions in the string library, which must be open. Raises on failure.
void open_bounded_strings(lua_State* L);

}  // namespace lumavant::effects::lua

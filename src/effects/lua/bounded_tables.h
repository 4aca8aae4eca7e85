#pragma once
// table.move, table.insert, table.remove, table.concat and table.sort with a deadline check every
// few thousand steps. A table's length can come from a __len metamethod and its elements from C
// functions set as __index/__newindex, so their loops can run for any count without entering Lua
// code. Results, pivot choices and error texts are the stock library's.
#include <lua.hpp>

namespace lumavant::effects::lua {

// Replaces those functions in the table library, which must be open. Raises on failure.
void open_bounded_tables(lua_State* L);

}  // namespace lumavant::effects::lua

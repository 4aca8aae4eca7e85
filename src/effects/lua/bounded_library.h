#pragma once
// Library functions whose C loops a script can make run for any length of time, replaced by
// versions that check the run's deadline as they go. No hook reaches into C code, so without
// this a short pattern such as (".-.-.-b") on a few hundred characters, or a table.move over
// 10^15 indices, would hold its thread far past any deadline.
//
// Replaced, with the stock behaviour, results and error texts: string.find, string.match,
// string.gmatch and string.gsub (the pattern matcher, and a linear plain find), string.rep (an
// empty result answers at once, however many copies), and table.move, table.insert,
// table.remove, table.concat and table.sort (whose counts can come from a __len metamethod).
// The string functions are in bounded_strings.h, the table functions in bounded_tables.h.
//
// The other stock C loops are bounded by their input or by the memory cap: string.format takes
// widths and precisions of two digits at most, string.pack/packsize/unpack walk their format
// text and grow results through the capped allocator, the utf8 functions walk their string, and
// table.unpack and string.byte are limited by the stack.
#include <lua.hpp>

namespace lumavant::effects::lua {

// Installs the replacements into the string and table libraries, which must be open.
// Raises on failure: call it under lua_pcall.
void open_bounded_library(lua_State* L);

}  // namespace lumavant::effects::lua

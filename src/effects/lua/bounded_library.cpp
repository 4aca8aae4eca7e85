/*
 * Installs both sets of replacements in one call, first the strings, then the tables.
 */
#include "effects/lua/bounded_library.h"

#include "effects/lua/bounded_strings.h"
#include "effects/lua/bounded_tables.h"

namespace lumavant::effects::lua {

void open_bounded_library(lua_State* L) {
    open_bounded_strings(L);
    open_bounded_tables(L);
}

}  // namespace lumavant::effects::lua

// The Lua scripting guide, written in lua_guide.md and embedded at build time with CR LF line
// ends. Every fact in it is a fact of the script host: the globals a frame sets
// (effects/lua/frame_render), the six host functions (effects/lua/host_functions), the prelude's
// helpers (effects/lua/prelude), the parameter header read by run_lua_script and the parallel
// rendering of effects/lua/lua_effect. Change them together. Every ```lua block must stay a
// script that validates and renders.
#include "mcp/lua_guide.h"

#include "mcp/lua_guide.inc"

namespace lumavant::mcp {

std::string_view lua_script_guide() { return {kLuaGuideText, sizeof(kLuaGuideText) - 1}; }

}  // namespace lumavant::mcp

#pragma once
// The guide that get_script_guide answers: how to write Lua effect scripts for the studio's
// script host (effects/lua). Markdown with CR LF line ends; a constant of the program, kept in
// lua_guide.md (any line ends there) and embedded by the build. The web UI's scripts view copies
// the same file, with the same line ends, to the clipboard (ui/src/lib/llm-guide.ts).
#include <string_view>

namespace lumavant::mcp {

std::string_view lua_script_guide();

}  // namespace lumavant::mcp

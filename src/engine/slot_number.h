#pragma once
// The process-wide number of live effect slots, starting at 1: every start of a live slot (from the
// user interface, the MCP server or a cue) takes one number, whatever its prefix, so slot ids never
// repeat within a run. Thread-safe: one atomic fetch-and-add.
#include <cstdint>
#include <string>
#include <string_view>

namespace lumavant::engine {

std::uint64_t next_slot_number();
// prefix + number: "slot-3", "lua-4", "cue-5".
std::string slot_id(std::string_view prefix, std::uint64_t number);

}  // namespace lumavant::engine

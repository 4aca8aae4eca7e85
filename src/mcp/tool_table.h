#pragma once
// The seam between the MCP session handler and the tool catalogue. The handler knows tools only
// through this table: it lists the Tool objects for tools/list and hands a call to its route for
// tools/call. The catalogue (tool_router) builds a fresh table on every request; the input schemas
// inside it are built once per request type and shared.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "state/app_state.h"
#include "engine/event_sink.h"
#include "json/value.h"

namespace lumavant::mcp {

// What a tool body reaches: the event channel to the user interface and the shared state.
struct ToolContext {
    std::shared_ptr<engine::EventSink> events;
    std::shared_ptr<state::SharedAppState> state;
};

// An MCP Tool object: exactly "name", "description" and "inputSchema" on the wire.
struct Tool {
    std::string name;
    std::string description;
    std::shared_ptr<const json::Value> input_schema;
};

// A JSON-RPC error answered for a call (-32602 or -32603 from the tools, no data member).
struct ToolError {
    int code = 0;
    std::string message;
};

// A call's answer: the CallToolResult object as it goes on the wire ({"content":[…],"isError":…}),
// or an error.
using ToolOutcome = std::variant<json::Value, ToolError>;

// One call as the handler hands it on: the tool name and the arguments object when the call had one.
struct ToolCall {
    const ToolContext& context;
    std::string_view name;
    const json::Value* arguments;  // null when the call carried no arguments
};

struct ToolRoute {
    Tool tool;
    std::function<ToolOutcome(const ToolCall&)> call;
};

// Tool name to route, names compared byte for byte; iteration order means nothing.
using ToolTable = std::unordered_map<std::string, ToolRoute>;

// The catalogue: a new table with every tool's route.
ToolTable tool_router();

// Whether a call of the named tool runs a script (such calls go to the script workers).
bool tool_runs_script(std::string_view name);

// A copy of the named tool's Tool object, or nothing.
std::optional<Tool> find_tool_route(std::string_view name);

}  // namespace lumavant::mcp

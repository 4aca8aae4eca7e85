#pragma once
// McpHandler: the server side of one MCP session. It answers initialize with the server's name,
// version, capabilities (tools only) and a short guide for the assistant, lists the tool table for
// tools/list, runs a tool's route for tools/call, and gives the standard answers of a server without
// prompts, resources, logging or tasks to everything else.
//
//   McpHandler handler(context);                   // the catalogue: tool_router
//   McpHandler handler(context, [] { return table; });   // a table of the caller's (tests)
//   RpcOutcome answer = handler.handle_request("tools/list", params);
//
// Requests of one session may arrive on several threads at once; the handler keeps no state between
// them apart from the peer information of the last initialize.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.h"
#include "mcp/tool_table.h"

namespace lumavant::mcp {

inline constexpr std::string_view kProtocolVersion = "2025-03-26";
inline constexpr std::string_view kServerName = "lumavant-studio";
inline constexpr std::string_view kServerVersion = "0.1.0";
// What a session keeps of its client's initialize, at most (see peer_info).
inline constexpr std::size_t kPeerInfoBytes = 4096;

// JSON-RPC error codes.
namespace rpc_code {
inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr int internal_error = -32603;
}  // namespace rpc_code

// A JSON-RPC error as answered: code and message, never a data member.
struct RpcError {
    int code = 0;
    std::string message;
    bool operator==(const RpcError&) const = default;
};

// A request's answer: the result value, or an error.
using RpcOutcome = std::variant<json::Value, RpcError>;

using ToolTableFactory = std::function<ToolTable()>;

// The guide sent with every initialize answer (618 bytes of UTF-8).
const std::string& server_instructions();

// The protocol version answered to a client that asks for `requested`: "2024-11-05" is kept for the
// clients of that revision, anything else gets "2025-03-26".
std::string_view negotiated_protocol_version(std::string_view requested);

class McpHandler {
public:
    explicit McpHandler(ToolContext context, ToolTableFactory tables = tool_router);

    // One request; `params` is null when the request had none.
    RpcOutcome handle_request(std::string_view method, const json::Value& params);

    // The client's initialize parameters (name, version, capabilities), once it has sent them; of
    // parameters longer than kPeerInfoBytes as JSON, only the protocol version and client info
    // (when each is at most half of it).
    std::optional<json::Value> peer_info() const;

private:
    RpcOutcome initialize(const json::Value& params);
    RpcOutcome list_tools() const;
    RpcOutcome call_tool(const json::Value& params) const;

    ToolContext context_;
    ToolTableFactory tables_;
    mutable std::mutex peer_mutex_;
    std::optional<std::string> peer_;  // as compact JSON
};

}  // namespace lumavant::mcp

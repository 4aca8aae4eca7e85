/*
 * Answers the JSON-RPC methods of one MCP peer, turning a method name and its params into a result
 * or an RpcError. handle_request is the entry and picks the method; tools/list and tools/call each
 * get a fresh table from the factory, so neither relies on a table kept from an earlier request.
 * The only state changed after construction is the text kept from initialize, which a mutex
 * guards. Nothing here requires initialize to come before the other methods.
 */
#include "mcp/handler.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "json/record.h"
#include "json/writer.h"

namespace lumavant::mcp {

namespace {

RpcError error(int code, std::string message) { return RpcError{code, std::move(message)}; }

json::Value tool_object(const Tool& tool) {
    json::Value object = json::Value::object({{"name", tool.name}, {"description", tool.description}});
    // A tool without a schema still gets an empty object, so the field is present in every
    // listing.
    object.set("inputSchema", tool.input_schema ? *tool.input_schema : json::Value::object());
    return object;
}

}  // namespace

const std::string& server_instructions() {
    static const std::string text =
        "LumavantStudio MCP Server \u2014 Control LED lighting effects in real-time.\n"
        "\n"
        "Workflow:\n"
        "1. list_effects \u2192 see available effects\n"
        "2. start_effect \u2192 start one (returns slot_id)\n"
        "3. get_effect_parameters \u2192 see adjustable parameters\n"
        "4. set_parameter \u2192 tweak parameters in real-time\n"
        "5. stop_effect \u2192 stop when done\n"
        "\n"
        "Effect IDs are German: regenbogen=rainbow, feuer=fire, volltonfarbe=solid, plasma=plasma, welle=wave, "
        "atmen=breathing, komet=comet, funken=sparks, polizei=police.\n"
        "\n"
        "Parameter values use tagged JSON: {\"Float\": 2.5}, {\"Color\": {\"r\": 1.0, \"g\": 0.0, \"b\": 0.0, "
        "\"a\": 1.0}}, {\"Boolean\": true}, {\"Enum\": \"Sinus\"}";
    return text;
}

// A version other than the older one, including the empty text used when the client named none, is
// answered with kProtocolVersion. The result never points into `requested`, so it can outlive the
// request's params.
std::string_view negotiated_protocol_version(std::string_view requested) {
    if (requested == "2024-11-05") return "2024-11-05";
    return kProtocolVersion;
}

// An empty factory is replaced by tool_router, so tables_ can be called without a check.
McpHandler::McpHandler(ToolContext context, ToolTableFactory tables)
    : context_(std::move(context)), tables_(tables ? std::move(tables) : ToolTableFactory(tool_router)) {}

std::optional<json::Value> McpHandler::peer_info() const {
    std::optional<std::string> kept;
    {
        // The lock covers only the copy; parsing happens outside it, so a long text does not hold
        // up an initialize on another thread.
        std::lock_guard lock(peer_mutex_);
        kept = peer_;
    }
    if (!kept) return std::nullopt;
    auto value = json::parse_value(*kept);
    if (!value) return std::nullopt;
    return std::move(*value);
}

RpcOutcome McpHandler::handle_request(std::string_view method, const json::Value& params) {
    if (method == "initialize") return initialize(params);
    if (method == "tools/list") return list_tools();
    if (method == "tools/call") return call_tool(params);
    if (method == "ping") return json::Value::object();
    // initialize announces tools only. A client that asks for prompts, resources or completions
    // anyway gets an empty list instead of an error.
    if (method == "prompts/list") return json::Value::object({{"prompts", json::Value::array()}});
    if (method == "resources/list") return json::Value::object({{"resources", json::Value::array()}});
    if (method == "resources/templates/list")
        return json::Value::object({{"resourceTemplates", json::Value::array()}});
    if (method == "completion/complete")
        return json::Value::object({{"completion", json::Value::object({{"values", json::Value::array()}})}});
    return error(rpc_code::method_not_found, std::string(method));
}

RpcOutcome McpHandler::initialize(const json::Value& params) {
    // Kept as text, bounded: what a session holds of its client is what the text weighs.
    std::string kept = json::to_compact(params);
    if (kept.size() > kPeerInfoBytes) {
        json::Value reduced = json::Value::object();
        for (const char* field : {"protocolVersion", "clientInfo"}) {
            const json::Value& value = params[field];
            // A field over half the limit is dropped whole, not cut, so the kept text remains
            // valid JSON that peer_info can parse.
            if (!value.is_null() && json::to_compact(value).size() <= kPeerInfoBytes / 2) reduced.set(field, value);
        }
        kept = json::to_compact(reduced);
    }
    {
        std::lock_guard lock(peer_mutex_);
        // A repeated initialize replaces what the earlier one left.
        peer_ = std::move(kept);
    }
    const std::string* requested = params["protocolVersion"].get_string();
    std::string_view version = negotiated_protocol_version(requested ? std::string_view(*requested) : "");
    return json::Value::object({
        {"protocolVersion", version},
        {"capabilities", json::Value::object({{"tools", json::Value::object()}})},
        {"serverInfo", json::Value::object({{"name", kServerName}, {"version", kServerVersion}})},
        {"instructions", server_instructions()},
    });
}

RpcOutcome McpHandler::list_tools() const {
    ToolTable table = tables_();
    std::vector<const Tool*> tools;
    tools.reserve(table.size());
    // The pointers refer to entries of `table`, which must stay unchanged until the list is built.
    // Sorting by name gives clients a stable order, whatever order the table iterates in.
    for (const auto& [name, route] : table) tools.push_back(&route.tool);
    std::sort(tools.begin(), tools.end(), [](const Tool* a, const Tool* b) { return a->name < b->name; });
    json::Array list;
    list.reserve(tools.size());
    for (const Tool* tool : tools) list.push_back(tool_object(*tool));
    return json::Value::object({{"tools", json::Value(std::move(list))}});
}

RpcOutcome McpHandler::call_tool(const json::Value& params) const {
    const std::string* name = params["name"].get_string();
    if (!name) return error(rpc_code::invalid_params, "tools/call needs a tool name");
    const json::Value& arguments = params["arguments"];
    if (!arguments.is_null() && !arguments.is_object())
        return error(rpc_code::invalid_params, "tools/call arguments must be an object");
    bool task_requested = !params["task"].is_null();
    if (task_requested) {
        ToolTable table = tables_();
        // Only a known tool gets this refusal; an unknown name falls through to "tool not found"
        // below, with or without a task.
        if (table.contains(*name))
            return error(rpc_code::invalid_params, "Tool does not support task-based invocation");
    }
    ToolTable table = tables_();
    auto route = table.find(*name);
    if (route == table.end() || !route->second.call) return error(rpc_code::invalid_params, "tool not found");
    // An absent or null `arguments` becomes a null pointer; otherwise the pointer leads into
    // `params`, which outlives the call.
    ToolCall call{context_, *name, arguments.is_null() ? nullptr : &arguments};
    ToolOutcome outcome = route->second.call(call);
    // A tool's failure becomes an RPC error with the tool's own code and message.
    if (auto* failure = std::get_if<ToolError>(&outcome)) return error(failure->code, failure->message);
    return std::move(std::get<json::Value>(outcome));
}

}  // namespace lumavant::mcp

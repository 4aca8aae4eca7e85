/*
 * Drives McpHandler directly through handle_request, with no HTTP in between, and checks the
 * answer or error each method gives. Each outcome is a variant of a JSON value and an RpcError;
 * result_of and error_of unpack it and fail the test when the other kind came back. Handlers are
 * built anew per test, because initialize leaves the peer's details in them. The tests up to the
 * last one run on the small tool table of the test support, so names and answers are known
 * exactly, while the last one lists the default catalogue.
 */
#include <gtest/gtest.h>

#include "mcp/handler.h"
#include "mcp/mcp_test_support.h"

namespace lumavant::mcp {
namespace {

using testing::parse_json;

// The small table is made without a gate here, so even its "slow" tool answers at once.
McpHandler make_handler() { return McpHandler(ToolContext{}, testing::small_tables()); }

// On an error the test is marked failed with the error's message, and a null value is returned so
// that the caller can go on. The checks are EXPECT and not ASSERT because ASSERT can only be used
// in functions returning void.
json::Value result_of(const RpcOutcome& outcome) {
    const json::Value* value = std::get_if<json::Value>(&outcome);
    EXPECT_TRUE(value) << (std::holds_alternative<RpcError>(outcome) ? std::get<RpcError>(outcome).message : "");
    return value ? *value : json::Value();
}

RpcError error_of(const RpcOutcome& outcome) {
    const RpcError* error = std::get_if<RpcError>(&outcome);
    EXPECT_TRUE(error);
    return error ? *error : RpcError{};
}

TEST(McpHandler, InitializeAnswersTheServerAndKeepsThePeer) {
    McpHandler handler = make_handler();
    // Nothing is known of the peer until an initialize has been handled.
    EXPECT_FALSE(handler.peer_info());
    json::Value params = parse_json(
        R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"probe","version":"1"}})");
    json::Value result = result_of(handler.handle_request("initialize", params));
    EXPECT_EQ(json::to_compact(result["serverInfo"]), R"({"name":"lumavant-studio","version":"0.1.0"})");
    EXPECT_EQ(json::to_compact(result["capabilities"]), R"({"tools":{}})");
    // The client asked for 2025-06-18 and is offered 2025-03-26 instead; the older 2024-11-05
    // further down is answered as asked.
    EXPECT_EQ(result["protocolVersion"], json::Value("2025-03-26"));
    EXPECT_EQ(result.size(), 4u);  // no title, website or icons
    const std::string& guide = result["instructions"].as_string();
    // The size counts bytes, not characters: the dash and each arrow take three bytes in UTF-8.
    // Any edit of the instructions has to change this number too.
    EXPECT_EQ(guide.size(), 618u);
    EXPECT_EQ(guide, server_instructions());
    EXPECT_TRUE(guide.starts_with("LumavantStudio MCP Server \xE2\x80\x94 Control LED lighting effects in real-time.\n\n"));
    EXPECT_NE(guide.find("1. list_effects \xE2\x86\x92 see available effects\n"), std::string::npos);
    EXPECT_TRUE(guide.ends_with(R"({"Boolean": true}, {"Enum": "Sinus"})"));
    EXPECT_EQ(std::count(guide.begin(), guide.end(), '\n'), 11);
    // An ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(handler.peer_info());
    EXPECT_EQ(*handler.peer_info(), params);

    json::Value older = parse_json(R"({"protocolVersion":"2024-11-05","clientInfo":{"name":"old"}})");
    EXPECT_EQ(result_of(handler.handle_request("initialize", older))["protocolVersion"], json::Value("2024-11-05"));
    // A second initialize overwrites the first one's details and does not merge with them: the
    // capabilities sent before are gone.
    EXPECT_EQ(*handler.peer_info(), older);  // replaced
}

// What a session keeps of its client is bounded: of a fat initialize, the protocol version and
// the client info, when each is small.
TEST(McpHandler, KeepsOfAFatInitializeOnlyWhatIsSmall) {
    const std::string pad(5000, 'x');
    struct Case {
        const char* what;
        std::string params;
        std::string kept;
    };
    // A pad of 5000 bytes puts a member over the bound. The last case hits it exactly: the frame
    // {"a":""} is 8 bytes, so kPeerInfoBytes - 8 letters make a text of kPeerInfoBytes, which is
    // kept whole, even with a member that is neither the version nor the client info.
    const Case cases[] = {
        {"fat capabilities", R"({"protocolVersion":"2025-03-26","capabilities":{"x":")" + pad +
                                 R"("},"clientInfo":{"name":"probe","version":"1"}})",
         R"({"clientInfo":{"name":"probe","version":"1"},"protocolVersion":"2025-03-26"})"},
        {"fat client info", R"({"protocolVersion":"2025-03-26","clientInfo":{"name":")" + pad + R"("}})",
         R"({"protocolVersion":"2025-03-26"})"},
        {"just at the bound", R"({"a":")" + std::string(kPeerInfoBytes - 8, 'y') + R"("})",
         R"({"a":")" + std::string(kPeerInfoBytes - 8, 'y') + R"("})"},
    };
    for (const Case& c : cases) {
        McpHandler handler = make_handler();
        // Called for its check alone: a fat initialize must still be answered with a result, only
        // less of it is kept.
        result_of(handler.handle_request("initialize", parse_json(c.params)));
        ASSERT_TRUE(handler.peer_info()) << c.what;
        EXPECT_EQ(json::to_compact(*handler.peer_info()), c.kept) << c.what;
    }
}

TEST(McpHandler, ListsTheToolsInByteOrderOfTheirNames) {
    McpHandler handler = make_handler();
    json::Value result = result_of(handler.handle_request("tools/list", json::Value()));
    EXPECT_EQ(result.size(), 1u);  // no cursor
    std::vector<std::string> names;
    for (const json::Value& tool : result["tools"].as_array()) {
        names.push_back(tool["name"].as_string());
        // The three members are the name, the description and the input schema checked here; a
        // further one would fail the count.
        EXPECT_EQ(tool.size(), 3u);
        EXPECT_TRUE(tool["description"].is_string());
        EXPECT_EQ(json::to_compact(tool["inputSchema"]), R"({"type":"object"})");
    }
    // small_table puts in "list_effects" first and "add_device" after "add_fixture", so this order
    // comes from sorting and not from insertion.
    EXPECT_EQ(names, (std::vector<std::string>{"add_device", "add_fixture", "fail", "list_effects", "slow"}));
}

TEST(McpHandler, CallsRunTheRouteOrAnswerTheHandlersErrors) {
    McpHandler handler = make_handler();
    json::Value answered =
        result_of(handler.handle_request("tools/call", parse_json(R"({"name":"list_effects","arguments":{"a":1}})")));
    // The tool writes back the arguments it was given, which shows that they reach the route
    // unchanged. A call without arguments reaches it too, and answers "none".
    EXPECT_EQ(answered["content"][0]["text"], json::Value(R"({"a":1})"));
    EXPECT_EQ(result_of(handler.handle_request("tools/call", parse_json(R"({"name":"list_effects"})")))["content"][0]["text"],
              json::Value("none"));

    struct Case {
        const char* params;
        RpcError expected;
    };
    // Names are matched with their case, so "List_Effects" is unknown. The name is looked up
    // before the task is judged: "nothing" with a task is "tool not found", while the known
    // "list_effects" is refused for its task, even an empty one. The error of "fail" comes out
    // with the code and message the tool gave.
    const Case cases[] = {
        {R"({"name":"List_Effects"})", {-32602, "tool not found"}},
        {R"({"name":"nothing","task":{"ttl":1000}})", {-32602, "tool not found"}},
        {R"({"name":"list_effects","task":{}})", {-32602, "Tool does not support task-based invocation"}},
        {R"({"name":"fail","arguments":{}})", {-32602, "bad argument"}},
        {R"({"arguments":{}})", {-32602, "tools/call needs a tool name"}},
        {R"({"name":"list_effects","arguments":[1]})", {-32602, "tools/call arguments must be an object"}},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(handler.handle_request("tools/call", parse_json(c.params))), c.expected) << c.params;
}

TEST(McpHandler, AnswersTheMethodsOfAServerWithoutPromptsOrResources) {
    McpHandler handler = make_handler();
    // These methods are answered with empty lists, not with errors, and need no params: each is
    // called with a null value.
    const std::pair<const char*, const char*> empty[] = {
        {"ping", "{}"},
        {"prompts/list", R"({"prompts":[]})"},
        {"resources/list", R"({"resources":[]})"},
        {"resources/templates/list", R"({"resourceTemplates":[]})"},
        {"completion/complete", R"({"completion":{"values":[]}})"},
    };
    for (const auto& [method, expected] : empty)
        EXPECT_EQ(json::to_compact(result_of(handler.handle_request(method, json::Value()))), expected) << method;
    // Unknown methods get -32601 with the method's own name as the message. "Ping" is among them
    // because method names are matched with their case too.
    for (const char* method : {"prompts/get", "logging/setLevel", "resources/read", "resources/subscribe",
                               "resources/unsubscribe", "tasks/get", "tasks/list", "tasks/result", "tasks/cancel",
                               "Ping", "nonsense"}) {
        EXPECT_EQ(error_of(handler.handle_request(method, parse_json(R"({"name":"x"})"))),
                  (RpcError{-32601, method}));
    }
}

}  // namespace
}  // namespace lumavant::mcp

namespace lumavant::mcp {
namespace {

// Built without a table factory, the handler falls back on its default catalogue. Adding or
// removing a tool there changes the count expected here.
TEST(McpHandler, ListsTheWholeCatalogueSorted) {
    McpHandler handler{ToolContext{}};
    auto outcome = handler.handle_request("tools/list", json::Value());
    ASSERT_TRUE(std::holds_alternative<json::Value>(outcome));
    // A reference into outcome, which therefore has to stay a named variable for as long as tools
    // is used.
    const json::Array& tools = std::get<json::Value>(outcome)["tools"].as_array();
    EXPECT_EQ(tools.size(), 36u);
    // Starts at 1 so that i - 1 stays in range. The strict comparison also rules out two tools of
    // the same name.
    for (std::size_t i = 1; i < tools.size(); ++i)
        EXPECT_LT(tools[i - 1]["name"].as_string(), tools[i]["name"].as_string());
    auto call = handler.handle_request("tools/call", testing::parse_json(R"({"name":"list_effects","task":{}})"));
    ASSERT_TRUE(std::holds_alternative<RpcError>(call));
    EXPECT_EQ(std::get<RpcError>(call).message, "Tool does not support task-based invocation");
}

}  // namespace
}  // namespace lumavant::mcp

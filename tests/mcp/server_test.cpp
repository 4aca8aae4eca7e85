/*
 * Starts MCP servers on the loopback and talks to them over HTTP as a client would. The main test
 * walks one server through a session's life, from initialize over a notification to a tool call,
 * and then through its refusals: foreign hosts and origins, unknown paths, a missing password, a
 * body too large. The settings object is shared between test and server, which is how a change
 * reaches the running server. The other tests cover a disabled server, a port already taken and
 * many slow senders.
 */
#include <utility>  // before Asio

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "http/client.h"
#include "http/io_pool.h"
#include "http/slow_senders.h"
#include "logging/capture.h"
#include "mcp/mcp_test_support.h"
#include "mcp/server.h"
#include "util/crypto.h"

namespace lumavant::mcp {
namespace {

using logging::Level;

// Asks for 2024-11-05, so that finding this version in the answer shows that the request was read.
constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

std::shared_ptr<state::SharedAppState> state_with(state::McpConfig config) {
    state::AppState record;
    record.mcp_config = state::share_mcp_config(std::move(config));
    return state::new_app_state(std::move(record));
}

// Builds a request that passes the guards: Host names the loopback with the server's port, and
// Accept takes both JSON and an event stream. Tests of a refusal change one of these parts.
http::Request post(std::string path, std::string body, std::uint16_t port) {
    http::Request request;
    request.method = "POST";
    // Runs from right to left: the string is moved into path, then copied from there into target.
    request.target = request.path = std::move(path);
    request.headers.add("Host", "127.0.0.1:" + std::to_string(port));
    request.headers.add("Content-Type", "application/json");
    request.headers.add("Accept", "application/json, text/event-stream");
    request.body = std::move(body);
    return request;
}

TEST(McpServer, DisabledSettingsStartNothing) {
    http::IoPool io(1, "mcp-test-io");
    logging::ScopedCapture capture;
    // A default McpConfig is disabled, so no server is made and a null pointer comes back.
    EXPECT_EQ(run_mcp_server(io.context(), nullptr, state_with(state::McpConfig{})), nullptr);
    auto records = capture.records();
    // An ASSERT, because the record is indexed below; it also shows that nothing else was logged.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "MCP server disabled via settings, not starting");
    EXPECT_EQ(records[0].level, Level::Info);
    EXPECT_EQ(records[0].target, "lumavant_studio_lib::mcp");
}

TEST(McpServer, ServesTheTransportBehindTheGuardsOnTheLoopback) {
    // Declared before the server and so destroyed after it: the server runs on this pool's
    // context.
    http::IoPool io(2, "mcp-test-io");
    logging::ScopedCapture capture;
    // Port 0 lets the system choose a free port, so tests can run side by side; the real one is
    // read back with port().
    auto settings = state::share_mcp_config(state::McpConfig{true, 0, ""});
    // Every call of the factory makes a handler of its own, so no peer details are shared through
    // it.
    auto started = start_mcp_server(io.context(), settings, [] {
        return std::make_shared<McpHandler>(ToolContext{}, testing::small_tables());
    });
    ASSERT_TRUE(started) << started.error();
    std::uint16_t port = (*started)->port();
    EXPECT_TRUE(capture.contains(Level::Info, "MCP server started on http://127.0.0.1:" + std::to_string(port) +
                                                  "/mcp (auth: none)"));

    auto opened = http::fetch("127.0.0.1", port, post("/mcp", kInitialize, port));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->status, 200);
    EXPECT_EQ(opened->headers.get("Content-Type"), "text/event-stream");
    // The stream opens with a retry hint of 3000 milliseconds, and the answer follows as a message
    // event.
    EXPECT_TRUE(opened->body.starts_with("retry: 3000\n\nevent: message\ndata: ")) << opened->body;
    EXPECT_NE(opened->body.find(R"("protocolVersion":"2024-11-05")"), std::string::npos);
    EXPECT_FALSE(opened->headers.has("Access-Control-Allow-Origin"));
    auto session = opened->headers.get("Mcp-Session-Id");
    ASSERT_TRUE(session);
    std::string id(*session);

    // A path below /mcp reaches the same transport. The message has no id, so it is a
    // notification, and is accepted with 202 instead of being answered.
    http::Request note = post("/mcp/below", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", port);
    note.headers.add("Mcp-Session-Id", id);
    auto accepted = http::fetch("127.0.0.1", port, note);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 202);

    http::Request call = post("/mcp", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_effects"}})", port);
    call.headers.add("Mcp-Session-Id", id);
    auto answered = http::fetch("127.0.0.1", port, call);
    ASSERT_TRUE(answered);
    EXPECT_NE(answered->body.find(R"("text":"none")"), std::string::npos) << answered->body;

    http::Request evil = post("/mcp", kInitialize, port);
    // Uses set, not add, to replace the Host header that post() has already put in.
    evil.headers.set("Host", "evil.example");
    auto refused = http::fetch("127.0.0.1", port, evil);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->body, "Forbidden: invalid Host header");
    EXPECT_FALSE(refused->headers.has("Content-Type"));

    http::Request foreign = post("/mcp", kInitialize, port);
    foreign.headers.add("Origin", "http://evil.example");
    auto cross = http::fetch("127.0.0.1", port, foreign);
    ASSERT_TRUE(cross);
    EXPECT_EQ(cross->status, 403);
    EXPECT_EQ(cross->body, "Forbidden: invalid Origin header");

    auto off = http::fetch("127.0.0.1", port, post("/", "{}", port));
    ASSERT_TRUE(off);
    // With no password set, a path outside /mcp is simply not found. The same request is answered
    // with 401 once there is one, so the password is checked before the path.
    EXPECT_EQ(off->status, 404);

    // A password set while the server runs applies to the next request.
    state::McpConfig locked = settings->copy();
    // Only the salted hash goes into the settings; the client sends the password itself as its
    // bearer token.
    locked.password_hash = *util::make_salted_hash("pw", state::kPasswordSaltBytes);
    settings->replace(locked);
    auto missing = http::fetch("127.0.0.1", port, post("/", "{}", port));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 401);
    EXPECT_EQ(missing->headers.get("WWW-Authenticate"), "Bearer realm=\"Lumavant MCP\"");
    http::Request with_token = post("/mcp", kInitialize, port);
    // The scheme is matched without regard to case and the spaces around the token are ignored, so
    // this counts as the password "pw".
    with_token.headers.add("Authorization", "bearer  pw ");
    auto passed = http::fetch("127.0.0.1", port, with_token);
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->status, 200);

    // One byte over 1 MiB, 1048577 in all. The request carries no token although a password is
    // set, and still gets 413 and not 401: the size is judged first.
    std::string big(1024 * 1024 + 1, ' ');
    auto too_big = http::fetch("127.0.0.1", port, post("/mcp", big, port));
    ASSERT_TRUE(too_big);
    EXPECT_EQ(too_big->status, 413);
}

TEST(McpServer, APortInUseIsLoggedAndNothingRuns) {
    http::IoPool io(1, "mcp-test-io");
    auto settings = state::share_mcp_config(state::McpConfig{true, 0, ""});
    // The factory may return null here because no request is ever sent. first stays in scope to
    // keep the port taken while the second server tries it.
    auto first = start_mcp_server(io.context(), settings, [] { return nullptr; });
    ASSERT_TRUE(first);
    std::uint16_t taken = (*first)->port();
    // Capturing starts after the first server is up, so only the second one's messages are
    // searched.
    logging::ScopedCapture capture;
    auto second = start_mcp_server(io.context(), state::share_mcp_config(state::McpConfig{true, taken, ""}), [] { return nullptr; });
    EXPECT_FALSE(second);
    auto errors = capture.find(Level::Error, "MCP server failed to bind port " + std::to_string(taken) + ": ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find("Address already in use"), std::string::npos) << errors[0].message;
}

TEST(McpServer, SlowBodiesDoNotLockOutANewClient) {
    http::IoPool io(2, "mcp-test-io");
    auto settings = state::share_mcp_config(state::McpConfig{true, 0, ""});
    auto started = start_mcp_server(io.context(), settings, [] {
        return std::make_shared<McpHandler>(ToolContext{}, testing::small_tables());
    });
    ASSERT_TRUE(started) << started.error();
    std::uint16_t port = (*started)->port();
    // The senders stay in scope to the end of the test, so the new client opens its session beside
    // all 300 of them and has three seconds to get its answer.
    http::testing::SlowSenders senders(port, 300, "POST /mcp");
    auto opened = http::fetch("127.0.0.1", port, post("/mcp", kInitialize, port), std::chrono::seconds(3));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->status, 200);
    (*started)->stop();
    // The pool goes last, after the server that works on it has been stopped.
    io.stop();
}

}  // namespace
}  // namespace lumavant::mcp

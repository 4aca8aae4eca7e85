#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "effects/lua/script_host.h"
#include "mcp/mcp_test_support.h"
#include "mcp/transport.h"

namespace lumavant::mcp {
namespace {

using testing::parse_json;

constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

constexpr const char* kListTools = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";

// An open stream that records what is sent on it.
class RecordingStream : public http::EventStream {
public:
    void send_event(std::string_view event, std::string_view data, std::string_view id) override {
        std::lock_guard lock(mutex);
        sent.push_back(http::format_sse_event(event, data, id));
    }
    void send_comment(std::string_view text) override {
        std::lock_guard lock(mutex);
        sent.push_back(": " + std::string(text) + "\n\n");
    }
    void send_retry(std::chrono::milliseconds delay) override {
        std::lock_guard lock(mutex);
        sent.push_back(http::format_sse_retry(delay));
    }
    void close() override { end(); }
    bool is_open() const override { return open; }
    void on_close(std::function<void()> callback) override {
        std::lock_guard lock(mutex);
        callbacks.push_back(std::move(callback));
    }
    // The peer goes away.
    void end() {
        std::vector<std::function<void()>> pending;
        {
            std::lock_guard lock(mutex);
            if (!open) return;
            open = false;
            pending.swap(callbacks);
        }
        for (auto& callback : pending) callback();
    }
    std::vector<std::string> frames() {
        std::lock_guard lock(mutex);
        return sent;
    }

    std::mutex mutex;
    std::vector<std::string> sent;
    std::vector<std::function<void()>> callbacks;
    std::atomic<bool> open{true};
};

struct Harness {
    explicit Harness(TransportOptions options = {}, std::shared_ptr<testing::Gate> gate = nullptr)
        : transport([gate] { return std::make_shared<McpHandler>(ToolContext{}, testing::small_tables(gate)); },
                    options) {}

    http::Response send(std::string method, std::string body = "", std::optional<std::string> session = std::nullopt,
                        std::string content_type = "application/json",
                        std::string accept = "application/json, text/event-stream") {
        http::Request request;
        request.method = std::move(method);
        request.target = request.path = "/";
        if (!content_type.empty()) request.headers.add("Content-Type", content_type);
        if (!accept.empty()) request.headers.add("Accept", accept);
        if (session) request.headers.add("Mcp-Session-Id", *session);
        request.body = std::move(body);
        http::Response response = transport.handle(request);
        if (response.deferred) response = await(std::move(response));
        return response;
    }
    static http::Response await(http::Response deferred) {
        std::promise<http::Response> answer;
        auto future = answer.get_future();
        auto promise = std::make_shared<std::promise<http::Response>>(std::move(answer));
        deferred.deferred([promise](http::Response r) { promise->set_value(std::move(r)); });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }
    // Posts `body` and hands back the answer once it is there (a call may be held on the pool).
    std::future<http::Response> start(std::string body, const std::string& session) {
        http::Request request;
        request.method = "POST";
        request.target = request.path = "/";
        request.headers.add("Content-Type", "application/json");
        request.headers.add("Accept", "text/event-stream");
        request.headers.add("Mcp-Session-Id", session);
        request.body = std::move(body);
        auto promise = std::make_shared<std::promise<http::Response>>();
        auto future = promise->get_future();
        http::Response response = transport.handle(request);
        if (response.deferred) {
            response.deferred([promise](http::Response r) { promise->set_value(std::move(r)); });
        } else {
            promise->set_value(std::move(response));
        }
        return future;
    }
    // A POST from the peer `address`; without `session`, it opens one (an initialize).
    http::Response post_from(const std::string& address, std::string body,
                             std::optional<std::string> session = std::nullopt) {
        http::Request request;
        request.method = "POST";
        request.target = request.path = "/";
        request.remote_address = address;
        request.headers.add("Content-Type", "application/json");
        request.headers.add("Accept", "application/json, text/event-stream");
        if (session) request.headers.add("Mcp-Session-Id", *session);
        request.body = std::move(body);
        http::Response response = transport.handle(request);
        if (response.deferred) response = await(std::move(response));
        return response;
    }
    std::string open_from(const std::string& address) {
        http::Response response = post_from(address, kInitialize);
        EXPECT_EQ(response.status, 200);
        auto id = response.headers.get("Mcp-Session-Id");
        return id ? std::string(*id) : "";
    }
    int ping(const std::string& session) {
        return send("POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", session).status;
    }
    std::string open_session() {
        http::Response response = send("POST", kInitialize);
        EXPECT_EQ(response.status, 200);
        auto id = response.headers.get("Mcp-Session-Id");
        EXPECT_TRUE(id);
        return id ? std::string(*id) : "";
    }

    StreamableHttpTransport transport;
};

// The JSON answers of an event-stream body.
std::vector<json::Value> answers_of(const http::Response& response) {
    std::vector<json::Value> answers;
    std::string_view body = response.body;
    std::size_t at = 0;
    while ((at = body.find("data: ", at)) != std::string_view::npos) {
        std::size_t end = body.find('\n', at);
        answers.push_back(parse_json(body.substr(at + 6, end - at - 6)));
        at = end;
    }
    return answers;
}

TEST(McpTransport, InitializeOpensASessionAnsweredAsAnEventStream) {
    Harness h;
    http::Response response = h.send("POST", kInitialize);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers.get("Content-Type"), "text/event-stream");
    auto id = response.headers.get("Mcp-Session-Id");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 32u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string_view::npos);
    EXPECT_TRUE(response.body.starts_with("retry: 3000\n\nevent: message\ndata: {")) << response.body;
    EXPECT_TRUE(response.body.ends_with("}\n\n"));
    EXPECT_EQ(response.body.find("\nid:"), std::string::npos);
    auto answers = answers_of(response);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["id"], json::Value(1));
    EXPECT_EQ(answers[0]["jsonrpc"], json::Value("2.0"));
    EXPECT_EQ(answers[0]["result"]["serverInfo"]["name"], json::Value("lumavant-studio"));
    EXPECT_EQ(h.transport.session_count(), 1u);
    EXPECT_NE(h.open_session(), std::string(*id));  // every initialize without an id: a new session
}

TEST(McpTransport, AnswersEveryRequestOfABatchAndAcceptsNotifications) {
    Harness h;
    std::string session = h.open_session();
    http::Response note = h.send("POST", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session);
    EXPECT_EQ(note.status, 202);
    EXPECT_TRUE(note.body.empty());
    EXPECT_EQ(h.send("POST", R"({"jsonrpc":"2.0","id":"x","result":{}})", session).status, 202);

    http::Response batch = h.send(
        "POST",
        R"([{"jsonrpc":"2.0","id":"a","method":"ping"},{"jsonrpc":"2.0","method":"notifications/cancelled"},)"
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"list_effects","arguments":{"k":2}}},)"
        R"({"jsonrpc":"2.0","id":8,"method":"prompts/get","params":{"name":"p"}}])",
        session);
    EXPECT_EQ(batch.status, 200);
    EXPECT_FALSE(batch.headers.has("Mcp-Session-Id"));
    auto answers = answers_of(batch);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(json::to_compact(answers[0]), R"({"id":"a","jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(answers[1]["result"]["content"][0]["text"], json::Value(R"({"k":2})"));
    EXPECT_EQ(json::to_compact(answers[2]), R"({"error":{"code":-32601,"message":"prompts/get"},"id":8,"jsonrpc":"2.0"})");
}

TEST(McpTransport, RefusesWithTheStatusOfTheProtocol) {
    Harness h;
    std::string session = h.open_session();
    struct Case {
        const char* what;
        http::Response response;
        int status;
        int code;
    };
    const Case cases[] = {
        {"text body", h.send("POST", kInitialize, std::nullopt, "text/plain"), 415, -32000},
        {"no content type", h.send("POST", kInitialize, std::nullopt, ""), 415, -32000},
        {"json only", h.send("POST", kInitialize, std::nullopt, "application/json", "application/json"), 406, -32000},
        {"no accept", h.send("POST", kInitialize, std::nullopt, "application/json", ""), 406, -32000},
        {"bad json", h.send("POST", "{\"jsonrpc\":", session), 400, -32700},
        {"not rpc", h.send("POST", R"({"id":1,"method":"ping"})", session), 400, -32600},
        {"empty batch", h.send("POST", "[]", session), 400, -32600},
        {"batched initialize",
         h.send("POST", std::string("[") + kInitialize + R"(,{"jsonrpc":"2.0","id":2,"method":"ping"}])"), 400,
         -32600},
        {"no session", h.send("POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})"), 400, -32000},
        {"unknown session", h.send("POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "ab"), 404, -32000},
        {"stream without session", h.send("GET", "", std::nullopt, "", "text/event-stream"), 400, -32000},
        {"stream not accepted", h.send("GET", "", session, "", "application/json"), 406, -32000},
        {"delete unknown", h.send("DELETE", "", "cafe"), 404, -32000},
        {"put", h.send("PUT", "", session), 405, -32000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.response.status, c.status) << c.what;
        auto body = parse_json(c.response.body);
        EXPECT_EQ(body["error"]["code"], json::Value(c.code)) << c.what << ": " << c.response.body;
        EXPECT_TRUE(body["id"].is_null()) << c.what;
    }
    EXPECT_EQ(h.transport.session_count(), 1u);
}

TEST(McpTransport, DeleteEndsTheSessionAndItsStream) {
    Harness h;
    std::string session = h.open_session();
    http::Response standing = h.send("GET", "", session, "", "text/event-stream");
    ASSERT_TRUE(standing.event_stream);
    auto stream = std::make_shared<RecordingStream>();
    standing.event_stream(stream);
    EXPECT_EQ(stream->frames(), std::vector<std::string>{"retry: 3000\n\n"});

    EXPECT_EQ(h.send("DELETE", "", session).status, 200);
    EXPECT_FALSE(stream->is_open());
    EXPECT_EQ(h.send("POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", session).status, 404);
    EXPECT_EQ(h.send("DELETE", "", session).status, 404);
    EXPECT_EQ(h.transport.session_count(), 0u);
}

TEST(McpTransport, OneStandingStreamPerSessionWithKeepAlives) {
    TransportOptions options;
    options.sweep_interval = std::chrono::hours(1);  // the test sweeps itself
    Harness h(options);
    std::string session = h.open_session();
    http::Response first = h.send("GET", "", session, "", "text/event-stream");
    ASSERT_TRUE(first.event_stream);
    EXPECT_EQ(h.send("GET", "", session, "", "text/event-stream").status, 409);
    auto stream = std::make_shared<RecordingStream>();
    first.event_stream(stream);
    EXPECT_EQ(h.send("GET", "", session, "", "text/event-stream").status, 409);

    auto now = StreamableHttpTransport::Clock::now();
    h.transport.sweep(now + std::chrono::seconds(14));
    EXPECT_EQ(stream->frames().size(), 1u);
    h.transport.sweep(now + std::chrono::seconds(16));
    h.transport.sweep(now + std::chrono::seconds(17));
    h.transport.sweep(now + std::chrono::seconds(400));  // an open stream keeps the session
    EXPECT_EQ(stream->frames(), (std::vector<std::string>{"retry: 3000\n\n", ": keep-alive\n\n", ": keep-alive\n\n"}));
    EXPECT_EQ(h.transport.session_count(), 1u);

    stream->end();
    http::Response again = h.send("GET", "", session, "", "text/event-stream");
    EXPECT_TRUE(again.event_stream);
}

// Attaches a recording stream to the session's standing stream.
std::shared_ptr<RecordingStream> open_stream(Harness& h, const std::string& session) {
    http::Response standing = h.send("GET", "", session, "", "text/event-stream");
    EXPECT_TRUE(standing.event_stream);
    auto stream = std::make_shared<RecordingStream>();
    if (standing.event_stream) standing.event_stream(stream);
    return stream;
}

TEST(McpTransport, DropsIdleSessionsAndLimitsTheirNumber) {
    TransportOptions options;
    options.sweep_interval = std::chrono::hours(1);
    options.max_sessions = 2;
    Harness h(options);
    std::string first = h.open_session();
    std::string second = h.open_session();
    EXPECT_EQ(h.send("POST", kListTools, first).status, 200);
    EXPECT_EQ(h.send("POST", kListTools, second).status, 200);

    // Served: they are parked after a minute idle, their places free; a parked one comes back when
    // it speaks, and is forgotten once parked for the served silence.
    auto now = StreamableHttpTransport::Clock::now();
    h.transport.sweep(now + std::chrono::seconds(59));
    EXPECT_EQ(h.transport.session_count(), 2u);
    h.transport.sweep(now + std::chrono::seconds(61));
    EXPECT_EQ(h.transport.session_count(), 0u);
    EXPECT_EQ(h.send("POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", first).status, 200);
    EXPECT_EQ(h.transport.session_count(), 1u);
    h.transport.sweep(now + std::chrono::seconds(700));
    EXPECT_EQ(h.send("POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", second).status, 404);
    EXPECT_EQ(h.send("POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", first).status, 200);
    EXPECT_EQ(h.send("POST", kInitialize).status, 200);
}

constexpr const char* kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// Waits until `count` calls of "slow" are held at the gate.
void await_held(testing::Gate& gate, int count) {
    for (int i = 0; i < 2500 && gate.waiting < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(gate.waiting, count);
}

constexpr const char* kSlowCall = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})";

// The session table through the transport: sessions that are served (a listing or a call) against
// crowds that only initialize, notify or ping, from one address or another; served crowds of one
// address beside a client of another; a table full of served sessions in work; the silence after
// which a served one gives way.
TEST(McpTransport, ServedSessionsKeepTheirPlacesAgainstCrowdsOfUnservedOnes) {
    const auto status_of = [](Harness& h, const std::string& session, const char* body) {
        return h.post_from("127.0.0.1", body, session).status;
    };
    struct Case {
        const char* what;
        std::size_t served, unserved;
        std::chrono::milliseconds silence;
        std::function<void(Harness&, testing::Gate&)> story;
    };
    const Case cases[] = {
        {"a crowd of initialize and initialized takes no served session's place", 2, 4, std::chrono::hours(1),
         [&](Harness& h, testing::Gate&) {
             std::string honest = h.open_from("127.0.0.1");
             EXPECT_EQ(status_of(h, honest, kListTools), 200);
             for (int i = 0; i < 50; ++i) EXPECT_EQ(status_of(h, h.open_from("127.0.0.1"), kInitialized), 202);
             EXPECT_EQ(status_of(h, honest, kListTools), 200);
         }},
        {"bare initializes take no place of a session that has said initialized", 2, 4, std::chrono::hours(1),
         [&](Harness& h, testing::Gate&) {
             std::string bare = h.open_from("127.0.0.1"), honest = h.open_from("127.0.0.1");
             auto stream = open_stream(h, bare);  // a stream alone does not keep a place
             EXPECT_EQ(status_of(h, honest, kInitialized), 202);
             for (int i = 0; i < 50; ++i) h.open_from("127.0.0.1");
             EXPECT_FALSE(stream->is_open());
             EXPECT_EQ(status_of(h, bare, kListTools), 404);
             EXPECT_EQ(status_of(h, honest, kListTools), 200);
         }},
        {"a crowd of one address turns over its own unserved sessions, not another's", 2, 4,
         std::chrono::hours(1),
         [&](Harness& h, testing::Gate&) {
             std::string honest = h.open_from("10.0.0.2");
             std::vector<std::string> crowd;
             for (int i = 0; i < 50; ++i) crowd.push_back(h.open_from("10.0.0.3"));
             EXPECT_EQ(h.post_from("10.0.0.2", kListTools, honest).status, 200);
             EXPECT_EQ(status_of(h, crowd.front(), kListTools), 404);
             EXPECT_EQ(status_of(h, crowd.back(), kListTools), 200);
         }},
        {"every loopback address is one client: a crowd cycling over them turns over its own unserved ones first",
         2, 4, std::chrono::hours(1),
         [&](Harness& h, testing::Gate&) {
             std::string honest = h.open_from("127.0.0.1");
             EXPECT_EQ(status_of(h, honest, kInitialized), 202);
             for (int i = 0; i < 50; ++i) h.open_from("127.0.0." + std::to_string(2 + i));
             for (const char* other : {"::1", "::ffff:127.9.9.9"}) h.open_from(other);
             EXPECT_EQ(status_of(h, honest, kListTools), 200);
         }},
        {"a served crowd over many loopback addresses takes places only of idle ones; those come back when they "
         "speak again, and a newcomer always finds a place",
         4, 8, std::chrono::hours(1),
         [&](Harness& h, testing::Gate&) {
             std::string before = h.open_from("127.0.0.1");
             EXPECT_EQ(status_of(h, before, kListTools), 200);
             std::vector<std::string> crowd;
             auto crowd_comes = [&] {
                 for (int i = 0; i < 50; ++i) {
                     std::string from = "127.0." + std::to_string(i / 200) + "." + std::to_string(2 + i % 200);
                     crowd.push_back(h.open_from(from));
                     EXPECT_EQ(h.post_from(from, kListTools, crowd.back()).status, 200);
                 }
             };
             crowd_comes();
             std::string honest = h.open_from("127.0.0.1");
             EXPECT_EQ(status_of(h, honest, kListTools), 200);
             crowd_comes();
             for (const std::string& kept : {before, honest, crowd[0], crowd[60]})
                 EXPECT_EQ(status_of(h, kept, kListTools), 200);
             EXPECT_EQ(h.transport.session_count(), 4u);
             // A DELETE of a parked session ends it for good.
             EXPECT_EQ(h.send("DELETE", "", crowd[1]).status, 200);
             EXPECT_EQ(status_of(h, crowd[1], kListTools), 404);
         }},
        {"full of served ones all in work: a newcomer's first request is refused with the busy text and no "
         "one is dropped",
         2, 4, std::chrono::hours(1),
         [&](Harness& h, testing::Gate& gate) {
             std::string a = h.open_from("127.0.0.1"), b = h.open_from("127.0.0.1");
             auto first = h.start(kSlowCall, a);
             auto second = h.start(kSlowCall, b);  // waits for the one worker: in work too
             await_held(gate, 1);
             std::string newcomer = h.open_from("127.0.0.1");
             http::Response refused = h.post_from("127.0.0.1", kListTools, newcomer);
             EXPECT_EQ(refused.status, 503);
             EXPECT_EQ(parse_json(refused.body)["error"]["message"],
                       json::Value("Service Unavailable: too many MCP sessions"));
             for (const std::string& kept : {a, b}) EXPECT_EQ(status_of(h, kept, kListTools), 200);
             EXPECT_EQ(status_of(h, newcomer, kInitialized), 202);  // still held, unserved
             gate.open();
             for (auto* call : {&first, &second})
                 ASSERT_EQ(call->wait_for(std::chrono::seconds(10)), std::future_status::ready);
         }},
        {"the served one posted least recently gives way first, and comes back", 2, 4, std::chrono::hours(1),
         [&](Harness& h, testing::Gate&) {
             std::string a = h.open_from("127.0.0.1"), b = h.open_from("127.0.0.1");
             EXPECT_EQ(status_of(h, a, kListTools), 200);
             EXPECT_EQ(status_of(h, b, kListTools), 200);
             EXPECT_EQ(status_of(h, a, kInitialized), 202);  // a speaks again: b is the least recent
             std::string newcomer = h.open_from("127.0.0.1");
             EXPECT_EQ(status_of(h, newcomer, kListTools), 200);
             EXPECT_EQ(status_of(h, a, kInitialized), 202);  // a is still held: a notification finds it
             EXPECT_EQ(status_of(h, b, kListTools), 200);     // b comes back, in newcomer's place
             EXPECT_EQ(status_of(h, newcomer, kListTools), 200);
         }},
        {"a served one with a call in work or a stream held never gives way", 2, 4, std::chrono::hours(1),
         [&](Harness& h, testing::Gate& gate) {
             std::string a = h.open_from("127.0.0.1"), b = h.open_from("127.0.0.1");
             auto call = h.start(kSlowCall, a);
             await_held(gate, 1);
             EXPECT_EQ(status_of(h, b, kListTools), 200);
             auto stream = open_stream(h, b);
             std::string c = h.open_from("127.0.0.1");
             EXPECT_EQ(status_of(h, c, kListTools), 503);
             EXPECT_TRUE(stream->is_open());
             stream->end();
             EXPECT_EQ(status_of(h, c, kListTools), 200);  // b, idle now, gave way
             gate.open();
             ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
             EXPECT_EQ(answers_of(call.get())[0]["result"]["content"][0]["text"], json::Value("slow done"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto gate = std::make_shared<testing::Gate>();
        TransportOptions options;
        options.sweep_interval = std::chrono::hours(1);
        options.max_sessions = c.served;
        options.max_unused_sessions = c.unserved;
        options.served_silence = c.silence;
        options.initialized_within = std::chrono::milliseconds(0);  // the stories take milliseconds
        options.call_threads = 1;
        options.runs_script = [](std::string_view name) { return name == "slow"; };
        Harness h(options, gate);
        c.story(h, *gate);
        gate->open();
    }
}

// Streams hold connection places of the server: beyond their number an unserved session's stream
// gives way, the one held longest, with its session; a table of served streams refuses.
TEST(McpTransport, StreamsBeyondTheirPlacesTakeThoseOfUnservedSessionsOrAreRefused) {
    TransportOptions options;
    options.sweep_interval = std::chrono::hours(1);
    options.max_streams = 2;
    Harness h(options);
    std::string served = h.open_session(), older = h.open_session(), newer = h.open_session();
    EXPECT_EQ(h.send("POST", kListTools, served).status, 200);
    auto served_stream = open_stream(h, served);
    auto older_stream = open_stream(h, older);
    auto newer_stream = open_stream(h, newer);  // the unserved one held longest gives way
    EXPECT_FALSE(older_stream->is_open());
    EXPECT_EQ(h.ping(older), 404);
    EXPECT_TRUE(served_stream->is_open());
    EXPECT_TRUE(newer_stream->is_open());

    EXPECT_EQ(h.send("POST", kListTools, newer).status, 200);  // now both streams are of served ones
    std::string another = h.open_session();
    http::Response refused = h.send("GET", "", another, "", "text/event-stream");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(parse_json(refused.body)["error"]["message"], json::Value("Service Unavailable: too many MCP sessions"));
    EXPECT_EQ(h.ping(another), 200);  // refused a stream, not dropped
    newer_stream->end();  // a stream that ends frees its place
    EXPECT_TRUE(open_stream(h, another)->is_open());
    EXPECT_TRUE(served_stream->is_open());
}

TEST(McpTransport, OneSessionsSlowCallsLeaveTheOtherWorkersToOtherSessions) {
    auto gate = std::make_shared<testing::Gate>();
    TransportOptions options;
    options.call_threads = 2;
    options.max_calls_per_session = 3;
    Harness h(options, gate);
    std::string crowd = h.open_session();
    std::vector<std::future<http::Response>> held;
    for (int i = 0; i < 3; ++i) held.push_back(h.start(kSlowCall, crowd));
    await_held(*gate, 1);  // one runs, two wait for it: the session's share

    http::Response over = h.send("POST", kSlowCall, crowd);
    EXPECT_EQ(json::to_compact(answers_of(over)[0]["error"]), R"({"code":-32603,"message":"MCP server busy"})");
    // Another session finds the second worker free.
    std::string other = h.open_session();
    auto answer = h.start(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_effects"}})", other);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answers_of(answer.get())[0]["result"]["content"][0]["text"], json::Value("none"));
    EXPECT_EQ(gate->waiting, 1);

    gate->open();
    for (auto& call : held) {
        ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(answers_of(call.get())[0]["result"]["content"][0]["text"], json::Value("slow done"));
    }
}

// A session's calls once every connection waiting for them has gone: the waiting one never runs,
// the running script stops at its next hook; while its stream stays open they go on.
TEST(McpTransport, TheCallsOfASessionWhoseConnectionsHaveAllGoneAreDroppedAndStopped) {
    std::atomic<int> spun{0};
    TransportOptions options;
    options.call_threads = 1;
    StreamableHttpTransport transport(
        [&spun] {
            return std::make_shared<McpHandler>(ToolContext{}, [&spun] {
                ToolTable table = testing::small_table();
                table.emplace("validate_lua_script", testing::route("validate_lua_script", "Spins", [&spun](const ToolCall&) -> ToolOutcome {
                                  ++spun;
                                  effects::lua::ScriptLimits limits;
                                  limits.top_level = std::chrono::seconds(60);
                                  auto status = effects::lua::validate_script("while true do end", limits);
                                  return testing::text_result(status ? "valid" : "stopped");
                              }));
                return table;
            });
        },
        options);
    auto post = [&](const std::string& body, const std::optional<std::string>& session) {
        http::Request request;
        request.method = "POST";
        request.target = request.path = "/";
        request.headers.add("Content-Type", "application/json");
        request.headers.add("Accept", "text/event-stream");
        if (session) request.headers.add("Mcp-Session-Id", *session);
        request.body = body;
        return transport.handle(request);
    };
    http::Response opened = post(kInitialize, std::nullopt);
    std::string session(*opened.headers.get("Mcp-Session-Id"));
    constexpr const char* kSpin =
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"validate_lua_script"}})";
    struct Call {
        http::Response response;
        std::shared_ptr<std::promise<http::Response>> answer = std::make_shared<std::promise<http::Response>>();
        std::future<http::Response> future = answer->get_future();
    };
    auto start = [&] {
        Call call{post(kSpin, session)};
        call.response.deferred([promise = call.answer](http::Response r) { promise->set_value(std::move(r)); });
        return call;
    };
    auto stream = std::make_shared<RecordingStream>();
    {
        http::Request get;
        get.method = "GET";
        get.target = get.path = "/";
        get.headers.add("Accept", "text/event-stream");
        get.headers.add("Mcp-Session-Id", session);
        http::Response standing = transport.handle(get);
        standing.event_stream(stream);
    }
    Call running = start();
    for (int i = 0; i < 2500 && spun == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Call waiting = start();
    running.response.on_abandoned();
    waiting.response.on_abandoned();
    // The stream is still there: nothing is dropped.
    EXPECT_EQ(waiting.future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    stream->end();
    ASSERT_EQ(waiting.future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answers_of(waiting.future.get())[0]["error"]["message"], json::Value("MCP server busy"));
    ASSERT_EQ(running.future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answers_of(running.future.get())[0]["result"]["content"][0]["text"], json::Value("stopped"));
    EXPECT_EQ(spun, 1);
    // The session itself stays: its client may come back.
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":8,"method":"ping"})", session).status, 200);
}

TEST(McpTransport, ACallThatRunsNoScriptNeverWaitsForTheScriptWorkers) {
    auto gate = std::make_shared<testing::Gate>();
    TransportOptions options;
    options.call_threads = 1;
    options.call_queue = 1;
    options.runs_script = [](std::string_view name) { return name == "slow"; };
    Harness h(options, gate);
    std::string crowd = h.open_session(), other = h.open_session();
    auto running = h.start(kSlowCall, crowd);
    await_held(*gate, 1);
    auto waiting = h.start(kSlowCall, other);  // the one queue place of the script workers
    // The same session, and one whose script call waits, are answered at once.
    for (const std::string& session : {crowd, other}) {
        auto answer = h.start(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_effects"}})", session);
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(answers_of(answer.get())[0]["result"]["content"][0]["text"], json::Value("none"));
    }
    gate->open();
    for (auto* call : {&running, &waiting}) ASSERT_EQ(call->wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// How long an idle session lasts: 2 s here unused after its initialize, 300 s once it has
// posted; a served one is parked after 60 s and comes back when it speaks.
TEST(McpTransport, ASessionUnusedAfterItsInitializeExpiresEarly) {
    TransportOptions options;
    options.sweep_interval = std::chrono::hours(1);
    options.unused_session_idle = std::chrono::seconds(2);
    Harness h(options);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> use;
        int lasts;  // seconds
    };
    const Case cases[] = {
        {"initialize only", [](const std::string&) {}, 2},
        {"initialized notification", [&](const std::string& s) { EXPECT_EQ(h.send("POST", kInitialized, s).status, 202); },
         300},
        {"ping", [&](const std::string& s) { EXPECT_EQ(h.ping(s), 200); }, 300},
        {"tools/list", [&](const std::string& s) { EXPECT_EQ(h.send("POST", kListTools, s).status, 200); }, 60},
        {"stream opened and ended", [&](const std::string& s) { open_stream(h, s)->end(); }, 2},
    };
    std::vector<std::string> sessions;
    for (const Case& c : cases) {
        sessions.push_back(h.open_session());
        c.use(sessions.back());
    }
    auto now = StreamableHttpTransport::Clock::now();
    for (int after : {1, 3, 59, 61, 299, 301}) {
        h.transport.sweep(now + std::chrono::seconds(after));
        std::size_t left = 0;
        for (const Case& c : cases) left += c.lasts > after ? 1 : 0;
        EXPECT_EQ(h.transport.session_count(), left) << "after " << after << " s";
    }
    for (std::size_t i = 0; i < sessions.size(); ++i)
        EXPECT_EQ(h.ping(sessions[i]), cases[i].lasts == 60 ? 200 : 404) << cases[i].what;
}

TEST(McpTransport, CallsRunOnTheirOwnPoolAndABusyPoolSaysSo) {
    auto gate = std::make_shared<testing::Gate>();
    TransportOptions options;
    options.call_threads = 1;
    options.call_queue = 1;
    options.max_requests_per_session = 3;
    Harness h(options, gate);
    std::string session = h.open_session();
    constexpr const char* kSlow = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})";
    constexpr const char* kCall = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_effects"}})";

    auto request = [&](const char* body) {
        http::Request r;
        r.method = "POST";
        r.target = r.path = "/";
        r.headers.add("Content-Type", "application/json");
        r.headers.add("Accept", "text/event-stream");
        r.headers.add("Mcp-Session-Id", session);
        r.body = body;
        return r;
    };
    http::Request slow_request = request(kSlow);
    http::Response running = h.transport.handle(slow_request);
    ASSERT_TRUE(running.deferred);
    std::promise<http::Response> running_answer;
    running.deferred([&](http::Response r) { running_answer.set_value(std::move(r)); });
    for (int i = 0; i < 500 && gate->waiting == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(gate->waiting, 1);  // the worker holds the slow call

    http::Request queued_request = request(kCall);
    http::Response queued = h.transport.handle(queued_request);  // takes the one queue place
    std::promise<http::Response> queued_answer;
    queued.deferred([&](http::Response r) { queued_answer.set_value(std::move(r)); });

    http::Response busy = h.send("POST", kCall, session);
    auto busy_answers = answers_of(busy);
    ASSERT_EQ(busy_answers.size(), 1u);
    EXPECT_EQ(json::to_compact(busy_answers[0]["error"]), R"({"code":-32603,"message":"MCP server busy"})");
    // Requests without calls are answered at once, on the calling thread.
    EXPECT_EQ(answers_of(h.send("POST", R"({"jsonrpc":"2.0","id":3,"method":"ping"})", session)).size(), 1u);
    // Two in work and a batch of two more: beyond the session's limit.
    auto over = answers_of(h.send(
        "POST", R"([{"jsonrpc":"2.0","id":4,"method":"ping"},{"jsonrpc":"2.0","id":5,"method":"ping"}])", session));
    ASSERT_EQ(over.size(), 2u);
    EXPECT_EQ(over[1]["error"]["message"], json::Value("MCP server busy"));

    gate->open();
    auto done = running_answer.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answers_of(done.get())[0]["result"]["content"][0]["text"], json::Value("slow done"));
    auto later = queued_answer.get_future();
    ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answers_of(later.get())[0]["result"]["content"][0]["text"], json::Value("none"));
}

}  // namespace
}  // namespace lumavant::mcp

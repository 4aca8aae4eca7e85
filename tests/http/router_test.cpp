/*
 * Tests how a request finds its handler and what order queued outgoing messages are written in.
 * The router tests register handlers, pass a hand-built Request straight to Router::handle, with
 * no socket between, and tell from the body which handler ran. A few tests pin down header lookup,
 * percent-decoding and event text. The queue tests push text, binary and close messages into a
 * SendQueue, then drain it and compare the sequence, its byte count and what happens at the limit.
 * Each test builds its own router or queue, so nothing carries over between tests.
 */
#include "http/router.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/message.h"
#include "http/send_queue.h"

namespace lumavant::http {
namespace {

// Path and target get the same text, so these requests carry no query, and headers start out
// empty. Tests that need a header add it afterwards.
Request make(std::string method, std::string path) {
    Request request;
    request.method = std::move(method);
    request.path = path;
    request.target = path;
    return request;
}

// The body names the route that answered, which is how a test tells two 200 answers apart.
Response named(std::string name) { return text_response(200, std::move(name)); }

TEST(Router, PicksTheFirstMatchingRouteAndReadsParameters) {
    Router router;
    router.get("/api/status", [](Request&) { return named("status"); });
    router.post("/api/cue/{id}/go", [](Request& r) { return named("cue " + r.params["id"]); });
    router.get("/api/cue/{id}", [](Request& r) { return named("show " + r.params["id"]); });
    router.get("/static/*", [](Request&) { return named("static"); });
    router.mount("/mcp", [](Request& r) { return named("mcp " + r.method); });
    router.fallback([](Request&) { return text_response(404, "fallback"); });

    struct Case {
        std::string method, path;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"GET", "/api/status", 200, "status"},
        {"GET", "/api/status/", 404, "fallback"},
        {"POST", "/api/cue/7/go", 200, "cue 7"},
        {"POST", "/api/cue/a%20b/go", 200, "cue a b"},
        {"POST", "/api/cue//go", 404, "fallback"},
        {"POST", "/api/cue/%zz/go", 400, "Invalid URL: a path segment is not percent-encoded UTF-8"},
        {"POST", "/api/cue/%C3%28/go", 400, "Invalid URL: a path segment is not percent-encoded UTF-8"},
        {"POST", "/api/cue/%C3%A4/go", 200, "cue \xc3\xa4"},
        {"HEAD", "/api/status", 200, "status"},
        {"GET", "/api/cue/3", 200, "show 3"},
        {"GET", "/static", 200, "static"},
        {"GET", "/static/a/b.js", 200, "static"},
        {"DELETE", "/mcp", 200, "mcp DELETE"},
        {"POST", "/mcp/x", 200, "mcp POST"},
        {"GET", "/mcpx", 404, "fallback"},
        {"GET", "/", 404, "fallback"},
    };
    for (const Case& c : cases) {
        // Handlers take the request by non-const reference and read params from it, so each case
        // gets a fresh one.
        Request request = make(c.method, c.path);
        Response response = router.handle(request);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(response.body, c.body) << c.method << " " << c.path;
    }
}

TEST(Router, AnswersMethodNotAllowedWithTheKnownMethods) {
    Router router;
    router.get("/api/status", [](Request&) { return named("get"); });
    router.put("/api/status", [](Request&) { return named("put"); });
    Request request = make("POST", "/api/status");
    Response response = router.handle(request);
    EXPECT_EQ(response.status, 405);
    // The path is known but has no POST route, hence 405 instead of 404. HEAD is listed although
    // only GET and PUT were registered, because a GET route answers it too.
    EXPECT_EQ(response.headers.get("allow").value_or(""), "GET, HEAD, PUT");
}

TEST(Router, MiddlewareWrapsRoutesAndFallbackOutermostFirst) {
    Router router;
    // Both middlewares and the route append to this one list by reference, so it records the order
    // of the calls. It has to be cleared before each further request.
    std::vector<std::string> order;
    router.use([&](Request& r, const Handler& next) {
        order.push_back("outer");
        // Returning without calling next ends the chain here. A request with no Host header is
        // refused too, since an empty optional differs from "ok".
        if (r.headers.get("Host") != "ok") return text_response(403, "host");
        return next(r);
    });
    router.use([&](Request& r, const Handler& next) {
        order.push_back("inner");
        Response response = next(r);
        // Set after next has returned, so the header lands on the response that the route
        // produced.
        response.headers.set("X-Layer", "inner");
        return response;
    });
    router.get("/a", [&](Request&) {
        order.push_back("route");
        return named("a");
    });

    Request good = make("GET", "/a");
    good.headers.add("host", "ok");
    Response response = router.handle(good);
    EXPECT_EQ(response.body, "a");
    EXPECT_EQ(response.headers.get("x-layer").value_or(""), "inner");
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner", "route"}));

    order.clear();
    // No fallback was registered, so the router's own 404 answers, and both middlewares still run
    // around it.
    Request unknown = make("GET", "/nowhere");
    unknown.headers.add("Host", "ok");
    EXPECT_EQ(router.handle(unknown).status, 404);
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));

    order.clear();
    Request refused = make("GET", "/a");
    EXPECT_EQ(router.handle(refused).status, 403);
    EXPECT_EQ(order, (std::vector<std::string>{"outer"}));
}

TEST(Router, AHandlerThatThrowsAnswers500) {
    Router router;
    // The return type must be spelled out: a lambda that only throws would be deduced as returning
    // void and would not fit a handler that returns Response.
    router.get("/boom", [](Request&) -> Response { throw std::runtime_error("boom"); });
    Request request = make("GET", "/boom");
    EXPECT_EQ(router.handle(request).status, 500);
}

TEST(Message, HeadersCompareNamesWithoutCase) {
    Headers headers;
    headers.add("Content-Type", "a");
    headers.add("X-Two", "1");
    headers.add("x-two", "2");
    EXPECT_EQ(headers.get("content-type").value_or(""), "a");
    EXPECT_EQ(headers.get_all("X-TWO").size(), 2u);
    // Setting a name replaces every value it had: the two entries "1" and "2" become the single
    // "3".
    headers.set("X-TWO", "3");
    EXPECT_EQ(headers.get_all("x-two"), (std::vector<std::string_view>{"3"}));
    headers.remove("CONTENT-type");
    EXPECT_FALSE(headers.has("Content-Type"));
}

TEST(Message, PercentDecoding) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // A plus sign stays a plus, and hex digits may be lower case. A cut-off or non-hex escape
    // fails the whole string instead of being passed through.
    const std::vector<Case> cases = {
        {"plain", "plain"}, {"a%20b", "a b"}, {"%41%42", "AB"}, {"a+b", "a+b"},
        {"%", std::nullopt}, {"%4", std::nullopt}, {"%G0", std::nullopt}, {"end%2f", "end/"},
    };
    for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(Message, ServerSentEventText) {
    // An empty event name or id leaves its line out. Data is split at LF or CRLF with one data
    // line for each piece, and empty data still yields one data line.
    EXPECT_EQ(format_sse_event("message", "{\"a\":1}", "7"), "event: message\nid: 7\ndata: {\"a\":1}\n\n");
    EXPECT_EQ(format_sse_event("", "one\ntwo\r\nthree", ""), "data: one\ndata: two\ndata: three\n\n");
    EXPECT_EQ(format_sse_event("", "", ""), "data: \n\n");
}

// With nullopt as the key the message can't be replaced by a later one. The queue tests use that
// form for ordered channel parts.
OutgoingMessage binary(std::string data, std::optional<std::uint32_t> key) {
    OutgoingMessage message;
    message.kind = OutgoingMessage::Binary;
    message.bytes = util::PooledBuffer(std::vector<std::uint8_t>(data.begin(), data.end()));
    message.replace_key = key;
    return message;
}

OutgoingMessage text(std::string data) {
    OutgoingMessage message;
    message.data = std::move(data);
    return message;
}

// The texts and frame bytes of the queued messages, taken out in the order they are written.
std::vector<std::string> written_order(SendQueue& queue) {
    std::vector<std::string> order;
    while (auto message = queue.pop()) {
        // Binary messages carry their content in bytes, the other kinds in data, so the text of a
        // close shows up in the list as well.
        if (message->kind == OutgoingMessage::Binary)
            order.emplace_back(message->bytes.data(), message->bytes.data() + message->bytes.size());
        else
            order.push_back(message->data);
    }
    return order;
}

// Pushes messages by name: "k:" a text with a replace key, "K:" a keyed binary frame, "P:" a part
// of an ordered byte channel (binary, no key), "answer..." a text pushed ahead, "end..." the answer
// that ends a stream (ahead, after the parts), else an event.
void push_named(SendQueue& queue, const std::vector<std::string>& names) {
    // Counting up gives each keyed message in one call its own key, so none replaces another. The
    // count restarts with every call, so keyed names pushed to the same queue by two calls could
    // share a key.
    std::uint32_t key = 0;
    for (const std::string& name : names) {
        if (name.starts_with("K:")) {
            queue.push(binary(name, ++key));
        } else if (name.starts_with("P:")) {
            queue.push(binary(name, std::nullopt));
        } else {
            OutgoingMessage message = text(name);
            if (name.starts_with("k:")) message.replace_key = ++key;
            message.ahead = name.starts_with("answer") || name.starts_with("end");
            // An "end" name sets both flags, ahead and after_parts, while "answer" sets only the
            // first. Names such as "event-1" match neither prefix and stay ordinary.
            message.after_parts = name.starts_with("end");
            queue.push(std::move(message));
        }
    }
}

TEST(SendQueue, TheNewestMessageOfAKeyReplacesAnUnsentOneInPlace) {
    SendQueue queue(1000);
    EXPECT_EQ(queue.push(text("reply-1")), SendQueue::Push::Queued);
    EXPECT_EQ(queue.push(binary("frame-1", 5)), SendQueue::Push::Queued);
    EXPECT_EQ(queue.push(text("event-1")), SendQueue::Push::Queued);
    EXPECT_EQ(queue.push(binary("frame-2-longer", 5)), SendQueue::Push::Replaced);
    EXPECT_EQ(queue.push(binary("other", 6)), SendQueue::Push::Queued);
    EXPECT_EQ(queue.push(binary("unkeyed", std::nullopt)), SendQueue::Push::Queued);
    EXPECT_EQ(queue.size(), 5u);
    // The 14 bytes of "frame-2-longer" stand in for the 7 of "frame-1", giving 40 in total: a
    // replacement must take the old size off the count.
    EXPECT_EQ(queue.bytes(), 7u + 14u + 7u + 5u + 7u);

    // "event-1" overtakes the frame queued before it, because texts go out ahead of binary
    // messages. The replacement keeps the old frame's place, ahead of "other".
    EXPECT_EQ(written_order(queue),
              (std::vector<std::string>{"reply-1", "event-1", "frame-2-longer", "other", "unkeyed"}));
    EXPECT_EQ(queue.bytes(), 0u);

    // Once taken out (being written), a frame is no longer replaced.
    queue.push(binary("frame-3", 5));
    auto taken = queue.pop();
    EXPECT_EQ(queue.push(binary("frame-4", 5)), SendQueue::Push::Queued);
}

TEST(SendQueue, AnAnswerGoesBeforeTheNewestValuesAtTheEndAndAfterEverythingElse) {
    // Each case: what is queued, in order ("k:" for a text with a replace key, "K:" for a keyed
    // binary frame), then the order in which it and an answer pushed ahead come out.
    struct Case {
        const char* name;
        std::vector<std::string> queued;
        std::vector<std::string> written;
    };
    // The answer passes only the unbroken run of keyed texts at the end. In the fourth case it
    // stops behind "event-1", so "k:stats" before that event still goes first and only "k:level"
    // is overtaken.
    const Case cases[] = {
        {"an empty queue", {}, {"answer"}},
        {"only ordinary messages", {"event-1", "event-2"}, {"event-1", "event-2", "answer"}},
        {"newest values at the end, frames after the texts", {"event-1", "k:stats", "K:frame", "k:level"},
         {"event-1", "answer", "k:stats", "k:level", "K:frame"}},
        {"a newest value before an ordinary message keeps its place", {"k:stats", "event-1", "k:level"},
         {"k:stats", "event-1", "answer", "k:level"}},
        {"an earlier answer", {"answer-0", "k:stats"}, {"answer-0", "answer", "k:stats"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendQueue queue(1000);
        push_named(queue, c.queued);
        OutgoingMessage answer = text("answer");
        answer.ahead = true;
        EXPECT_EQ(queue.push(std::move(answer)), SendQueue::Push::Queued);
        EXPECT_EQ(written_order(queue), c.written);
    }
}

TEST(SendQueue, AnswersAndEventsGoBeforeChannelPartsWhichKeepTheirOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> queued;
        std::vector<std::string> written;
    };
    // An "end" answer waits only for parts already queued: with P:1, P:2, end, event-1, P:3 it
    // comes out after P:2 and before P:3. It does pass a keyed frame that stands behind the last
    // part.
    const Case cases[] = {
        {"a stream queued first", {"P:1", "P:2", "P:3", "event-1", "answer"}, {"event-1", "answer", "P:1", "P:2", "P:3"}},
        {"events between parts keep their order", {"P:1", "event-1", "P:2", "event-2", "k:stats", "P:3", "answer"},
         {"event-1", "event-2", "answer", "k:stats", "P:1", "P:2", "P:3"}},
        {"preview frames and parts in their order", {"K:frame", "P:1", "P:2", "event-1"},
         {"event-1", "K:frame", "P:1", "P:2"}},
        {"the answer that ends a stream follows its parts", {"P:1", "P:2", "end", "event-1", "P:3"},
         {"event-1", "P:1", "P:2", "end", "P:3"}},
        {"the answer that ends a stream goes before a newest preview frame", {"P:1", "K:frame", "end"},
         {"P:1", "end", "K:frame"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendQueue queue(1000);
        push_named(queue, c.queued);
        // Nothing was replaced or dropped on the way in, so a wrong result below is a matter of
        // order alone.
        EXPECT_EQ(queue.size(), c.written.size());
        EXPECT_EQ(written_order(queue), c.written);
    }
}

TEST(SendQueue, ACloseGoesOutAfterEverythingQueued) {
    SendQueue queue(1000);
    push_named(queue, {"P:1", "event-1"});
    OutgoingMessage close;
    close.kind = OutgoingMessage::Close;
    close.data = "bye";
    queue.push(std::move(close));
    // Pushed after the close, yet written before it: the close stays last even when more messages
    // arrive.
    push_named(queue, {"P:2"});
    EXPECT_EQ(written_order(queue), (std::vector<std::string>{"event-1", "P:1", "P:2", "bye"}));
}

TEST(SendQueue, APooledFrameGoesBackToItsPoolWhenReplacedOrWritten) {
    auto pool = util::BufferPool::create(4);
    auto frame = [&](std::uint8_t fill) {
        OutgoingMessage message;
        message.kind = OutgoingMessage::Binary;
        message.bytes = pool->take(1000);
        std::fill_n(message.bytes.data(), message.bytes.size(), fill);
        message.replace_key = 1;
        return message;
    };
    SendQueue queue(10'000);
    queue.push(frame(1));
    // Frame 2 takes its buffer while frame 1 is still queued, so two separate buffers are in use
    // and the pool can end up keeping both.
    EXPECT_EQ(queue.push(frame(2)), SendQueue::Push::Replaced);
    EXPECT_EQ(pool->kept(), 1u);  // the replaced frame's buffer
    EXPECT_EQ(queue.bytes(), 1000u);
    {
        // The popped message owns its buffer until this scope ends. The pool's count therefore
        // stays at 1 inside and reaches 2 only after the closing brace.
        auto written = queue.pop();
        ASSERT_TRUE(written);
        EXPECT_EQ(written->bytes.data()[999], 2);
        EXPECT_EQ(pool->kept(), 1u);
    }
    EXPECT_EQ(pool->kept(), 2u);
    EXPECT_EQ(queue.bytes(), 0u);
}

TEST(SendQueue, OverflowEmptiesTheQueue) {
    // Two texts of 5 bytes fill the limit exactly and are accepted. The eleventh byte overflows,
    // and that discards the messages already queued along with the new one.
    SendQueue queue(10);
    EXPECT_EQ(queue.push(text("12345")), SendQueue::Push::Queued);
    EXPECT_EQ(queue.push(text("12345")), SendQueue::Push::Queued);
    EXPECT_EQ(queue.push(text("1")), SendQueue::Push::Overflow);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.bytes(), 0u);
}

}  // namespace
}  // namespace lumavant::http

#pragma once
// Our streamable HTTP transport of MCP (revision 2025-03-26), mounted at "/mcp". One object holds
// the sessions; the steps of a request read in protocol order:
//
//   POST    one JSON-RPC message or a batch. Content-Type must be application/json (else 415), Accept
//           must name text/event-stream (else 406), the body must be JSON (else 400, error -32700).
//           An initialize without Mcp-Session-Id opens a session (16 random bytes in hex, named in
//           the answer's Mcp-Session-Id); every other message needs a live session id (missing:
//           400, unknown or ended: 404). Requests are answered as text/event-stream: "retry: 3000",
//           one "event: message" per answer, end of stream; no "id:" lines, so a client never tries
//           to resume a stream that has ended. Only notifications or responses: 202, empty body.
//   GET     the session's one standing stream (a second: 409): "retry: 3000", then a comment every
//           15 s and nothing else, since this server sends no requests or notifications of its own.
//   DELETE  ends the session: 200.
//
// Sessions idle for 300 s (no request, no open stream, no call running) are dropped, and a session
// used for nothing after its initialize (no request, no stream; notifications alone do not count)
// already after 30 s. At most 64 live at once: an initialize beyond that takes the place of the least
// recently active session with no request in work, one without an open stream first; the standing
// stream of the session dropped is closed (its client then finds the session gone, 404, and opens
// a new one). Only when every session has a request in work is it refused (503). So neither
// clients that never DELETE their sessions (the SDK's among them) nor clients holding 64 streams
// open lock everyone else out. A session has at most 16 requests in work (-32603 "MCP server busy"
// beyond).
// Requests holding a tools/call run on a bounded pool of their own (call_pool.h), shared fairly: a
// session runs one such request at a time and has at most 4 in the pool, so one client's slow
// calls leave the other workers to the other sessions. A session over its share, and any call
// when the queue is full, is answered -32603 "MCP server busy". Everything else is answered on the
// calling thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "http/message.h"
#include "mcp/call_pool.h"
#include "mcp/handler.h"

namespace lumavant::mcp {

inline constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
inline constexpr std::string_view kServerBusy = "MCP server busy";

struct TransportOptions {
    std::chrono::milliseconds retry{3000};
    std::chrono::milliseconds keep_alive{15000};
    std::chrono::milliseconds session_idle{300000};
    std::chrono::milliseconds unused_session_idle{30000};
    std::chrono::milliseconds sweep_interval{1000};  // how often idle sessions and keep-alives are looked at
    std::size_t max_sessions = 64;
    std::size_t max_requests_per_session = 16;
    // A client has to keep this many sessions calling at once before a new session waits for a
    // worker; no more, because each worker may hold a Lua state of up to 64 MiB in a validation.
    std::size_t call_threads = 16;
    std::size_t call_queue = 64;
    std::size_t max_calls_per_session = 4;  // requests with calls in the pool, running and waiting
};

// Makes the handler of a new session; never fails.
using SessionFactory = std::function<std::shared_ptr<McpHandler>()>;

class StreamableHttpTransport {
public:
    using Clock = std::chrono::steady_clock;

    explicit StreamableHttpTransport(SessionFactory factory, TransportOptions options = {});
    ~StreamableHttpTransport();
    StreamableHttpTransport(const StreamableHttpTransport&) = delete;
    StreamableHttpTransport& operator=(const StreamableHttpTransport&) = delete;

    // Every request below the mount point.
    http::Response handle(http::Request& request);

    std::size_t session_count() const;
    // Sends the keep-alives that are due and drops the sessions idle since `now - session_idle`.
    // The transport's own thread calls it every sweep interval.
    void sweep(Clock::time_point now);

    struct Session;

private:
    http::Response post(http::Request& request);
    http::Response get(http::Request& request);
    http::Response remove(http::Request& request);
    // The live session named by the request, or the answer that refuses it.
    std::shared_ptr<Session> find_session(const http::Request& request, http::Response& refusal);
    // Ends the least recently active session that has no request in work, preferring one without
    // a stream, and hands back its stream for the caller to close once `mutex_` is released
    // (its close callback takes the session's lock). False when every session has a request in
    // work. Called with `mutex_` held.
    bool drop_least_recent_idle(std::shared_ptr<http::EventStream>& stream);
    void run_sweeper();

    SessionFactory factory_;
    TransportOptions options_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
    std::condition_variable stop_wake_;
    bool stopping_ = false;
    CallPool pool_;
    std::thread sweeper_;
};

}  // namespace lumavant::mcp

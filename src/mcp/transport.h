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
// The session table (session_places.h has its rules). A session is served once it has posted a
// request that asks for real work, a listing or a tool call; until then it is unserved, whether it
// has sent nothing more, only notifications (the initialized one among them) or pings, or held a
// GET stream. A crowd of sessions that only initialize, notify or ping never takes the place of a
// served one: it turns over the unserved places. Every loopback address is one client address (a
// local process may speak from any of them), so the served places are shared by the sessions:
// when they are full, a session turning served takes the place of the served one whose last post
// is the oldest among those with no live connection (no request in work, no stream held). That
// one is parked, not ended: its id stays known, and its next request brings it back with a fresh
// handler, taking a place by the same rule. When every served session has a live connection the
// newcomer is refused (503 "Service Unavailable: too many MCP sessions") and may try again.
// Sessions idle (no request, no open stream, no call running) leave: served ones are parked after
// 60 s and forgotten 10 min later (then 404 "Session not found": the client opens a new one),
// unserved ones that have posted end after 300 s, one unused after its initialize after 30 s; an
// unserved one that gives way has its stream, should it hold one, closed. So clients that never
// DELETE (the SDK's among them) or that hold streams open lock no one out, a client that has gone
// frees its places within a minute, and an assistant that thinks for minutes between its calls
// keeps its session against any crowd. A session has at most 16 requests in work (-32603 "MCP
// server busy" beyond).
// Requests holding a tools/call run on one of two bounded pools (call_pool.h): calls of tools that
// run a script on the script workers, every other call on the tool workers, so that a list or an
// edit never waits behind scripts. Both are shared fairly per client (client_address: every
// loopback address is one, so there the sessions carry the share) and per session, by the worker
// time each has had: what a session's answers cost to make, their serialising included, is its
// own, and a session of quick calls never waits behind readers of big answers, which leave a
// worker free for it. A call refused by a pool is answered -32603 "MCP server busy".
// When every connection of a session has gone (its calls' connections and its stream), its waiting
// calls are dropped and its running scripts stopped at their next hook: no one is left to answer.
// Everything else is answered on the calling thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/message.h"
#include "mcp/call_pool.h"
#include "mcp/handler.h"
#include "mcp/session_places.h"

namespace lumavant::mcp {

inline constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
inline constexpr std::string_view kServerBusy = "MCP server busy";

// The limits of the session table and their reasons. A session's weight is what the table takes
// it to hold: kSessionWeight for the session, its handler and their bookkeeping, and what the
// handler keeps of the initialize: its text, at most kPeerInfoBytes (handler.h).
inline constexpr std::size_t kSessionWeight = 2048;
// Served places: enough for every assistant and script a studio sees at once many times over, so
// that a session gives way to another only to a crowd of served ones, while the table of served
// sessions (at most some 6 KiB each) stays under 7 MiB. Their weight is bounded apart too.
inline constexpr std::size_t kServedSessions = 1024;
inline constexpr std::size_t kServedWeight = std::size_t{128} << 20;
// Unserved places: a client's session waits here from its initialize to its first request. A crowd
// of one machine opens a few thousand sessions a second on loopback, so 8,192 places hold a
// newcomer's session for a second or more before the crowd could turn it over, and far longer than
// the few milliseconds a client takes to list the tools after its initialize; at usual size under
// 80 MiB, bounded by weight as the served ones.
inline constexpr std::size_t kUnservedSessions = 8192;
inline constexpr std::size_t kUnservedWeight = std::size_t{128} << 20;
// Parked sessions: an id and its bookkeeping, some 200 bytes, so 131,072 of them take at most
// 26 MiB; a crowd that turns a thousand sessions a second over parks an honest session for two
// minutes before it is forgotten.
inline constexpr std::size_t kParkedSessions = 131072;
// Standing streams, of all sessions together: each holds a connection place of the HTTP server,
// which has 256 (server.cpp), so that half of them is left to the posts however many sessions
// hold streams. A GET beyond it takes the place of the unserved session that has held its stream
// longest (the session gives way, as to a newcomer); with none, it is refused 503 "Service
// Unavailable: too many MCP sessions".
inline constexpr std::size_t kStreams = 128;

struct TransportOptions {
    std::chrono::milliseconds retry{3000};
    std::chrono::milliseconds keep_alive{15000};
    std::chrono::milliseconds session_idle{300000};
    std::chrono::milliseconds unused_session_idle{30000};
    std::chrono::milliseconds sweep_interval{1000};  // how often idle sessions and keep-alives are looked at
    // The allowances of the table and what one session is taken to weigh: see the limits below.
    std::size_t max_sessions = kServedSessions;  // served
    std::size_t max_served_weight = kServedWeight;
    std::size_t max_unused_sessions = kUnservedSessions;  // not yet served
    std::size_t max_unused_weight = kUnservedWeight;
    std::size_t max_parked_sessions = kParkedSessions;
    // A served session idle this long (no request, no stream, no call) is parked: its place comes
    // free, and it comes back when it is named again; one parked for served_silence is forgotten
    // (a request naming it then finds it gone).
    std::chrono::milliseconds park_after{60000};
    std::chrono::milliseconds served_silence{600000};
    // An unserved session that sent nothing after its initialize for this long gives way before
    // one that has (session_places.h).
    std::chrono::milliseconds initialized_within{1000};
    std::size_t max_streams = kStreams;
    std::size_t max_requests_per_session = 16;
    // The script workers. A client has to keep this many sessions calling at once before a new
    // session waits for a worker; no more, because each worker may hold a Lua state of up to
    // 64 MiB in a validation.
    std::size_t call_threads = 16;
    // The tool workers: tool bodies that run no script wait at most for the render loop's reply.
    std::size_t tool_threads = 4;
    std::size_t call_queue = 64;            // of each pool
    std::size_t max_calls_per_session = 4;  // requests with calls in a pool, running and waiting
    // Whether a call of the named tool runs a script (tool_runs_script when empty).
    std::function<bool(std::string_view)> runs_script;
};

struct RpcMessage;  // one JSON-RPC message of a POST body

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
    // A parked session comes back (`revive`), or is forgotten, its refusal the 200 of a DELETE.
    std::shared_ptr<Session> find_session(const http::Request& request, http::Response& refusal, bool revive = true);
    // Whether a session has a live connection; for places_, with `mutex_` held.
    SessionPlaces::Busy busy_check() const;
    // Takes the sessions parked out of `sessions_`. With `mutex_` held.
    void take_parked(const std::vector<std::string>& parked);
    // Ends the sessions that gave way and hands them back for end_dropped once `mutex_` is released.
    // Called with `mutex_` held.
    std::vector<std::shared_ptr<Session>> take_dropped(const std::vector<std::string>& giving_way);
    // Closes the stream of a session ended and refuses its waiting calls. Without `mutex_`.
    void end_dropped(const std::shared_ptr<Session>& session);
    // Gives the session the place of its POST (`serves`: one holding a request other than initialize;
    // `weight`: of a second initialize, else 0); false when it is refused.
    bool admit_post(const std::shared_ptr<Session>& session, bool serves, std::size_t weight);
    // One connection of the session has gone; with none left, no one waits for its calls.
    void connection_gone(const std::shared_ptr<Session>& session);
    // The answer to a POST holding calls, given once a pool has run them.
    http::Response run_calls(std::shared_ptr<Session> session, std::shared_ptr<std::vector<RpcMessage>> messages,
                             const std::string* named, std::size_t requests, bool scripts);
    void run_sweeper();

    SessionFactory factory_;
    TransportOptions options_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
    SessionPlaces places_;  // of the sessions in `sessions_`
    std::deque<std::shared_ptr<Session>> streaming_;  // that have claimed a stream, oldest first
    std::condition_variable stop_wake_;
    bool stopping_ = false;
    CallPool script_pool_;
    CallPool tool_pool_;
    std::thread sweeper_;
};

}  // namespace lumavant::mcp

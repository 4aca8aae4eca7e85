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
// unused after its initialize already after 30 s. A session is in use once it has posted anything
// after its initialize (the initialized notification counts; a GET stream alone does not). The
// table keeps two allowances, so that a session not in use never takes the place of one in use:
//   - at most 64 sessions not in use: a new initialize beyond them takes the place of the oldest
//     (its stream, should it hold one, is closed; its client then finds the session gone, 404,
//     and opens a new one);
//   - at most 64 in use: a session turning in use beyond them takes the place of one that has not
//     posted for a minute (the least recent first), then of one whose calls all wait in a pool
//     (what it gives up is a place in a queue, answered busy: the client with the most sessions
//     first, then the most calls waiting, then the most served), then of the one that posted least
//     recently and has nothing in work. Only when none can go is the post refused (503).
// So a crowd of fresh sessions never evicts a client that has shown it is working, and clients
// that never DELETE (the SDK's among them) or that hold streams open lock no one out. A session
// has at most 16 requests in work (-32603 "MCP server busy" beyond).
// Requests holding a tools/call run on one of two bounded pools (call_pool.h): calls of tools that
// run a script on the script workers, every other call on the tool workers, so that a list or an
// edit never waits behind scripts. Both are shared fairly per client (the peer address: all local
// processes share 127.0.0.1, so there the sessions carry the share) and per session. A call
// refused by a pool, or one that gives way to a newcomer, is answered -32603 "MCP server busy".
// When every connection of a session has gone (its calls' connections and its stream), its waiting
// calls are dropped and its running scripts stopped at their next hook: no one is left to answer.
// Everything else is answered on the calling thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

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
    std::size_t max_sessions = 64;         // in use
    std::size_t max_unused_sessions = 64;  // not yet in use
    // A session in use that posted within this time gives way only when no other can.
    std::chrono::milliseconds recent_post{60000};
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

// Who gives way in the session table (see the opening comment), as a pure rule.
struct SessionStanding {
    bool in_use = false;
    std::chrono::steady_clock::time_point opened;     // its initialize
    std::chrono::steady_clock::time_point last_post;  // in use: its last POST
    std::size_t requests_in_work = 0;
    std::size_t calls_waiting = 0;    // requests in work that wait in a pool, not yet running
    std::size_t client_sessions = 0;  // sessions of its client in the table
    std::uint64_t calls_served = 0;   // calls it has sent to the pools
};
enum class SessionRoom { unused, in_use };
// The index of the session that makes room in the `room` allowance, or none.
std::optional<std::size_t> session_giving_way(std::span<const SessionStanding> sessions, SessionRoom room,
                                              std::chrono::steady_clock::time_point now,
                                              std::chrono::milliseconds recent_post);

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
    std::shared_ptr<Session> find_session(const http::Request& request, http::Response& refusal);
    // Makes room in the `room` allowance when it is full for `newcomer` (none: a session still to
    // be made): ends the session that gives way and hands it back for end_dropped once `mutex_` is
    // released. False when none can. Called with `mutex_` held.
    bool make_room(SessionRoom room, const Session* newcomer, std::shared_ptr<Session>& dropped);
    // Closes the stream of a session ended and refuses its waiting calls. Without `mutex_`.
    void end_dropped(const std::shared_ptr<Session>& session);
    // Marks the session in use at its first POST after the initialize; false when no room.
    bool admit_use(const std::shared_ptr<Session>& session);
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
    std::condition_variable stop_wake_;
    bool stopping_ = false;
    CallPool script_pool_;
    CallPool tool_pool_;
    std::thread sweeper_;
};

}  // namespace lumavant::mcp

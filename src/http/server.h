#pragma once
// The one HTTP server of the program (IPC bridge, REST API, MCP endpoint): a listener on an
// address and port, HTTP/1.1 with keep-alive, WebSocket upgrades and server-sent-event responses,
// with limits on connections, header and body size and WebSocket message size.
//
//   http::ServerOptions options;                 // 127.0.0.1, port 0 = any free port
//   auto server = http::Server::start(io, options, router.as_handler(), upgrade_handler);
//   if (!server) ...server.error()...            // e.g. "Address already in use (os error 98)"
//   (*server)->port();
//
// All handlers run on the threads that run the io_context; a handler that blocks holds up one of
// them. Everything Beast and Asio is inside server.cpp and websocket_session.cpp; the rules of the
// connection limit are connection_registry.h's.
//
// Requests the server refuses itself, before any handler: a second Host or Origin field (400), a
// Transfer-Encoding other than plain "chunked" (400, then close). HEAD is handed to the handler as
// it came (the router serves it by the GET route) and answered with the headers alone. A request
// with "Expect: 100-continue" is answered 100 Continue before its body is read (a body over the
// limit is refused 413 at once instead). An absolute-form target ("http://host:port/path") is
// routed by its path; Host checks still read the Host field.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/message.h"
#include "http/router.h"
#include "util/buffer_pool.h"
#include "util/result.h"

namespace boost::asio {
class io_context;
}

namespace lumavant::http {

struct ServerOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    // Open HTTP connections (WebSocket connections have places of their own, max_websockets, and
    // an event stream keeps its HTTP place). A connection beyond it takes the place of
    // another (connection_registry.h): first of one whose answer is held back (Response::hold_back;
    // it answers 503 at once), then of one that waits for its next request, drains, or
    // has had its answer or WebSocket message stuck (stuck_write_after), then of one being
    // answered, then of one still reading its first request, the longest marked first; when there
    // is none (only WebSocket connections and event streams that take what they are sent), it is
    // answered 503. Idle, slow, non-reading or crowding sockets therefore cannot lock out a client
    // that sends its request at once. A connection that gives way before its first answer, or
    // while part of a request has come, answers 503; one that gives way between requests closes,
    // one being answered closes after its answer, and a stuck one is closed. No client over the
    // limit is closed without an answer. A 503 carries "Retry-After: 1".
    // On a server with an upgrade handler there is a lobby of at most max_connections more: a
    // connection that finds none to give way, or that gives way while its first request is still
    // coming, reads that request there (for lobby_header_timeout) instead of being answered 503 at
    // once. An upgrade goes on to the WebSocket places without an HTTP place, so a window gets in
    // whatever the HTTP places hold; any other request waits up to lobby_place_wait for an HTTP
    // place (a free one, or one that waits or is being answered gives way), so a page load beside
    // a crowd of short requests is served late rather than refused. It is answered the 503 when the
    // lobby is full, the request does not come in time, or no place does.
    std::size_t max_connections = 64;
    // Open WebSocket connections. When every place is taken, an accepted upgrade takes the place
    // of one whose peer takes nothing of its messages (stuck_write_after), else of the one whose
    // peer has sent no message for longest, if for silent_websocket_gives_way_after or more (ping
    // and pong frames are no messages); that one is closed at once. Without either, the upgrade is
    // answered 503 "Too many connections" with "Retry-After: 1". Counted at the upgrade, under one
    // lock: a burst of upgrades never holds more.
    std::size_t max_websockets = 64;
    std::chrono::milliseconds silent_websocket_gives_way_after{30000};
    // Short, as a connection in the lobby holds memory beyond the places: long enough for a client
    // that sends its request at once on a busy machine, far shorter than header_timeout.
    std::chrono::milliseconds lobby_header_timeout{1000};
    // How long a request read in the lobby waits for an HTTP place; as short, for the same reason,
    // and its client gets the 503 within a second or two, as a refused client would retry.
    std::chrono::milliseconds lobby_place_wait{1000};
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_body_bytes = 1024 * 1024;
    std::size_t max_websocket_message_bytes = 16 * 1024 * 1024;
    // Bytes queued for one WebSocket peer that has not taken them; beyond it the connection is
    // closed at once (no Close frame, which would wait behind what the peer does not take), so a
    // stuck peer cannot grow the process without bound.
    std::size_t max_websocket_queue_bytes = 64 * 1024 * 1024;
    std::chrono::milliseconds idle_timeout{30000};  // between HTTP requests on one connection
    // How long a connection waits for a deferred answer (Response::deferred) before it answers 503.
    std::chrono::milliseconds deferred_timeout{30000};
    // From the accept to the end of the first request's header.
    std::chrono::milliseconds header_timeout{5000};
    // From the end of a request's header to the end of its body; a body still coming then is
    // answered 408.
    std::chrono::milliseconds body_timeout{10000};
    // An answer or a WebSocket message the peer has taken no byte of for this long makes its
    // connection one that may give way to a new one, as if it waited for a request: a client that
    // stops reading cannot hold a place that another one needs.
    std::chrono::milliseconds stuck_write_after{1000};
    // An answer or a WebSocket message the peer takes no byte of for this long ends the
    // connection: every write makes progress or ends.
    std::chrono::milliseconds write_stall_timeout{10000};
    // Answers written that the peer has not yet taken from the socket, at most, before the next
    // request is read: a client that sends request after request without reading gets no more
    // answers queued for it, and waits as a stuck answer does.
    std::size_t max_untaken_answers = 4;
    // False for a server whose routes read no body: a request is answered as soon as its header
    // has come, with the body bytes that came along with it; when more of the body is still to
    // come, the answer closes the connection instead of waiting for them.
    bool reads_bodies = true;
    std::string server_name = "lumavant-studio";
};

// WebSocket close codes used by this program.
namespace close_code {
inline constexpr std::uint16_t normal = 1000;
inline constexpr std::uint16_t going_away = 1001;
inline constexpr std::uint16_t protocol_error = 1002;
inline constexpr std::uint16_t unsupported_data = 1003;
inline constexpr std::uint16_t bad_payload = 1007;
inline constexpr std::uint16_t policy_violation = 1008;
inline constexpr std::uint16_t too_big = 1009;
inline constexpr std::uint16_t internal_error = 1011;
}  // namespace close_code

// The sending side of one open WebSocket connection. Thread-safe; after the connection has closed
// every call is a no-op.
class WebSocketConnection {
public:
    virtual ~WebSocketConnection() = default;
    // With a `replace_key`, as send_binary's (text and binary keys are apart).
    virtual void send_text(std::string text, std::optional<std::uint32_t> replace_key = {}) = 0;
    // An answer the peer waits for: it is written before the queued messages sent with a replace
    // key (they only carry a newest value), after every other one queued before it. With
    // `after_binary`, after the binary messages queued before it too (the answer that ends a stream).
    virtual void send_reply_text(std::string text, bool after_binary = false) = 0;
    // With a `replace_key`, a message queued under the same key and not yet being written is
    // replaced by this one (the newest wins), so a slow peer never makes the sender wait or the
    // queue grow for that key.
    // The bytes are not copied: a pooled buffer goes back to its pool once written or replaced.
    virtual void send_binary(util::PooledBuffer bytes, std::optional<std::uint32_t> replace_key = {}) = 0;
    void send_binary(std::vector<std::uint8_t> bytes, std::optional<std::uint32_t> replace_key = {}) {
        send_binary(util::PooledBuffer(std::move(bytes)), replace_key);
    }
    // Closes after the messages queued so far.
    virtual void close(std::uint16_t code, std::string reason) = 0;
    virtual bool is_open() const = 0;
    // Bytes handed to send_text/send_binary and not yet taken by the peer's socket, for a sender
    // that paces itself to the peer (a long stream of ordered messages) instead of overflowing the
    // queue. May be stale by the time it is read.
    virtual std::size_t unsent_bytes() const { return 0; }
    // A number unique among the server's connections.
    virtual std::uint64_t id() const = 0;
};

// Receives what one WebSocket connection brings. Called on that connection's strand, one call at a
// time; calls must not block.
class WebSocketHandler {
public:
    virtual ~WebSocketHandler() = default;
    virtual void on_open(const std::shared_ptr<WebSocketConnection>& connection) = 0;
    virtual void on_text(std::string text) = 0;
    virtual void on_binary(std::vector<std::uint8_t> /*bytes*/) {}
    // Once, when the connection has ended for any reason.
    virtual void on_close() {}
};

// What to do with an upgrade request: refuse with `refusal` (sent as an ordinary HTTP answer, the
// connection then closes), or accept with `handler`, answering `subprotocol` when not empty.
struct UpgradeDecision {
    std::optional<Response> refusal;
    std::string subprotocol;
    std::shared_ptr<WebSocketHandler> handler;
};
using UpgradeHandler = std::function<UpgradeDecision(Request&)>;

class Server {
public:
    // Binds, listens and starts accepting on `io`; fails with the system's cause. Without an
    // upgrade handler, upgrade requests are answered 400. The io_context must outlive the server.
    static util::Result<std::unique_ptr<Server>> start(boost::asio::io_context& io, ServerOptions options,
                                                       Handler handler, UpgradeHandler upgrade = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    const ServerOptions& options() const;
    // Connections open right now.
    std::size_t connection_count() const;
    // Stops accepting and closes every open connection. Idempotent; the destructor calls it.
    void stop();

    class Impl;

private:
    explicit Server(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumavant::http

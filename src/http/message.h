#pragma once
// Plain HTTP request and response records. Route handlers and middleware see only these; Beast
// stays inside server.cpp, websocket_session.cpp and client.cpp.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumavant::http {

// Header fields in arrival order; names compare case-insensitively (ASCII).
class Headers {
public:
    // The first field called `name`, or none.
    std::optional<std::string_view> get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }
    // Every field called `name`, in order.
    std::vector<std::string_view> get_all(std::string_view name) const;
    // Replaces every field called `name` with one field.
    void set(std::string name, std::string value);
    void add(std::string name, std::string value);
    void remove(std::string_view name);

    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

bool iequals(std::string_view a, std::string_view b);

struct Request {
    std::string method;  // "GET", "POST", ... as sent
    std::string target;  // the request target as sent, e.g. "/api/cue/3/go?x=1"
    std::string path;    // the target up to '?', still percent-encoded
    std::string query;   // after '?', without it; empty when absent
    unsigned version = 11;  // 10 or 11
    Headers headers;
    std::string body;
    std::string remote_address;  // peer IP text
    std::uint16_t local_port = 0;  // the port the server listens on
    // Values of the "{name}" segments of the matched route pattern, percent-decoded.
    std::map<std::string, std::string> params;
};

class EventStream;

// An open file as a response body: its first `size` bytes, read from disk a piece at a time as the
// peer takes them, so a large file is never held in memory whole. Owns the descriptor.
class FileBody {
public:
    FileBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileBody();
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

private:
    int fd_;
    std::uint64_t size_;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    // When set, the body is this file's (with its Content-Length) and `body` is ignored. A file
    // that ends or fails before its size ends the connection, as the answer cannot be completed.
    std::shared_ptr<const FileBody> file_body;
    // When set, the server sends the status and headers, answers with a text/event-stream body
    // and hands the open stream to this callable (on a server thread). The stream lives until
    // either side closes it.
    std::function<void(std::shared_ptr<EventStream>)> event_stream;
    // When set, the answer comes later: the server calls this once (on a server thread) with a
    // completion that any thread may call, once, with the real answer. The connection waits for it
    // without holding a thread; if none comes within the server's deferred limit it answers 503.
    std::function<void(std::function<void(Response)>)> deferred;
    // When above zero, the server holds the answer back this long before it writes it, on a timer
    // of the connection (no thread waits): how a refusal is slowed down (GuessThrottle). A peer
    // that closes meanwhile ends the hold and the connection at once (a peer that only shuts its
    // sending side counts as gone); what it sends meanwhile is answered after this, in order. A
    // held answer is the first to give way to a new connection beyond the limit: it is then
    // answered 503 "Too many connections" at once instead.
    std::chrono::milliseconds hold_back{0};
    // With `deferred`: called once, on a server thread, when the peer closes the connection before
    // the answer has come, so that work for nobody can be dropped. The answer given after that goes
    // nowhere. (A peer that only shuts its sending side counts as gone: HTTP/1.1 clients do not.)
    std::function<void()> on_abandoned;
};

// An answer that `start` gives later through its completion (see Response::deferred).
Response deferred_response(std::function<void(std::function<void(Response)>)> start);

// A body with its Content-Type.
Response text_response(int status, std::string body,
                       std::string content_type = "text/plain; charset=utf-8");
Response json_response(int status, std::string json_text);

// The standard reason phrase ("Forbidden"), or "" for codes without one.
std::string_view reason_phrase(int status);

// Decodes %XX escapes; fails on a malformed escape. '+' is kept as it is.
std::optional<std::string> percent_decode(std::string_view text);

// One server-sent-event stream, open on the server side. Thread-safe; sends after the close are
// dropped.
class EventStream {
public:
    virtual ~EventStream() = default;
    // Sends "event: {event}\n" (omitted when empty), "id: {id}\n" (omitted when empty), one
    // "data: " line per line of `data`, then an empty line.
    virtual void send_event(std::string_view event, std::string_view data, std::string_view id = {}) = 0;
    // Sends ": {text}\n\n", which clients ignore (keeps proxies and idle timers quiet).
    virtual void send_comment(std::string_view text) = 0;
    // Sends "retry: {milliseconds}\n\n": how long a client waits before it reconnects.
    virtual void send_retry(std::chrono::milliseconds delay) = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    // Called once, on a server thread, when the stream has ended from either side.
    virtual void on_close(std::function<void()> callback) = 0;
};

// The SSE wire text of one event, as send_event writes it.
std::string format_sse_event(std::string_view event, std::string_view data, std::string_view id);
// The SSE wire text of a reconnection delay, as send_retry writes it.
std::string format_sse_retry(std::chrono::milliseconds delay);

}  // namespace lumavant::http

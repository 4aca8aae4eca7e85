// The Beast side of http::Server. One coroutine per connection reads requests in turn; an upgrade
// hands the socket to a WebSocketSession (a read loop and a write loop on the connection's strand),
// an event-stream answer hands it to an EventStreamSession. Every connection runs on a strand of
// its own, so its state needs no lock; other threads reach it only by posting to that strand.
#include <utility>  // before Asio in C++20 mode

#include "http/server.h"

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "http/send_queue.h"
#include "logging/log.h"
#include "util/os_error.h"
#include "util/text.h"

namespace lumavant::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::http";
constexpr auto kUseTuple = net::as_tuple(net::use_awaitable);
constexpr std::chrono::seconds kWriteTimeout{30};

std::string error_text(const beast::error_code& ec) {
    if (ec.category() == boost::system::system_category() || ec.category() == net::error::get_system_category())
        return util::os_error(ec.value());
    return ec.message();
}

// Something the server can close from outside (stop()); called on the connection's strand.
class Closable {
public:
    virtual ~Closable() = default;
    virtual void force_close() = 0;
};

}  // namespace

class Server::Impl : public std::enable_shared_from_this<Server::Impl> {
public:
    Impl(net::io_context& io_context, ServerOptions server_options, Handler request_handler,
         UpgradeHandler upgrade_handler)
        : io(io_context),
          options(std::move(server_options)),
          handler(std::move(request_handler)),
          upgrade(std::move(upgrade_handler)),
          acceptor(net::make_strand(io_context)) {}

    // One open connection's place in the count and in the list of what stop() closes.
    class Ticket {
    public:
        explicit Ticket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {
            id_ = impl_->next_id.fetch_add(1);
            over_limit_ = impl_->open.fetch_add(1) >= impl_->options.max_connections;
        }
        Ticket(Ticket&& other) noexcept
            : impl_(std::move(other.impl_)), id_(other.id_), over_limit_(other.over_limit_) {}
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket() {
            if (!impl_) return;
            impl_->open.fetch_sub(1);
            std::lock_guard lock(impl_->mutex);
            impl_->live.erase(id_);
            impl_->waiting.erase(id_);
        }
        std::uint64_t id() const { return id_; }
        bool over_limit() const { return over_limit_; }
        Impl& server() const { return *impl_; }

    private:
        std::shared_ptr<Impl> impl_;
        std::uint64_t id_ = 0;
        bool over_limit_ = false;
    };

    void track(std::uint64_t id, net::any_io_executor executor, std::weak_ptr<Closable> what) {
        std::lock_guard lock(mutex);
        if (stopped.load()) {
            net::post(executor, [what] {
                if (auto target = what.lock()) target->force_close();
            });
            return;
        }
        live[id] = {std::move(executor), std::move(what)};
    }

    // A connection waiting for the header of its next request (the only kind that can be closed to
    // make room for a new one).
    void mark_waiting(std::uint64_t id, net::any_io_executor executor, std::weak_ptr<Closable> what) {
        std::lock_guard lock(mutex);
        waiting[id] = Waiting{next_wait.fetch_add(1), std::move(executor), std::move(what)};
    }
    void unmark_waiting(std::uint64_t id) {
        std::lock_guard lock(mutex);
        waiting.erase(id);
    }
    // Closes the connection that has waited longest for its request; false when none waits.
    bool evict_longest_waiting() {
        std::lock_guard lock(mutex);
        auto oldest = waiting.end();
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            if (oldest == waiting.end() || it->second.order < oldest->second.order) oldest = it;
        }
        if (oldest == waiting.end()) return false;
        net::post(oldest->second.executor, [what = oldest->second.what] {
            if (auto target = what.lock()) target->force_close();
        });
        waiting.erase(oldest);
        return true;
    }

    void stop() {
        if (stopped.exchange(true)) return;
        net::post(acceptor.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            self->acceptor.close(ec);
        });
        std::lock_guard lock(mutex);
        for (auto& [id, entry] : live) {
            net::post(entry.first, [what = entry.second] {
                if (auto target = what.lock()) target->force_close();
            });
        }
    }

    net::io_context& io;
    ServerOptions options;
    Handler handler;
    UpgradeHandler upgrade;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    std::atomic<std::size_t> open{0};
    std::atomic<std::uint64_t> next_id{1};
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::pair<net::any_io_executor, std::weak_ptr<Closable>>> live;
    struct Waiting {
        std::uint64_t order = 0;
        net::any_io_executor executor;
        std::weak_ptr<Closable> what;
    };
    std::atomic<std::uint64_t> next_wait{0};
    std::unordered_map<std::uint64_t, Waiting> waiting;
};

namespace {

using Impl = Server::Impl;

Request make_request(const bhttp::request<bhttp::string_body>& message, std::string remote, std::uint16_t port) {
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    std::size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    request.version = message.version();
    for (const auto& field : message) request.headers.add(std::string(field.name_string()), std::string(field.value()));
    request.body = message.body();
    request.remote_address = std::move(remote);
    request.local_port = port;
    return request;
}

Response call_handler(const Handler& handler, Request& request) {
    try {
        if (handler) return handler(request);
        return text_response(404, "Not Found");
    } catch (const std::exception& error) {
        LV_LOG_ERROR(kLogTarget, "handler for {} {} failed: {}", request.method, request.path, error.what());
    } catch (...) {
        LV_LOG_ERROR(kLogTarget, "handler for {} {} failed", request.method, request.path);
    }
    return text_response(500, "Internal Server Error");
}

template <class Body>
void copy_headers(const Response& response, bhttp::response<Body>& out, const std::string& server_name) {
    out.result(static_cast<unsigned>(response.status));
    std::string_view reason = reason_phrase(response.status);
    if (!reason.empty()) out.reason(reason);
    for (const auto& [name, value] : response.headers.fields()) out.insert(name, value);
    if (!server_name.empty() && !response.headers.has("Server")) out.set(bhttp::field::server, server_name);
}

bhttp::response<bhttp::string_body> to_beast(const Response& response, unsigned version, bool keep_alive,
                                              const std::string& server_name) {
    bhttp::response<bhttp::string_body> out;
    out.version(version);
    copy_headers(response, out, server_name);
    out.body() = response.body;
    out.keep_alive(keep_alive);
    out.prepare_payload();
    return out;
}

// The HTTP phase of a connection.
class HttpConnection : public Closable {
public:
    explicit HttpConnection(tcp::socket socket) : stream(std::move(socket)) {}
    void force_close() override {
        beast::error_code ec;
        stream.socket().close(ec);
    }
    beast::tcp_stream stream;
};

// ---------------------------------------------------------------------------------------------
// WebSocket

class WebSocketSession : public WebSocketConnection,
                         public Closable,
                         public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(beast::tcp_stream stream, Impl::Ticket ticket, std::shared_ptr<WebSocketHandler> handler)
        : ws_(std::move(stream)),
          ticket_(std::move(ticket)),
          handler_(std::move(handler)),
          wake_(ws_.get_executor(), std::chrono::steady_clock::time_point::max()),
          queue_(ticket_.server().options.max_websocket_queue_bytes) {}

    net::awaitable<void> run(bhttp::request<bhttp::string_body> upgrade_request, std::string subprotocol) {
        auto self = shared_from_this();
        const ServerOptions& options = ticket_.server().options;
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator(
            [subprotocol, server = options.server_name](websocket::response_type& response) {
                if (!server.empty()) response.set(bhttp::field::server, server);
                if (!subprotocol.empty()) response.set(bhttp::field::sec_websocket_protocol, subprotocol);
            }));
        ws_.read_message_max(options.max_websocket_message_bytes);
        ws_.auto_fragment(false);

        auto [accept_error] = co_await ws_.async_accept(upgrade_request, kUseTuple);
        if (accept_error) {
            finish();
            co_return;
        }
        accepted_ = true;
        deliver([&] { handler_->on_open(self); });
        net::co_spawn(ws_.get_executor(), write_loop(self), net::detached);
        co_await read_loop();
        finish();
    }

    // WebSocketConnection
    void send_text(std::string text) override {
        OutgoingMessage message;
        message.kind = OutgoingMessage::Text;
        message.data = std::move(text);
        post_push(std::move(message));
    }
    void send_binary(std::vector<std::uint8_t> bytes, std::optional<std::uint32_t> replace_key) override {
        OutgoingMessage message;
        message.kind = OutgoingMessage::Binary;
        message.data.assign(bytes.begin(), bytes.end());
        message.replace_key = replace_key;
        post_push(std::move(message));
    }
    void close(std::uint16_t code, std::string reason) override {
        net::post(ws_.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)]() mutable {
            self->begin_close(code, std::move(reason));
        });
    }
    bool is_open() const override { return open_.load(); }
    std::uint64_t id() const override { return ticket_.id(); }
    net::any_io_executor executor() { return ws_.get_executor(); }

    // Closable
    void force_close() override {
        finished_ = true;
        open_ = false;
        wake_.cancel();
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

private:
    template <class F>
    void deliver(F&& call) {
        try {
            call();
        } catch (const std::exception& error) {
            LV_LOG_ERROR(kLogTarget, "WebSocket handler failed: {}", error.what());
            begin_close(close_code::internal_error, "internal error");
        } catch (...) {
            LV_LOG_ERROR(kLogTarget, "WebSocket handler failed");
            begin_close(close_code::internal_error, "internal error");
        }
    }

    net::awaitable<void> read_loop() {
        for (;;) {
            beast::flat_buffer buffer;
            auto [ec, size] = co_await ws_.async_read(buffer, kUseTuple);
            if (ec) {
                if (ec == websocket::error::message_too_big)
                    LV_LOG_WARN(kLogTarget, "WebSocket message over {} bytes refused",
                                ticket_.server().options.max_websocket_message_bytes);
                co_return;
            }
            if (finished_) co_return;
            if (ws_.got_text()) {
                std::string text = beast::buffers_to_string(buffer.data());
                deliver([&] { handler_->on_text(std::move(text)); });
            } else {
                auto data = buffer.data();
                const auto* begin = static_cast<const std::uint8_t*>(data.data());
                std::vector<std::uint8_t> bytes(begin, begin + data.size());
                deliver([&] { handler_->on_binary(std::move(bytes)); });
            }
        }
    }

    net::awaitable<void> write_loop([[maybe_unused]] std::shared_ptr<WebSocketSession> keep_alive) {
        for (;;) {
            while (queue_.empty() && !finished_) co_await wake_.async_wait(kUseTuple);
            if (finished_) co_return;
            OutgoingMessage message = *queue_.pop();
            if (message.kind == OutgoingMessage::Close) {
                websocket::close_reason reason;
                reason.code = message.close_code;
                reason.reason = message.data;
                co_await ws_.async_close(reason, kUseTuple);
                co_return;
            }
            ws_.text(message.kind == OutgoingMessage::Text);
            auto [ec, size] = co_await ws_.async_write(net::buffer(message.data), kUseTuple);
            if (ec) co_return;
        }
    }

    void post_push(OutgoingMessage message) {
        if (!open_.load()) return;
        net::post(ws_.get_executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
            self->push(std::move(message));
        });
    }

    void push(OutgoingMessage message) {
        if (closing_ || finished_) return;
        if (queue_.push(std::move(message)) == SendQueue::Push::Overflow) {
            LV_LOG_WARN(kLogTarget, "WebSocket peer does not take its messages; closing the connection");
            begin_close(close_code::policy_violation, "send queue overflow");
            return;
        }
        wake_.cancel();
    }

    void begin_close(std::uint16_t code, std::string reason) {
        if (closing_ || finished_) return;
        closing_ = true;
        open_ = false;
        if (!accepted_) return;
        OutgoingMessage message;
        message.kind = OutgoingMessage::Close;
        message.close_code = code;
        message.data = std::move(reason);
        queue_.push(std::move(message));
        wake_.cancel();
    }

    void finish() {
        bool was_open = accepted_ && !closed_notified_;
        finished_ = true;
        open_ = false;
        wake_.cancel();
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws_).socket().close(ec);
        if (was_open) {
            closed_notified_ = true;
            try {
                handler_->on_close();
            } catch (...) {
                LV_LOG_ERROR(kLogTarget, "WebSocket close handler failed");
            }
        }
    }

    websocket::stream<beast::tcp_stream> ws_;
    Impl::Ticket ticket_;
    std::shared_ptr<WebSocketHandler> handler_;
    net::steady_timer wake_;  // never expires; cancelled to wake the write loop
    SendQueue queue_;
    std::atomic<bool> open_{true};
    bool accepted_ = false;
    bool closing_ = false;
    bool finished_ = false;
    bool closed_notified_ = false;
};

// ---------------------------------------------------------------------------------------------
// Server-sent events

class EventStreamSession : public EventStream,
                           public Closable,
                           public std::enable_shared_from_this<EventStreamSession> {
public:
    EventStreamSession(beast::tcp_stream stream, Impl::Ticket ticket)
        : stream_(std::move(stream)),
          ticket_(std::move(ticket)),
          wake_(stream_.get_executor(), std::chrono::steady_clock::time_point::max()),
          max_queue_bytes_(ticket_.server().options.max_websocket_queue_bytes) {}

    net::awaitable<void> run(Response response, unsigned version) {
        auto self = shared_from_this();
        bhttp::response<bhttp::empty_body> head;
        head.version(version);
        copy_headers(response, head, ticket_.server().options.server_name);
        head.set(bhttp::field::content_type, "text/event-stream");
        if (!response.headers.has("Cache-Control")) head.set(bhttp::field::cache_control, "no-cache");
        head.keep_alive(false);
        head.chunked(true);
        bhttp::response_serializer<bhttp::empty_body> serializer(head);
        stream_.expires_after(kWriteTimeout);
        auto [head_error, head_size] = co_await bhttp::async_write_header(stream_, serializer, kUseTuple);
        stream_.expires_never();
        if (head_error) {
            finish();
            co_return;
        }
        started_ = true;
        net::co_spawn(stream_.get_executor(), watch_peer(self), net::detached);
        try {
            response.event_stream(self);
        } catch (...) {
            LV_LOG_ERROR(kLogTarget, "event-stream handler failed");
            closing_ = true;
        }
        co_await write_loop();
        finish();
    }

    void send_event(std::string_view event, std::string_view data, std::string_view id) override {
        post_enqueue(format_sse_event(event, data, id));
    }
    void send_comment(std::string_view text) override {
        std::string frame = ": ";
        frame += text;
        frame += "\n\n";
        post_enqueue(std::move(frame));
    }
    void send_retry(std::chrono::milliseconds delay) override { post_enqueue(format_sse_retry(delay)); }
    void close() override {
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            self->closing_ = true;
            self->open_ = false;
            self->wake_.cancel();
        });
    }
    bool is_open() const override { return open_.load(); }
    void on_close(std::function<void()> callback) override {
        net::post(stream_.get_executor(), [self = shared_from_this(), callback = std::move(callback)]() mutable {
            if (self->finished_) {
                callback();
            } else {
                self->close_callbacks_.push_back(std::move(callback));
            }
        });
    }
    void force_close() override {
        finished_ = true;
        open_ = false;
        wake_.cancel();
        beast::error_code ec;
        stream_.socket().close(ec);
    }
    net::any_io_executor executor() { return stream_.get_executor(); }

private:
    void post_enqueue(std::string frame) {
        if (!open_.load()) return;
        net::post(stream_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
            if (self->closing_ || self->finished_) return;
            self->queued_bytes_ += frame.size();
            if (self->queued_bytes_ > self->max_queue_bytes_) {
                LV_LOG_WARN(kLogTarget, "event-stream peer does not take its events; closing the stream");
                self->queue_.clear();
                self->closing_ = true;
                self->open_ = false;
            } else {
                self->queue_.push_back(std::move(frame));
            }
            self->wake_.cancel();
        });
    }

    // Any byte or error from the peer ends the stream: an event-stream client only listens.
    net::awaitable<void> watch_peer([[maybe_unused]] std::shared_ptr<EventStreamSession> keep_alive) {
        char byte = 0;
        co_await stream_.socket().async_read_some(net::buffer(&byte, 1), kUseTuple);
        finished_ = true;
        open_ = false;
        wake_.cancel();
    }

    net::awaitable<void> write_loop() {
        for (;;) {
            while (queue_.empty() && !closing_ && !finished_) co_await wake_.async_wait(kUseTuple);
            if (finished_) co_return;
            if (queue_.empty() && closing_) {
                co_await net::async_write(stream_.socket(), bhttp::make_chunk_last(), kUseTuple);
                co_return;
            }
            std::string frame = std::move(queue_.front());
            queue_.pop_front();
            queued_bytes_ -= frame.size();
            auto [ec, size] = co_await net::async_write(stream_.socket(), bhttp::make_chunk(net::buffer(frame)), kUseTuple);
            if (ec) co_return;
        }
    }

    void finish() {
        finished_ = true;
        open_ = false;
        wake_.cancel();
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
        auto callbacks = std::move(close_callbacks_);
        close_callbacks_.clear();
        for (auto& callback : callbacks) {
            try {
                callback();
            } catch (...) {
                LV_LOG_ERROR(kLogTarget, "event-stream close handler failed");
            }
        }
    }

    beast::tcp_stream stream_;
    Impl::Ticket ticket_;
    net::steady_timer wake_;
    std::deque<std::string> queue_;
    std::size_t queued_bytes_ = 0;
    std::size_t max_queue_bytes_;
    std::vector<std::function<void()>> close_callbacks_;
    std::atomic<bool> open_{true};
    bool started_ = false;
    bool closing_ = false;
    bool finished_ = false;
};

// ---------------------------------------------------------------------------------------------
// Connections

net::awaitable<void> write_plain(beast::tcp_stream& stream, const Response& response, unsigned version,
                                 bool keep_alive, const std::string& server_name, beast::error_code* error) {
    auto out = to_beast(response, version, keep_alive, server_name);
    stream.expires_after(kWriteTimeout);
    auto [ec, size] = co_await bhttp::async_write(stream, out, kUseTuple);
    if (error) *error = ec;
}

// The answer to HEAD: the headers the GET answer would have, its Content-Length included, no body.
net::awaitable<void> write_head_only(beast::tcp_stream& stream, const Response& response, unsigned version,
                                     bool keep_alive, const std::string& server_name, beast::error_code* error) {
    bhttp::response<bhttp::empty_body> out;
    out.version(version);
    copy_headers(response, out, server_name);
    if (!response.event_stream) out.content_length(response.body.size());
    out.keep_alive(keep_alive);
    stream.expires_after(kWriteTimeout);
    auto [ec, size] = co_await bhttp::async_write(stream, out, kUseTuple);
    if (error) *error = ec;
}

// Waits on the connection's strand, without holding a thread, until the completion handed to
// `response.deferred` is called from any thread, or until `limit` passes (503).
net::awaitable<Response> await_deferred(beast::tcp_stream& stream, Response response,
                                        std::chrono::milliseconds limit) {
    struct Pending {
        explicit Pending(net::any_io_executor executor) : timer(std::move(executor)) {}
        net::steady_timer timer;
        std::optional<Response> answer;
    };
    auto executor = stream.get_executor();
    auto pending = std::make_shared<Pending>(executor);
    pending->timer.expires_after(limit);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto complete = [executor, pending, answered](Response answer) {
        if (answered->exchange(true)) return;
        net::post(executor, [pending, answer = std::move(answer)]() mutable {
            pending->answer = std::move(answer);
            pending->timer.cancel();
        });
    };
    try {
        response.deferred(complete);
    } catch (...) {
        LV_LOG_ERROR(kLogTarget, "deferred handler failed");
        complete(text_response(500, "Internal Server Error"));
    }
    while (!pending->answer) {
        auto [ec] = co_await pending->timer.async_wait(kUseTuple);
        if (!ec) break;  // the limit passed
    }
    if (!pending->answer) co_return text_response(503, "Service Unavailable");
    Response answer = std::move(*pending->answer);
    if (answer.deferred) co_return text_response(500, "Internal Server Error");
    co_return answer;
}

// Why the server itself refuses a request whose header it has read, or nothing.
const char* header_refusal(const bhttp::request<bhttp::string_body>& message) {
    if (message.count(bhttp::field::host) > 1) return "more than one Host field";
    if (message.count(bhttp::field::origin) > 1) return "more than one Origin field";
    // Only plain "chunked" is read as a body; anything else would leave the body's end unknown.
    std::size_t codings = message.count(bhttp::field::transfer_encoding);
    if (codings > 1) return "unsupported Transfer-Encoding";
    if (codings == 1) {
        std::string_view value = util::trim(message[bhttp::field::transfer_encoding], util::kBlanks);
        if (!iequals(value, "chunked")) return "unsupported Transfer-Encoding";
    }
    return nullptr;
}

// A request the parser refused (as opposed to a closed, reset or timed-out connection).
bool is_malformed_request(const beast::error_code& ec) {
    const auto& http_category = beast::error_code(bhttp::error::bad_target).category();
    return ec.category() == http_category && ec != bhttp::error::end_of_stream &&
           ec != bhttp::error::partial_message;
}

void shut_down(beast::tcp_stream& stream) {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

// Closing a socket that still holds unread request bytes resets the connection, and the reset can
// overtake the refusal just written, so the client sees a broken connection instead of the status.
// After a refusal the rest of the request is read and dropped until the client closes, for at most
// a second and 8 MiB.
net::awaitable<void> drain_unread(beast::tcp_stream& stream) {
    stream.expires_after(std::chrono::seconds(1));
    std::array<char, 16 * 1024> scrap;
    std::size_t dropped = 0;
    while (dropped < 8 * 1024 * 1024) {
        auto [ec, size] = co_await stream.async_read_some(net::buffer(scrap), kUseTuple);
        if (ec) break;
        dropped += size;
    }
}

net::awaitable<void> serve_connection(std::shared_ptr<Impl> server, tcp::socket socket) {
    Impl::Ticket ticket(server);
    auto connection = std::make_shared<HttpConnection>(std::move(socket));
    beast::tcp_stream& stream = connection->stream;
    server->track(ticket.id(), stream.get_executor(), connection);
    const ServerOptions& options = server->options;

    if (ticket.over_limit() && !server->evict_longest_waiting()) {
        Response busy = text_response(503, "Too many connections");
        co_await write_plain(stream, busy, 11, false, options.server_name, nullptr);
        shut_down(stream);
        co_return;
    }

    std::string remote;
    {
        beast::error_code ec;
        auto endpoint = stream.socket().remote_endpoint(ec);
        if (!ec) remote = endpoint.address().to_string();
    }

    beast::flat_buffer buffer;
    bool first_request = true;
    bool refused = false;
    for (;;) {
        bhttp::request_parser<bhttp::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(options.max_header_bytes));
        parser.body_limit(options.max_body_bytes);
        stream.expires_after(first_request ? options.header_timeout : options.idle_timeout);
        first_request = false;
        server->mark_waiting(ticket.id(), stream.get_executor(), connection);
        auto [read_error, read_size] = co_await bhttp::async_read_header(stream, buffer, parser, kUseTuple);
        server->unmark_waiting(ticket.id());
        if (!read_error) {
            if (const char* refusal = header_refusal(parser.get())) {
                LV_LOG_DEBUG(kLogTarget, "request refused: {}", refusal);
                co_await write_plain(stream, text_response(400, "Bad Request"), 11, false, options.server_name,
                                     nullptr);
                refused = true;
                break;
            }
            stream.expires_after(options.idle_timeout);
            std::tie(read_error, read_size) = co_await bhttp::async_read(stream, buffer, parser, kUseTuple);
        }
        if (read_error) {
            int status = 0;
            if (read_error == bhttp::error::body_limit) status = 413;
            else if (read_error == bhttp::error::header_limit) status = 431;
            else if (is_malformed_request(read_error))
                status = 400;
            if (status != 0) {
                co_await write_plain(stream, text_response(status, std::string(reason_phrase(status))), 11, false,
                                     options.server_name, nullptr);
                refused = true;
            }
            break;
        }

        Request request = make_request(parser.get(), remote, server->port);
        unsigned version = parser.get().version();
        bool keep_alive = parser.get().keep_alive();

        if (websocket::is_upgrade(parser.get())) {
            UpgradeDecision decision;
            if (server->upgrade) {
                try {
                    decision = server->upgrade(request);
                } catch (...) {
                    LV_LOG_ERROR(kLogTarget, "upgrade handler for {} failed", request.path);
                    decision.refusal = text_response(500, "Internal Server Error");
                }
            } else {
                decision.refusal = text_response(400, "WebSocket is not served here");
            }
            if (decision.refusal || !decision.handler) {
                Response refusal = decision.refusal ? std::move(*decision.refusal) : text_response(403, "Forbidden");
                co_await write_plain(stream, refusal, version, false, options.server_name, nullptr);
                shut_down(stream);
                co_return;
            }
            std::uint64_t id = ticket.id();
            auto session = std::make_shared<WebSocketSession>(std::move(stream), std::move(ticket),
                                                              std::move(decision.handler));
            server->track(id, session->executor(), session);
            co_await session->run(parser.release(), std::move(decision.subprotocol));
            co_return;
        }

        Response response = call_handler(server->handler, request);
        if (response.deferred) response = co_await await_deferred(stream, std::move(response), options.deferred_timeout);
        if (request.method == "HEAD") {
            beast::error_code write_error;
            co_await write_head_only(stream, response, version, keep_alive, options.server_name, &write_error);
            if (write_error || !keep_alive) break;
            continue;
        }
        if (response.event_stream) {
            std::uint64_t id = ticket.id();
            auto session = std::make_shared<EventStreamSession>(std::move(stream), std::move(ticket));
            server->track(id, session->executor(), session);
            co_await session->run(std::move(response), version);
            co_return;
        }
        beast::error_code write_error;
        co_await write_plain(stream, response, version, keep_alive, options.server_name, &write_error);
        if (write_error || !keep_alive) break;
    }
    shut_down(stream);
    if (refused) co_await drain_unread(stream);
}

net::awaitable<void> accept_loop(std::shared_ptr<Impl> server) {
    net::steady_timer pause(server->acceptor.get_executor());
    for (;;) {
        auto [ec, socket] =
            co_await server->acceptor.async_accept(net::any_io_executor(net::make_strand(server->io)), kUseTuple);
        if (server->stopped.load() || !server->acceptor.is_open()) co_return;
        if (ec) {
            // Out of descriptors and the like: wait a little instead of spinning.
            LV_LOG_WARN(kLogTarget, "accept failed: {}", error_text(ec));
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(kUseTuple);
            continue;
        }
        // Replies must not wait for the peer's acknowledgement of the previous segment.
        beast::error_code option_error;
        socket.set_option(tcp::no_delay(true), option_error);
        auto executor = socket.get_executor();
        net::co_spawn(executor, serve_connection(server, std::move(socket)), net::detached);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

util::Result<std::unique_ptr<Server>> Server::start(net::io_context& io, ServerOptions options, Handler handler,
                                                    UpgradeHandler upgrade) {
    beast::error_code ec;
    net::ip::address address = net::ip::make_address(options.address, ec);
    if (ec) return util::err("invalid listen address " + options.address);
    auto impl = std::make_shared<Impl>(io, std::move(options), std::move(handler), std::move(upgrade));
    tcp::endpoint endpoint(address, impl->options.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return util::err(error_text(ec));
    impl->port = impl->acceptor.local_endpoint(ec).port();
    if (ec) return util::err(error_text(ec));
    net::co_spawn(impl->acceptor.get_executor(), accept_loop(impl), net::detached);
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() { stop(); }
std::uint16_t Server::port() const { return impl_->port; }
const ServerOptions& Server::options() const { return impl_->options; }
std::size_t Server::connection_count() const { return impl_->open.load(); }
void Server::stop() { impl_->stop(); }

}  // namespace lumavant::http

// The WebSocket phase of a connection (see websocket_session.h): the handshake on the upgrade
// request, then a read loop that hands each message to the handler and a write loop that drains
// the send queue, both on the connection's strand, so the session's state needs no lock; other
// threads reach it only by posting to that strand. Every write is watched as the HTTP answers
// are: a peer that takes nothing of it for stuck_write_after may be made to give way to a new
// connection, and one that takes nothing for write_stall_timeout is closed. Each message the peer
// sends is noted in the registry, which makes the one silent longest give way when the places run
// out.
#include "http/websocket_session.h"

#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "http/send_queue.h"
#include "logging/log.h"
#include "util/heap_trim.h"

namespace lumavant::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::http";
constexpr auto kUseTuple = net::as_tuple(net::use_awaitable);
constexpr int kNotSentLowWaterBytes = 128 * 1024;

// The upgrade request again in Beast's form, field by field as it arrived, for the handshake.
bhttp::request<bhttp::empty_body> handshake_request(const Request& request) {
    bhttp::request<bhttp::empty_body> message;
    message.method_string(request.method);
    message.target(request.target);
    message.version(request.version);
    for (const auto& [name, value] : request.headers.fields()) message.insert(name, value);
    return message;
}

// The socket's rate policy, which limits nothing: it notes when a write to the socket last took
// bytes, which the write watch cannot see from outside Beast's composed write of a whole message.
// Touched only on the connection's strand.
class WriteProgress {
public:
    std::chrono::steady_clock::time_point last_taken() const { return last_taken_; }

private:
    friend class beast::rate_policy_access;
    static constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
    std::size_t available_read_bytes() const noexcept { return kAll; }
    std::size_t available_write_bytes() const noexcept { return kAll; }
    void transfer_read_bytes(std::size_t) noexcept {}
    void transfer_write_bytes(std::size_t bytes) noexcept {
        if (bytes > 0) last_taken_ = std::chrono::steady_clock::now();
    }
    void on_timer() noexcept {}

    std::chrono::steady_clock::time_point last_taken_{};
};

using Stream = beast::basic_stream<tcp, net::any_io_executor, WriteProgress>;

// A read loop and a write loop on the connection's strand. Messages to send wait in a SendQueue;
// the write loop sleeps on a timer that never expires and is cancelled to wake it.
class WebSocketSession : public WebSocketConnection, public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(tcp::socket socket, ConnectionRegistry::Ticket ticket, std::shared_ptr<ConnectionRegistry> registry,
                     std::shared_ptr<WebSocketHandler> handler, const ServerOptions& options)
        : ws_(std::move(socket)),
          ticket_(std::move(ticket)),
          registry_(std::move(registry)),
          handler_(std::move(handler)),
          wake_(ws_.get_executor(), std::chrono::steady_clock::time_point::max()),
          write_watch_(ws_.get_executor()),
          queue_(options.max_websocket_queue_bytes),
          server_name_(options.server_name),
          max_message_bytes_(options.max_websocket_message_bytes),
          stuck_write_after_(options.stuck_write_after),
          write_stall_timeout_(options.write_stall_timeout) {}

    net::awaitable<void> run(std::shared_ptr<WebSocketSession> self, const Request& upgrade_request,
                             std::string subprotocol) {
        beast::get_lowest_layer(ws_).expires_never();
        // The kernel holds at most this much not yet sent, so what is handed to the socket (a
        // stream's parts) stays little ahead of an answer queued after it.
        beast::error_code lowat_error;
        beast::get_lowest_layer(ws_).socket().set_option(
            net::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>(kNotSentLowWaterBytes), lowat_error);
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator(
            [subprotocol, server = server_name_](websocket::response_type& response) {
                if (!server.empty()) response.set(bhttp::field::server, server);
                if (!subprotocol.empty()) response.set(bhttp::field::sec_websocket_protocol, subprotocol);
            }));
        ws_.read_message_max(max_message_bytes_);
        ws_.auto_fragment(false);

        bhttp::request<bhttp::empty_body> handshake = handshake_request(upgrade_request);
        auto [accept_error] = co_await ws_.async_accept(handshake, kUseTuple);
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
    void send_text(std::string text, std::optional<std::uint32_t> replace_key) override {
        OutgoingMessage message;
        message.kind = OutgoingMessage::Text;
        message.data = std::move(text);
        message.replace_key = replace_key;
        post_push(std::move(message));
    }
    void send_reply_text(std::string text, bool after_binary) override {
        OutgoingMessage message;
        message.kind = OutgoingMessage::Text;
        message.data = std::move(text);
        message.ahead = true;
        message.after_parts = after_binary;
        post_push(std::move(message));
    }
    using WebSocketConnection::send_binary;
    void send_binary(util::PooledBuffer bytes, std::optional<std::uint32_t> replace_key) override {
        OutgoingMessage message;
        message.kind = OutgoingMessage::Binary;
        message.bytes = std::move(bytes);
        message.replace_key = replace_key;
        post_push(std::move(message));
    }
    void close(std::uint16_t code, std::string reason) override {
        net::post(ws_.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)]() mutable {
            self->begin_close(code, std::move(reason));
        });
    }
    bool is_open() const override { return open_.load(); }
    std::size_t unsent_bytes() const override { return posted_bytes_.load() + queued_bytes_.load(); }
    std::uint64_t id() const override { return ticket_.id(); }
    net::any_io_executor executor() { return ws_.get_executor(); }

    // For the registry (close_on_strand), on the strand; also how an overflow or a stalled write
    // ends the connection. The write under way, if any, ends with an error, and so does the read.
    void force_close() {
        finished_ = true;
        open_ = false;
        wake_.cancel();
        end_write_watch();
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
                    LV_LOG_WARN(kLogTarget, "WebSocket message over {} bytes refused", max_message_bytes_);
                co_return;
            }
            if (finished_) co_return;
            // Only messages count as the peer's life: Beast answers pings itself, unseen here.
            registry_->note_message(ticket_.id(), std::chrono::steady_clock::now());
            if (ws_.got_text()) {
                std::string text = beast::buffers_to_string(buffer.data());
                deliver([&] { handler_->on_text(std::move(text)); });
            } else {
                auto data = buffer.data();
                const auto* begin = static_cast<const std::uint8_t*>(data.data());
                std::vector<std::uint8_t> bytes(begin, begin + data.size());
                deliver([&] { handler_->on_binary(std::move(bytes)); });
            }
            util::note_work_done(size);
        }
    }

    net::awaitable<void> write_loop([[maybe_unused]] std::shared_ptr<WebSocketSession> keep_alive) {
        for (;;) {
            while (queue_.empty() && !finished_) co_await wake_.async_wait(kUseTuple);
            if (finished_) co_return;
            OutgoingMessage message = *queue_.pop();
            queued_bytes_ = queue_.bytes();
            if (message.kind == OutgoingMessage::Close) {
                websocket::close_reason reason;
                reason.code = message.close_code;
                reason.reason = message.data;
                watch_write();
                co_await ws_.async_close(reason, kUseTuple);
                end_write_watch();
                co_return;
            }
            ws_.text(message.kind == OutgoingMessage::Text);
            net::const_buffer payload = message.kind == OutgoingMessage::Binary
                                            ? net::buffer(message.bytes.data(), message.bytes.size())
                                            : net::buffer(message.data);
            watch_write();
            auto [ec, size] = co_await ws_.async_write(payload, kUseTuple);
            end_write_watch();
            util::note_work_done(payload.size());
            if (ec) co_return;
        }
    }

    // From the start of a write until it ends, the watch looks at the time the socket last took
    // bytes of it: quiet for stuck_write_after, the connection counts as waiting (the registry may
    // make it give way, and then closes it); quiet for write_stall_timeout, it is closed.
    void watch_write() {
        writing_since_ = std::chrono::steady_clock::now();
        ++watch_round_;
        check_write(watch_round_);
    }

    void check_write(std::uint64_t round) {
        auto now = std::chrono::steady_clock::now();
        auto quiet_since = std::max(writing_since_, ws_.next_layer().rate_policy().last_taken());
        if (now - quiet_since >= write_stall_timeout_) {
            LV_LOG_WARN(kLogTarget, "WebSocket peer takes nothing of its messages; closing the connection");
            force_close();
            return;
        }
        set_stuck(now - quiet_since >= stuck_write_after_);
        // Stuck, it looks again in a while, to see the peer take bytes again or the stall limit pass.
        auto next = stuck_ ? std::min(now + stuck_write_after_, quiet_since + write_stall_timeout_)
                           : quiet_since + stuck_write_after_;
        write_watch_.expires_at(next);
        write_watch_.async_wait([weak = weak_from_this(), round](const beast::error_code& ec) {
            auto self = weak.lock();
            if (ec || !self || self->watch_round_ != round || self->finished_) return;
            self->check_write(round);
        });
    }

    void end_write_watch() {
        ++watch_round_;
        write_watch_.cancel();
        set_stuck(false);
    }

    void set_stuck(bool stuck) {
        if (stuck == stuck_) return;
        stuck_ = stuck;
        if (stuck) {
            registry_->mark_waiting(ticket_.id());
        } else {
            registry_->unmark_waiting(ticket_.id());
        }
    }

    void post_push(OutgoingMessage message) {
        if (!open_.load()) return;
        posted_bytes_ += message.size();
        net::post(ws_.get_executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
            self->posted_bytes_ -= message.size();
            self->push(std::move(message));
        });
    }

    void push(OutgoingMessage message) {
        if (closing_ || finished_) return;
        SendQueue::Push pushed = queue_.push(std::move(message));
        queued_bytes_ = queue_.bytes();
        if (pushed == SendQueue::Push::Overflow) {
            // A Close frame would wait behind the message the peer is not taking, holding the
            // socket, its place and that message; the socket is closed at once instead.
            LV_LOG_WARN(kLogTarget, "WebSocket peer does not take its messages; closing the connection");
            force_close();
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

    websocket::stream<Stream> ws_;
    ConnectionRegistry::Ticket ticket_;
    std::shared_ptr<ConnectionRegistry> registry_;
    std::shared_ptr<WebSocketHandler> handler_;
    net::steady_timer wake_;  // never expires; cancelled to wake the write loop
    net::steady_timer write_watch_;
    SendQueue queue_;
    const std::string server_name_;
    const std::size_t max_message_bytes_;
    const std::chrono::milliseconds stuck_write_after_;
    const std::chrono::milliseconds write_stall_timeout_;
    std::chrono::steady_clock::time_point writing_since_{};  // the start of the write being watched
    std::uint64_t watch_round_ = 0;  // tells a watch that has ended from the one under way
    bool stuck_ = false;  // marked waiting in the registry because the write under way is quiet
    std::atomic<bool> open_{true};
    // unsent_bytes(): posted to the strand and not yet queued, and queued (mirrors queue_.bytes()).
    std::atomic<std::size_t> posted_bytes_{0};
    std::atomic<std::size_t> queued_bytes_{0};
    bool accepted_ = false;
    bool closing_ = false;
    bool finished_ = false;
    bool closed_notified_ = false;
};

}  // namespace

net::awaitable<void> run_websocket_session(WebSocketStart start) {
    std::uint64_t id = start.ticket.id();
    auto session = std::make_shared<WebSocketSession>(std::move(start.socket), std::move(start.ticket), start.registry,
                                                      std::move(start.handler), start.options);
    start.registry->track(id, close_on_strand(session->executor(), std::weak_ptr<WebSocketSession>(session)));
    return session->run(session, start.request, std::move(start.subprotocol));
}

}  // namespace lumavant::http

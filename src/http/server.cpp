// The Beast side of http::Server: the listener, the HTTP phase of each connection (HttpSession,
// which reads top to bottom in the order a request is served) and the event-stream phase an
// answer can turn a connection into. The WebSocket phase is in websocket_session.cpp; which
// connections are open, and which one gives way at the limit, is the ConnectionRegistry's.
// Every connection runs on a strand of its own, so its state needs no lock; other threads reach it
// only by posting to that strand.
// The file is longer than most on purpose: Beast's coroutine code costs half a minute of compile
// time per translation unit, so all of it but the WebSocket phase stays here.
#include <utility>  // before Asio in C++20 mode

#include "http/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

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

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/connection_registry.h"
#include "http/websocket_session.h"
#include "logging/log.h"
#include "util/heap_trim.h"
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
// The piece of a file answer read from disk and written at a time.
constexpr std::uint64_t kFilePieceBytes = 1024 * 1024;
// How often a connection whose client has not taken its answers looks whether it has.
constexpr std::chrono::milliseconds kUntakenPoll{10};
// How often a request in the lobby looks for an HTTP place: a crowd of short answers frees and
// marks places every few milliseconds, and at most max_connections requests look, each for at most
// lobby_place_wait.
constexpr std::chrono::milliseconds kLobbyPoll{5};
// What a connection whose answer is held back reads ahead of it at most, while it watches for its
// peer's close: a pipelined request or a few. Beyond it the watch stops and the hold runs out.
constexpr std::size_t kHeldReadAhead = 64 * 1024;

std::string error_text(const beast::error_code& ec) {
    if (ec.category() == boost::system::system_category() || ec.category() == net::error::get_system_category())
        return util::os_error(ec.value());
    return ec.message();
}

}  // namespace

// What the listener and its connections share; every HttpSession holds it, so it outlives the
// Server object while a connection still runs.
class Server::Impl : public std::enable_shared_from_this<Server::Impl> {
public:
    Impl(net::io_context& io_context, ServerOptions server_options, Handler request_handler,
         UpgradeHandler upgrade_handler)
        : io(io_context),
          options(std::move(server_options)),
          handler(std::move(request_handler)),
          upgrade(std::move(upgrade_handler)),
          registry(std::make_shared<ConnectionRegistry>(options.max_connections, options.max_websockets,
                                                        options.silent_websocket_gives_way_after)),
          acceptor(net::make_strand(io_context)) {}

    void stop() {
        if (!registry->stop()) return;
        net::post(acceptor.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            self->acceptor.close(ec);
        });
    }

    net::io_context& io;
    ServerOptions options;
    Handler handler;
    UpgradeHandler upgrade;
    std::shared_ptr<ConnectionRegistry> registry;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
};

namespace {

using Impl = Server::Impl;

// The origin form ("/path?query") of a request target; an absolute-form target
// ("http://host:port/path?query") loses its scheme and authority.
std::string_view origin_form(std::string_view target) {
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (target.size() < scheme.size() || !iequals(target.substr(0, scheme.size()), scheme)) continue;
        std::string_view rest = target.substr(scheme.size());
        std::size_t end_of_authority = rest.find_first_of("/?");
        if (end_of_authority == std::string_view::npos) return "/";
        return rest.substr(end_of_authority);
    }
    return target;
}

Request make_request(const bhttp::request<bhttp::string_body>& message, std::string remote, std::uint16_t port) {
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    std::string_view origin = origin_form(request.target);
    std::size_t question = origin.find('?');
    request.path = std::string(origin.substr(0, question));
    if (request.path.empty()) request.path = "/";
    if (question != std::string_view::npos) request.query = std::string(origin.substr(question + 1));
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

// The status the server answers a request it could not read with, or 0 when the connection just
// ended (closed, reset, timed out).
int read_refusal_status(const beast::error_code& ec) {
    if (ec == bhttp::error::body_limit) return 413;
    if (ec == bhttp::error::header_limit) return 431;
    if (is_malformed_request(ec)) return 400;
    return 0;
}

// Whether the client waits for 100 Continue before it sends the body.
bool expects_continue(const bhttp::request<bhttp::string_body>& message) {
    if (message.version() < 11) return false;
    std::string_view value = message[bhttp::field::expect];
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return iequals(value, "100-continue");
}

UpgradeDecision decide_upgrade(const UpgradeHandler& upgrade, Request& request) {
    UpgradeDecision decision;
    if (!upgrade) {
        decision.refusal = text_response(400, "WebSocket is not served here");
        return decision;
    }
    try {
        decision = upgrade(request);
    } catch (...) {
        LV_LOG_ERROR(kLogTarget, "upgrade handler for {} failed", request.path);
        decision.refusal = text_response(500, "Internal Server Error");
    }
    return decision;
}

// The event-stream phase of a connection whose answer is an event stream (below HttpSession).
net::awaitable<void> run_event_stream(beast::tcp_stream stream, ConnectionRegistry::Ticket ticket,
                                      std::shared_ptr<ConnectionRegistry> registry, const ServerOptions& options,
                                      Response response, unsigned version);

// One connection from its accept on: requests read and answered in turn while the client keeps
// the connection alive, until either side closes it or an upgrade or an event stream takes it over.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(std::shared_ptr<Impl> server, tcp::socket socket)
        : server_(std::move(server)),
          options_(server_->options),
          ticket_(server_->registry->admit()),
          stream_(std::move(socket)),
          read_deadline_(stream_.get_executor()),
          stuck_watch_(stream_.get_executor()),
          hold_timer_(stream_.get_executor()) {}

    net::awaitable<void> run([[maybe_unused]] std::shared_ptr<HttpSession> keep_alive) {
        server_->registry->track(ticket_.id(), close_on_strand(stream_.get_executor(), weak_from_this()),
                                 give_way_on_strand());
        if (!co_await take_place()) co_return;
        remote_ = peer_address();
        for (;;) {
            if (!co_await wait_for_taken_answers()) break;
            bhttp::request_parser<bhttp::string_body> parser;
            // From the first byte of the header to the last of the body the connection may give way.
            answering_ = false;
            if (in_lobby_) {
                // It holds no place to give way from.
            } else if (first_request_) {
                server_->registry->mark_arriving(ticket_.id());
            } else {
                server_->registry->mark_waiting(ticket_.id());
            }
            bool header_read = co_await read_header(parser);
            if (in_lobby_) {
                // An upgrade needs no HTTP place; anything else waits for one.
                bool waits = header_read && !websocket::is_upgrade(parser.get());
                bool placed = waits && co_await wait_for_place();
                if (!placed) server_->registry->leave_lobby();
                in_lobby_ = false;
                if (waits && !placed) {
                    co_await refuse_evicted();
                    break;
                }
            }
            if (!header_read) break;
            bool body_left = false;
            if (options_.reads_bodies) {
                if (!co_await read_body(parser)) break;
            } else {
                body_left = !take_buffered_body(parser);
            }
            server_->registry->unmark_waiting(ticket_.id());
            const bhttp::request<bhttp::string_body>& message = parser.get();
            Request request = make_request(message, remote_, server_->port);
            if (body_left) {
                request.body.clear();
                unread_ = true;
            }
            if (websocket::is_upgrade(message)) {
                co_await upgrade(request, message.version());
                co_return;
            }
            // Made to give way now, the connection finishes this answer and then closes.
            mark_answering();
            Response response = co_await route(request);
            bool keep_alive = message.keep_alive() && !body_left;
            if (response.hold_back.count() > 0) {
                HoldEnd held = co_await hold_back(response.hold_back);
                if (held == HoldEnd::PeerGone) break;
                if (held == HoldEnd::GaveWay) {
                    response = too_many_connections();
                    keep_alive = false;
                    unread_ = true;  // what it sent ahead is dropped, so that no reset overtakes the 503
                }
            }
            const std::size_t work_bytes = std::max(request.body.size(), response.body.size());
            Next next = co_await write(request, std::move(response), message.version(), keep_alive);
            util::note_work_done(work_bytes);
            if (next == Next::HandedOver) co_return;
            if (next == Next::Close || evicted_) break;
        }
        co_await end();
    }

    // For the registry (close_on_strand), on the strand.
    void force_close() {
        hold_timer_.cancel();
        beast::error_code ec;
        stream_.socket().close(ec);
    }

private:
    enum class Next { ReadNext, Close, HandedOver };
    // How the hold of an answer ended: its time ran out, its peer left, or it gave way.
    enum class HoldEnd { Over, PeerGone, GaveWay };
    // The read under way, which giving way or the body deadline may cut short.
    enum class Reading { None, Header, Body, Drain };

    // For the registry: the connection gives way to a new one, on its strand. A read under way is
    // cut short (its caller answers 503 when part of a request has come), and so is a stuck answer
    // (its client reads nothing, so nothing more is said); an answer being made is finished first,
    // and the connection then closes instead of reading the next request.
    ConnectionRegistry::Closer give_way_on_strand() {
        return [executor = stream_.get_executor(), weak = weak_from_this()] {
            net::post(executor, [weak] {
                auto self = weak.lock();
                if (!self) return;
                self->evicted_ = true;
                if (self->reading_ != Reading::None || self->stuck_) self->stream_.cancel();
                if (self->holding_) self->hold_timer_.cancel();
            });
        };
    }

    // One read in `phase`; a connection that has already been made to give way does not start it.
    template <class Read>
    net::awaitable<std::tuple<beast::error_code, std::size_t>> cancellable_read(Reading phase, Read read) {
        if (evicted_ && phase != Reading::Drain)
            co_return std::tuple(beast::error_code(net::error::operation_aborted), std::size_t{0});
        reading_ = phase;
        auto result = co_await read();
        reading_ = Reading::None;
        co_return result;
    }

    // Beyond the connection limit, this connection takes the place of the one that has waited
    // longest for its next request; when none waits, it is answered 503 and closed, unless it may
    // read its request in the lobby (an upgrade needs no HTTP place).
    net::awaitable<bool> take_place() {
        if (!ticket_.over_limit() || server_->registry->evict_longest_waiting()) co_return true;
        placed_ = false;
        if (server_->upgrade && server_->registry->enter_lobby()) {
            in_lobby_ = true;
            co_return true;
        }
        co_await refuse_evicted();
        co_await end();
        co_return false;
    }

    // In the lobby a deadline cuts the read short, since the socket's own expiry would close it and
    // leave no way to answer the 503 it is owed; the expiry only guards against a client that
    // never reads.
    net::awaitable<std::tuple<beast::error_code, std::size_t>> read_header_once(
        bhttp::request_parser<bhttp::string_body>& parser) {
        if (in_lobby_) {
            stream_.expires_after(options_.lobby_header_timeout + options_.write_stall_timeout);
            read_deadline_.expires_after(options_.lobby_header_timeout);
            read_deadline_.async_wait([weak = weak_from_this()](const beast::error_code& ec) {
                auto self = weak.lock();
                if (ec || !self || self->reading_ != Reading::Header) return;
                self->stream_.cancel();
            });
        }
        auto result = co_await cancellable_read(
            Reading::Header, [&] { return bhttp::async_read_header(stream_, buffer_, parser, kUseTuple); });
        if (in_lobby_) read_deadline_.cancel();
        co_return result;
    }

    // Made to give way while its first request is coming, a connection of a server that upgrades
    // goes on reading it in the lobby, when there is room: it may be a window's upgrade, which needs
    // no HTTP place, and it has had no answer yet. It holds no place any more.
    bool continue_in_lobby() {
        if (!server_->upgrade || !server_->registry->enter_lobby()) return false;
        evicted_ = false;
        placed_ = false;
        in_lobby_ = true;
        return true;
    }

    // A request read in the lobby that is no upgrade waits for an HTTP place, looking every
    // kLobbyPoll, for at most lobby_place_wait; true when it has one (and has left the lobby),
    // false when none came or the server stops.
    net::awaitable<bool> wait_for_place() {
        net::steady_timer poll(stream_.get_executor());
        const auto deadline = std::chrono::steady_clock::now() + options_.lobby_place_wait;
        // Only a guard: the socket's expiry would close it before it could be answered.
        stream_.expires_after(options_.lobby_place_wait + options_.write_stall_timeout);
        for (;;) {
            if (server_->registry->stopped()) co_return false;
            if (server_->registry->take_lobby_place()) break;
            if (std::chrono::steady_clock::now() >= deadline) co_return false;
            poll.expires_after(kLobbyPoll);
            co_await poll.async_wait(kUseTuple);
        }
        placed_ = true;
        co_return true;
    }

    // A new connection has header_timeout for its first request, a kept-alive one idle_timeout for
    // each next; only while it waits here may it be closed to make room. False when the connection
    // ends: closed, timed out, or refused (then the refusal has been written).
    net::awaitable<bool> read_header(bhttp::request_parser<bhttp::string_body>& parser) {
        parser.header_limit(static_cast<std::uint32_t>(options_.max_header_bytes));
        parser.body_limit(options_.max_body_bytes);
        stream_.expires_after(first_request_ ? options_.header_timeout : options_.idle_timeout);
        const bool first = first_request_;
        first_request_ = false;
        auto [error, size] = co_await read_header_once(parser);
        // What has come of the request stays in the buffer and the parser; the read goes on there.
        if (error && evicted_ && first && continue_in_lobby()) std::tie(error, size) = co_await read_header_once(parser);
        if (error) {
            if (in_lobby_) {
                // Beyond the limit, it is owed the refusal it would have had at once.
                co_await refuse_evicted();
            } else if (evicted_) {
                // A request that has begun to come is answered, and so is a client that has had no
                // answer yet (its request may be on the way); a kept-alive connection that only
                // waited closes, as keep-alive clients expect.
                if (!answered_ || parser.got_some() || buffer_.size() > 0 || bytes_available())
                    co_await refuse_evicted();
            } else {
                co_await refuse_unread(error);
            }
            co_return false;
        }
        if (const char* refusal = header_refusal(parser.get())) {
            LV_LOG_DEBUG(kLogTarget, "request refused: {}", refusal);
            co_await refuse(400);
            co_return false;
        }
        co_return true;
    }

    // The body has body_timeout; a client that asked for 100 Continue gets it first.
    net::awaitable<bool> read_body(bhttp::request_parser<bhttp::string_body>& parser) {
        if (parser.is_done()) co_return true;
        if (expects_continue(parser.get())) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            auto [ec, size] = co_await watched_write(
                [&] { return net::async_write(stream_, net::buffer(kContinue), kUseTuple); });
            if (ec) co_return false;
        }
        // The socket's own expiry closes it, which would leave no way to answer 408: the deadline
        // cuts the read short instead, and the expiry only guards against a client that never reads.
        stream_.expires_after(options_.body_timeout + options_.write_stall_timeout);
        late_ = false;
        read_deadline_.expires_after(options_.body_timeout);
        read_deadline_.async_wait([weak = weak_from_this()](const beast::error_code& ec) {
            auto self = weak.lock();
            if (ec || !self || self->reading_ != Reading::Body) return;
            self->late_ = true;
            self->stream_.cancel();
        });
        auto [error, size] = co_await cancellable_read(
            Reading::Body, [&] { return bhttp::async_read(stream_, buffer_, parser, kUseTuple); });
        read_deadline_.cancel();
        if (error) {
            if (evicted_) {
                co_await refuse_evicted();
            } else if (late_) {
                LV_LOG_DEBUG(kLogTarget, "request refused: the body did not come in time");
                co_await refuse(408);
            } else {
                co_await refuse_unread(error);
            }
            co_return false;
        }
        co_return true;
    }

    // For a server that reads no bodies: hands the body bytes that came with the header to the
    // parser, without waiting for more. True when the whole body was among them.
    bool take_buffered_body(bhttp::request_parser<bhttp::string_body>& parser) {
        while (!parser.is_done() && buffer_.size() > 0) {
            beast::error_code ec;
            std::size_t used = parser.put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec && ec != bhttp::error::need_more) return false;
            if (used == 0) break;
        }
        return parser.is_done();
    }

    // The upgrade handler refuses (an ordinary answer, then the connection closes) or accepts, and
    // the WebSocket session takes over the socket and the connection's place.
    net::awaitable<void> upgrade(Request& request, unsigned version) {
        UpgradeDecision decision = decide_upgrade(server_->upgrade, request);
        if (decision.refusal || !decision.handler) {
            Response refusal = decision.refusal ? std::move(*decision.refusal) : text_response(403, "Forbidden");
            co_await write_plain(refusal, version, false);
            shut_down();
            co_return;
        }
        // Only an accepted upgrade may take a place, and with it perhaps another window's.
        if (!server_->registry->take_websocket_place(ticket_.id(), std::chrono::steady_clock::now())) {
            co_await write_plain(too_many_connections(), version, false);
            shut_down();
            co_return;
        }
        // Not inside the co_await: see run_websocket_session.
        net::awaitable<void> websocket = run_websocket_session({.socket = stream_.release_socket(),
                                                                .request = request,
                                                                .subprotocol = std::move(decision.subprotocol),
                                                                .handler = std::move(decision.handler),
                                                                .ticket = std::move(ticket_),
                                                                .registry = server_->registry,
                                                                .options = options_});
        co_await std::move(websocket);
    }

    // The handler answers now, or later through Response::deferred.
    net::awaitable<Response> route(Request& request) {
        Response response = call_handler(server_->handler, request);
        if (response.deferred) response = co_await await_deferred(std::move(response));
        co_return response;
    }

    // An answer held back waits on a timer while the socket is watched (watch_held_peer). A peer
    // that closes ends the hold at once, and the connection with it: the answer would reach
    // nobody, and a guesser that drops its connections must leave no socket behind. Made to give
    // way meanwhile (a held answer is the first to), the hold ends too and the connection answers
    // 503 instead and closes: a guesser gets no refusal sooner by crowding out its own
    // connections, and a crowd of held answers keeps no place from a client being served.
    // force_close (the server stopping) cuts it short as well.
    net::awaitable<HoldEnd> hold_back(std::chrono::milliseconds delay) {
        if (evicted_) co_return HoldEnd::GaveWay;
        auto watch = std::make_shared<HoldWatch>();
        holding_ = true;
        server_->registry->mark_held(ticket_.id());
        hold_timer_.expires_after(delay);
        watch_held_peer(watch);
        co_await hold_timer_.async_wait(kUseTuple);
        holding_ = false;
        watch->over = true;
        if (watch->watching) {
            beast::error_code ignored;
            stream_.socket().cancel(ignored);
        }
        if (watch->peer_gone) co_return HoldEnd::PeerGone;
        if (evicted_) co_return HoldEnd::GaveWay;
        mark_answering();
        co_return HoldEnd::Over;
    }

    struct HoldWatch {
        bool watching = false;   // a wait on the socket is under way
        bool over = false;       // the hold has ended
        bool peer_gone = false;  // the peer closed (or the socket broke) during the hold
    };

    // While an answer is held nothing else reads the socket: readable, it has ended (the peer
    // closed it, or it broke), or the peer has sent more ahead of the answer. That is taken into
    // the buffer, where the next request is read from once the answer is written, and the watch
    // goes on, up to kHeldReadAhead. A peer that only shuts its sending side counts as gone, as
    // for a deferred answer.
    void watch_held_peer(std::shared_ptr<HoldWatch> watch) {
        watch->watching = true;
        stream_.socket().async_wait(
            tcp::socket::wait_read, [this, self = shared_from_this(), watch](const beast::error_code& ec) {
                watch->watching = false;
                if (watch->over) return;
                if (!ec) {
                    if (buffer_.size() >= kHeldReadAhead) return;  // it is there; the hold runs out
                    beast::error_code available_error;
                    std::size_t available = stream_.socket().available(available_error);
                    auto space = buffer_.prepare(std::clamp<std::size_t>(available, 1, kHeldReadAhead - buffer_.size()));
                    ssize_t got = ::recv(stream_.socket().native_handle(), space.data(), space.size(), MSG_DONTWAIT);
                    if (got > 0) buffer_.commit(static_cast<std::size_t>(got));
                    if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) {
                        watch_held_peer(std::move(watch));
                        return;
                    }
                }
                watch->peer_gone = true;
                hold_timer_.cancel();
            });
    }

    // HEAD gets the headers alone; an event-stream answer hands the connection to its event-stream
    // phase. Keep-alive then decides whether the next request is read.
    net::awaitable<Next> write(const Request& request, Response response, unsigned version, bool keep_alive) {
        beast::error_code error;
        if (request.method == "HEAD") {
            error = co_await write_head_only(response, version, keep_alive);
        } else if (response.event_stream) {
            // A stream is not an answer that ends: it gives way to no one.
            answering_ = false;
            server_->registry->unmark_waiting(ticket_.id());
            co_await run_event_stream(std::move(stream_), std::move(ticket_), server_->registry, options_,
                                      std::move(response), version);
            co_return Next::HandedOver;
        } else if (response.file_body) {
            error = co_await write_file(response, version, keep_alive);
        } else {
            error = co_await write_plain(response, version, keep_alive);
        }
        co_return error || !keep_alive ? Next::Close : Next::ReadNext;
    }

    net::awaitable<void> end() {
        shut_down();
        if (unread_) co_await drain_unread();
    }

    net::awaitable<beast::error_code> write_plain(const Response& response, unsigned version, bool keep_alive) {
        auto out = to_beast(response, version, keep_alive, options_.server_name);
        co_return co_await write_message(out);
    }

    // The answer to HEAD: the headers the GET answer would have, its Content-Length included, no body.
    net::awaitable<beast::error_code> write_head_only(const Response& response, unsigned version, bool keep_alive) {
        bhttp::response<bhttp::empty_body> out;
        out.version(version);
        copy_headers(response, out, options_.server_name);
        if (response.file_body) {
            out.content_length(response.file_body->size());
        } else if (!response.event_stream) {
            out.content_length(response.body.size());
        }
        out.keep_alive(keep_alive);
        co_return co_await write_message(out);
    }

    // The header, then the file read a piece at a time into one buffer, each piece written and
    // watched before the next is read: the connection holds one piece, and a disk read holds its
    // thread no longer than one piece takes (other connections go on on the other threads).
    net::awaitable<beast::error_code> write_file(const Response& response, unsigned version, bool keep_alive) {
        const FileBody& file = *response.file_body;
        bhttp::response<bhttp::empty_body> head;
        head.version(version);
        copy_headers(response, head, options_.server_name);
        head.content_length(file.size());
        head.keep_alive(keep_alive);
        bhttp::response_serializer<bhttp::empty_body> serializer(head);
        while (!serializer.is_header_done()) {
            auto [ec, size] =
                co_await watched_write([&] { return bhttp::async_write_header(stream_, serializer, kUseTuple); });
            if (ec) co_return ec;
        }
        std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), kFilePieceBytes)));
        for (std::uint64_t offset = 0; offset < file.size();) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), file.size() - offset));
            ssize_t got = ::pread(file.fd(), piece.data(), want, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                LV_LOG_WARN(kLogTarget, "file answer cut short after {} of {} bytes: {}", offset, file.size(),
                            got < 0 ? util::last_os_error() : std::string("the file became shorter"));
                co_return beast::error_code(net::error::broken_pipe);
            }
            auto [ec, size] = co_await watched_write(
                [&] { return net::async_write(stream_, net::buffer(piece.data(), static_cast<std::size_t>(got)), kUseTuple); });
            if (ec) co_return ec;
            offset += static_cast<std::uint64_t>(got);
        }
        answered_ = true;
        answer_ends_.push_back(written_);
        co_return beast::error_code();
    }

    // Writes one answer piece by piece, each watched (watched_write), and remembers where it ends
    // among the bytes written so far.
    template <class Body>
    net::awaitable<beast::error_code> write_message(bhttp::response<Body>& message) {
        bhttp::response_serializer<Body> serializer(message);
        while (!serializer.is_done()) {
            auto [ec, size] =
                co_await watched_write([&] { return bhttp::async_write_some(stream_, serializer, kUseTuple); });
            if (ec) co_return ec;
        }
        answered_ = true;
        answer_ends_.push_back(written_);
        co_return beast::error_code();
    }

    // One write that must take its first byte within write_stall_timeout; while it has waited
    // stuck_write_after, the connection may give way (and then the write is cut short).
    template <class Write>
    net::awaitable<std::tuple<beast::error_code, std::size_t>> watched_write(Write write) {
        stream_.expires_after(options_.write_stall_timeout);
        watch_for_stuck();
        auto result = co_await write();
        end_stuck_watch();
        written_ += std::get<1>(result);
        co_return result;
    }

    // After stuck_write_after without the watch ending, the connection counts as waiting.
    void watch_for_stuck() {
        std::uint64_t round = ++watch_round_;
        stuck_watch_.expires_after(options_.stuck_write_after);
        stuck_watch_.async_wait([weak = weak_from_this(), round](const beast::error_code& ec) {
            auto self = weak.lock();
            if (ec || !self || self->watch_round_ != round || self->stuck_) return;
            self->stuck_ = true;
            self->server_->registry->mark_waiting(self->ticket_.id());
        });
    }

    void end_stuck_watch() {
        ++watch_round_;
        stuck_watch_.cancel();
        if (!stuck_) return;
        stuck_ = false;
        if (answering_) {
            mark_answering();
        } else {
            server_->registry->unmark_waiting(ticket_.id());
        }
    }

    // From the end of a request until the next is read, the connection may give way after the
    // waiting ones (see ConnectionRegistry::mark_answering).
    void mark_answering() {
        answering_ = true;
        server_->registry->mark_answering(ticket_.id());
    }

    // Bytes written to the socket that the peer has not taken yet (sent and acknowledged).
    std::uint64_t untaken_bytes() {
        int queued = 0;
        if (::ioctl(stream_.socket().native_handle(), TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
        return static_cast<std::uint64_t>(queued);
    }

    // Forgets the answers the peer has taken; the number of those it has not.
    std::size_t count_untaken_answers() {
        std::uint64_t taken = written_ - std::min<std::uint64_t>(written_, untaken_bytes());
        while (!answer_ends_.empty() && answer_ends_.front() <= taken) answer_ends_.pop_front();
        return answer_ends_.size();
    }

    // Before the next request: with max_untaken_answers or more of its answers still in the socket,
    // the client sends requests without reading them. The connection then reads nothing more until
    // the client takes some, watched like a write: stuck after stuck_write_after, ended after
    // write_stall_timeout without the client taking a byte. False when the connection is to end.
    net::awaitable<bool> wait_for_taken_answers() {
        if (answer_ends_.size() < options_.max_untaken_answers ||
            count_untaken_answers() < options_.max_untaken_answers)
            co_return true;
        net::steady_timer poll(stream_.get_executor());
        std::uint64_t untaken = untaken_bytes();
        auto last_progress = std::chrono::steady_clock::now();
        watch_for_stuck();
        bool going_on = true;
        while (count_untaken_answers() >= options_.max_untaken_answers) {
            if (evicted_) {
                going_on = false;
                break;
            }
            poll.expires_after(kUntakenPoll);
            co_await poll.async_wait(kUseTuple);
            std::uint64_t now_untaken = untaken_bytes();
            auto now = std::chrono::steady_clock::now();
            if (now_untaken < untaken) {
                last_progress = now;
                end_stuck_watch();
                watch_for_stuck();
            } else if (now - last_progress >= options_.write_stall_timeout) {
                going_on = false;
                break;
            }
            untaken = now_untaken;
        }
        end_stuck_watch();
        co_return going_on;
    }

    // Answers a request that could not be read with its status, when the parser refused it; a
    // connection that merely ended gets nothing.
    net::awaitable<void> refuse_unread(const beast::error_code& error) {
        if (int status = read_refusal_status(error); status != 0) co_await refuse(status);
    }

    // The status with its reason phrase as the body, then the connection closes.
    net::awaitable<void> refuse(int status) {
        co_await write_plain(text_response(status, std::string(reason_phrase(status))), 11, false);
        unread_ = true;
    }

    // The answer of a connection that gave way to a new one while its request was coming, or
    // that found no place.
    net::awaitable<void> refuse_evicted() {
        co_await write_plain(too_many_connections(), 11, false);
        unread_ = true;
    }

    static Response too_many_connections() {
        Response refusal = text_response(503, "Too many connections");
        refusal.headers.set("Retry-After", "1");
        return refusal;
    }

    bool bytes_available() {
        beast::error_code ec;
        return stream_.socket().available(ec) > 0 && !ec;
    }

    // While a deferred answer is awaited nothing reads the socket: a readable socket then means
    // the peer has closed it (end of stream or an error), or has sent a next request ahead, after
    // which the watch ends, since a closed peer can no longer be told from it.
    template <class Pending>
    void watch_for_abandon(std::shared_ptr<Pending> pending, std::function<void()> abandoned) {
        pending->watching = true;
        stream_.socket().async_wait(
            tcp::socket::wait_read, [this, self = shared_from_this(), pending,
                                     abandoned = std::move(abandoned)](const beast::error_code& ec) mutable {
                pending->watching = false;
                if (pending->answer || pending->given_up) return;
                if (!ec) {
                    char byte = 0;
                    ssize_t peeked = ::recv(stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                    if (peeked > 0) return;  // the peer sent more: it is there
                    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                        watch_for_abandon(std::move(pending), std::move(abandoned));  // woken for nothing
                        return;
                    }
                }
                // Closed by the peer, or the wait ended with the socket (its own expiry closes it):
                // either way the answer can no longer reach anybody.
                pending->abandoned = true;
                pending->timer.cancel();
                try {
                    abandoned();
                } catch (...) {
                    LV_LOG_ERROR(kLogTarget, "abandoned-answer handler failed");
                }
            });
    }

    // Waits on the connection's strand, without holding a thread, until the completion handed to
    // `response.deferred` is called from any thread, or until the deferred limit passes (503).
    net::awaitable<Response> await_deferred(Response response) {
        struct Pending {
            explicit Pending(net::any_io_executor executor) : timer(std::move(executor)) {}
            net::steady_timer timer;
            std::optional<Response> answer;
            bool watching = false;   // watch_for_abandon waits on the socket
            bool abandoned = false;  // the peer closed the connection before the answer came
            bool given_up = false;   // the wait is over without an answer (the deferred limit)
        };
        auto executor = stream_.get_executor();
        auto pending = std::make_shared<Pending>(executor);
        pending->timer.expires_after(options_.deferred_timeout);
        if (response.on_abandoned) watch_for_abandon(pending, std::move(response.on_abandoned));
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
        while (!pending->answer && !pending->abandoned) {
            auto [ec] = co_await pending->timer.async_wait(kUseTuple);
            if (!ec) break;  // the limit passed
        }
        if (!pending->answer) pending->given_up = true;
        if (pending->watching) {
            beast::error_code ignored;
            stream_.socket().cancel(ignored);
        }
        if (!pending->answer) {
            Response late = text_response(503, "Service Unavailable");
            late.headers.set("Retry-After", "1");
            co_return late;
        }
        Response answer = std::move(*pending->answer);
        if (answer.deferred) co_return text_response(500, "Internal Server Error");
        co_return answer;
    }

    void shut_down() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    // Closing a socket that still holds unread request bytes resets the connection, and the reset
    // can overtake the refusal just written, so the client sees a broken connection instead of the
    // status. After a refusal the rest of the request is read and dropped until the client closes,
    // for at most a second and 8 MiB; meanwhile the connection may give way to a new one, unless
    // it found no place: it has none to give, and a connection let in for it would stay beyond
    // the limit, one more after every second refusal.
    net::awaitable<void> drain_unread() {
        stream_.expires_after(std::chrono::seconds(1));
        std::array<char, 16 * 1024> scrap;
        std::size_t dropped = 0;
        if (placed_) server_->registry->mark_waiting(ticket_.id());
        while (dropped < 8 * 1024 * 1024) {
            auto [ec, size] = co_await cancellable_read(
                Reading::Drain, [&] { return stream_.async_read_some(net::buffer(scrap), kUseTuple); });
            if (ec) break;
            dropped += size;
        }
        server_->registry->unmark_waiting(ticket_.id());
    }

    std::string peer_address() {
        beast::error_code ec;
        auto endpoint = stream_.socket().remote_endpoint(ec);
        return ec ? std::string() : endpoint.address().to_string();
    }

    std::shared_ptr<Impl> server_;
    const ServerOptions& options_;  // server_'s
    ConnectionRegistry::Ticket ticket_;  // moved to the session that takes the connection over
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    net::steady_timer read_deadline_;  // of a body, or of a header read in the lobby
    net::steady_timer stuck_watch_;
    net::steady_timer hold_timer_;  // an answer held back (Response::hold_back)
    std::string remote_;
    std::uint64_t written_ = 0;  // bytes written to the socket
    std::deque<std::uint64_t> answer_ends_;  // in written_, of the answers the peer may not have taken
    std::uint64_t watch_round_ = 0;  // tells a stuck watch that has ended from the one under way
    bool stuck_ = false;  // a write or a wait for untaken answers has made no progress for stuck_write_after
    bool answering_ = false;  // marked answering (or stuck while answering) since the last request was read
    bool answered_ = false;  // an answer has been written on this connection
    bool first_request_ = true;
    bool unread_ = false;  // the server closes with bytes of a request perhaps unread: drain them
    bool evicted_ = false;  // the connection has been made to give way to a new one
    bool placed_ = true;  // false: it came beyond the limit and found none to give way
    bool in_lobby_ = false;  // placed_ false, reading its first request to see whether it is an upgrade
    bool late_ = false;  // the body deadline cut the body's read short
    bool holding_ = false;  // an answer is held back (hold_back)
    Reading reading_ = Reading::None;
};

// A chunked text/event-stream answer that stays open: events are queued on the connection's
// strand and written one chunk each; the peer only listens, so anything it sends ends the stream.
class EventStreamSession : public EventStream, public std::enable_shared_from_this<EventStreamSession> {
public:
    EventStreamSession(beast::tcp_stream stream, ConnectionRegistry::Ticket ticket, const ServerOptions& options)
        : stream_(std::move(stream)),
          ticket_(std::move(ticket)),
          wake_(stream_.get_executor(), std::chrono::steady_clock::time_point::max()),
          max_queue_bytes_(options.max_websocket_queue_bytes),
          write_stall_timeout_(options.write_stall_timeout),
          server_name_(options.server_name) {}

    net::awaitable<void> run(Response response, unsigned version) {
        auto self = shared_from_this();
        bhttp::response<bhttp::empty_body> head;
        head.version(version);
        copy_headers(response, head, server_name_);
        head.set(bhttp::field::content_type, "text/event-stream");
        if (!response.headers.has("Cache-Control")) head.set(bhttp::field::cache_control, "no-cache");
        head.keep_alive(false);
        head.chunked(true);
        bhttp::response_serializer<bhttp::empty_body> serializer(head);
        stream_.expires_after(write_stall_timeout_);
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
    // For the registry (close_on_strand), on the strand.
    void force_close() {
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
            // A peer that takes nothing of an event for write_stall_timeout ends the stream.
            stream_.expires_after(write_stall_timeout_);
            if (queue_.empty() && closing_) {
                co_await net::async_write(stream_, bhttp::make_chunk_last(), kUseTuple);
                co_return;
            }
            std::string frame = std::move(queue_.front());
            queue_.pop_front();
            queued_bytes_ -= frame.size();
            auto [ec, size] = co_await net::async_write(stream_, bhttp::make_chunk(net::buffer(frame)), kUseTuple);
            util::note_work_done(frame.size());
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
    ConnectionRegistry::Ticket ticket_;
    net::steady_timer wake_;  // never expires; cancelled to wake the write loop
    std::deque<std::string> queue_;
    std::size_t queued_bytes_ = 0;
    const std::size_t max_queue_bytes_;
    const std::chrono::milliseconds write_stall_timeout_;
    const std::string server_name_;
    std::vector<std::function<void()>> close_callbacks_;
    std::atomic<bool> open_{true};
    bool started_ = false;
    bool closing_ = false;
    bool finished_ = false;
};

net::awaitable<void> run_event_stream(beast::tcp_stream stream, ConnectionRegistry::Ticket ticket,
                                      std::shared_ptr<ConnectionRegistry> registry, const ServerOptions& options,
                                      Response response, unsigned version) {
    std::uint64_t id = ticket.id();
    auto session = std::make_shared<EventStreamSession>(std::move(stream), std::move(ticket), options);
    registry->track(id, close_on_strand(session->executor(), std::weak_ptr<EventStreamSession>(session)));
    co_await session->run(std::move(response), version);
}

net::awaitable<void> accept_loop(std::shared_ptr<Impl> server) {
    net::steady_timer pause(server->acceptor.get_executor());
    for (;;) {
        auto [ec, socket] =
            co_await server->acceptor.async_accept(net::any_io_executor(net::make_strand(server->io)), kUseTuple);
        if (server->registry->stopped() || !server->acceptor.is_open()) co_return;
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
        auto session = std::make_shared<HttpSession>(server, std::move(socket));
        net::co_spawn(executor, session->run(session), net::detached);
    }
}

}  // namespace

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
std::size_t Server::connection_count() const { return impl_->registry->count(); }
void Server::stop() { impl_->stop(); }

}  // namespace lumavant::http

/*
 * Gives blocking calls over asynchronous Asio and Beast operations. Each network step, from
 * connecting to closing, is started and waited for by one helper that runs the event loop until
 * the step ends or its time is up. A plain request uses a fresh socket and loop and drops both at
 * the end, while a WebSocket client keeps its own pair for its lifetime. A step that times out
 * closes the socket, so nothing more can be done on that connection.
 */
#include <utility>  // before Asio in C++20 mode

#include "http/client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "util/os_error.h"

namespace lumavant::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

// The timeout test comes first because Asio's timed_out is itself a system error and would
// otherwise get the operating system's wording.
std::string error_text(const beast::error_code& ec) {
    if (ec == net::error::timed_out) return "timeout";
    if (ec.category() == boost::system::system_category()) return util::os_error(ec.value());
    return ec.message();
}

// Starts one asynchronous operation with `start(handler)` and runs the loop until it completes or
// `timeout` passes; on timeout the socket is cancelled and timed_out is answered.
template <class Start>
beast::error_code run_with_timeout(net::io_context& io, tcp::socket& socket, std::chrono::milliseconds timeout,
                                   Start&& start) {
    // The handler writes to these two locals by reference, so this function must not return before
    // the handler has run.
    bool done = false;
    beast::error_code result;
    // The extra arguments, such as the byte count of a read or write, are accepted and dropped.
    start([&](beast::error_code ec, auto&&...) {
        done = true;
        result = ec;
    });
    // A loop that ran out of work in an earlier call stays stopped, and would return at once
    // without this.
    io.restart();
    io.run_for(timeout);
    if (done) return result;
    // Cancelling and closing make the pending operation complete with an error; its result no
    // longer matters.
    beast::error_code ignored;
    socket.cancel(ignored);
    socket.close(ignored);
    // Runs the loop once more so that the cancelled handler is called while the locals it refers
    // to still exist.
    io.restart();
    io.run();
    return net::error::timed_out;
}

// Takes a numeric IP address only; a host name such as "localhost" fails in make_address, as no
// name is resolved here.
beast::error_code connect_socket(net::io_context& io, tcp::socket& socket, std::string_view address,
                                 std::uint16_t port, std::chrono::milliseconds timeout) {
    beast::error_code ec;
    net::ip::address ip = net::ip::make_address(std::string(address), ec);
    if (ec) return ec;
    tcp::endpoint endpoint(ip, port);
    ec = run_with_timeout(io, socket, timeout, [&](auto handler) { socket.async_connect(endpoint, handler); });
    if (ec) return ec;
    // Sending small messages without delay is only a gain in speed, so a failure to set it does
    // not fail the connection.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    return {};
}

std::string default_host(std::string_view address, std::uint16_t port) {
    return std::string(address) + ":" + std::to_string(port);
}

Response from_beast(const bhttp::response<bhttp::string_body>& message) {
    Response response;
    response.status = static_cast<int>(message.result_int());
    for (const auto& field : message) response.headers.add(std::string(field.name_string()), std::string(field.value()));
    response.body = message.body();
    return response;
}

}  // namespace

// Only transport and parsing errors fail; a 404 is a normal result. The timeout applies separately
// to connecting, sending and reading, so with 10 s a call can last about 30 s.
util::Result<Response> fetch(std::string_view address, std::uint16_t port, const Request& request,
                             std::chrono::milliseconds timeout) {
    net::io_context io;
    tcp::socket socket(io);
    if (auto ec = connect_socket(io, socket, address, port, timeout)) return util::err(error_text(ec));

    bhttp::request<bhttp::string_body> out;
    out.method_string(request.method.empty() ? "GET" : request.method);
    // An explicit target wins over the path, and "/" stands in when both are empty.
    out.target(request.target.empty() ? (request.path.empty() ? "/" : request.path) : request.target);
    out.version(request.version);
    // Unlike set, insert keeps repeated fields of the same name.
    for (const auto& [name, value] : request.headers.fields()) out.insert(name, value);
    if (!request.headers.has("Host")) out.set(bhttp::field::host, default_host(address, port));
    out.body() = request.body;
    out.keep_alive(false);
    // Derives the length fields from the body, so it must follow the assignment of the body.
    out.prepare_payload();

    auto ec = run_with_timeout(io, socket, timeout, [&](auto handler) { bhttp::async_write(socket, out, handler); });
    if (ec) return util::err(error_text(ec));

    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // Raises Beast's default limit to 256 MiB; a longer body fails the read.
    parser.body_limit(256 * 1024 * 1024);
    // An answer to HEAD may announce a length but carries no body; without skip the read would
    // wait for bytes that never come.
    if (out.method() == bhttp::verb::head) parser.skip(true);
    ec = run_with_timeout(io, socket, timeout,
                          [&](auto handler) { bhttp::async_read(socket, buffer, parser, handler); });
    if (ec) return util::err(error_text(ec));
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    return from_beast(parser.get());
}

// The stream is built on the loop, so io must stay declared before ws: it is then constructed
// first and destroyed last.
class WebSocketClient::Impl {
public:
    Impl() : ws(io) {}
    net::io_context io;
    websocket::stream<tcp::socket> ws;
    std::string subprotocol;

    tcp::socket& socket() { return ws.next_layer(); }
};

WebSocketClient::WebSocketClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying impl_ needs the complete Impl type.
WebSocketClient::~WebSocketClient() = default;

WebSocketClient::Outcome WebSocketClient::connect(std::string_view address, std::uint16_t port,
                                                  const Options& options) {
    Outcome outcome;
    auto impl = std::make_unique<Impl>();
    if (auto ec = connect_socket(impl->io, impl->socket(), address, port, options.timeout)) {
        outcome.error = error_text(ec);
        return outcome;
    }
    std::string protocols;
    for (const std::string& protocol : options.subprotocols) {
        if (!protocols.empty()) protocols += ", ";
        protocols += protocol;
    }
    // The decorator refers to options and protocols by reference. Beast calls it while building
    // the handshake request, which happens below, while both still exist.
    impl->ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
        if (options.origin) request.set(bhttp::field::origin, *options.origin);
        if (!protocols.empty()) request.set(bhttp::field::sec_websocket_protocol, protocols);
    }));
    impl->ws.read_message_max(256 * 1024 * 1024);
    std::string host = options.host.empty() ? default_host(address, port) : options.host;
    websocket::response_type response;
    auto ec = run_with_timeout(impl->io, impl->socket(), options.timeout, [&](auto handler) {
        impl->ws.async_handshake(response, host, options.target, handler);
    });
    if (ec) {
        // A server that declines the upgrade leaves its answer in response: a 403 gives status 403
        // and the error "HTTP 403".
        if (response.result_int() != 0 && response.result_int() != 101) {
            outcome.status = static_cast<int>(response.result_int());
            outcome.refusal = from_beast(response);
            outcome.error = "HTTP " + std::to_string(outcome.status);
        } else {
            outcome.error = error_text(ec);
        }
        return outcome;
    }
    impl->subprotocol = std::string(response[bhttp::field::sec_websocket_protocol]);
    // The constructor is private, so make_unique could not call it.
    outcome.client.reset(new WebSocketClient(std::move(impl)));
    return outcome;
}

const std::string& WebSocketClient::subprotocol() const { return impl_->subprotocol; }

util::Status WebSocketClient::send_text(std::string_view text, std::chrono::milliseconds timeout) {
    // The stream remembers the message type, so each send sets it anew.
    impl_->ws.text(true);
    auto ec = run_with_timeout(impl_->io, impl_->socket(), timeout,
                               [&](auto handler) { impl_->ws.async_write(net::buffer(text), handler); });
    if (ec) return util::err(error_text(ec));
    return {};
}

util::Status WebSocketClient::send_binary(std::string_view bytes, std::chrono::milliseconds timeout) {
    impl_->ws.binary(true);
    auto ec = run_with_timeout(impl_->io, impl_->socket(), timeout,
                               [&](auto handler) { impl_->ws.async_write(net::buffer(bytes), handler); });
    if (ec) return util::err(error_text(ec));
    return {};
}

util::Result<WebSocketMessage> WebSocketClient::read(std::chrono::milliseconds timeout) {
    beast::flat_buffer buffer;
    auto ec = run_with_timeout(impl_->io, impl_->socket(), timeout,
                               [&](auto handler) { impl_->ws.async_read(buffer, handler); });
    WebSocketMessage message;
    // A close by the server is a message to the caller, not an error; every other failure goes
    // through the error path below.
    if (ec == websocket::error::closed) {
        message.kind = WebSocketMessage::Closed;
        message.close_code = static_cast<std::uint16_t>(impl_->ws.reason().code);
        message.close_reason = std::string(impl_->ws.reason().reason.c_str());
        return message;
    }
    if (ec) return util::err(error_text(ec));
    message.kind = impl_->ws.got_text() ? WebSocketMessage::Text : WebSocketMessage::Binary;
    message.data = beast::buffers_to_string(buffer.data());
    return message;
}

// The timeout starts again for each message, so skipped binary messages can stretch the total
// wait.
util::Result<std::string> WebSocketClient::read_text(std::chrono::milliseconds timeout) {
    for (;;) {
        auto message = read(timeout);
        if (!message) return util::err(message.error());
        if (message->kind == WebSocketMessage::Closed)
            return util::err("closed " + std::to_string(message->close_code));
        if (message->kind == WebSocketMessage::Text) return std::move(message->data);
    }
}

// Waits up to kClientTimeout for the closing handshake and ignores its outcome.
void WebSocketClient::close(std::uint16_t code) {
    run_with_timeout(impl_->io, impl_->socket(), kClientTimeout, [&](auto handler) {
        impl_->ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code)), handler);
    });
}

}  // namespace lumavant::http

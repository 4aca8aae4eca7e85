// The updater's one HTTP(S) GET with redirects, limits and progress. Beast and Asio stay in this file.
#include <utility>  // before Asio in C++20 mode

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <fmt/format.h>

#include "shell/updater.h"

namespace lumavant::shell {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// A deadline that runs out inside a Beast stream gets the same "timed out" text that the resolver
// branch of get_once uses, so callers see one message for it.
std::string cause(const beast::error_code& ec) {
    if (ec == beast::error::timeout) return "timed out";
    return ec.message();
}

// Runs the loop until the operation that `start` began has completed.
template <class Start>
beast::error_code complete(net::io_context& io, Start&& start) {
    beast::error_code result;
    bool done = false;
    // The trailing pack swallows whatever else a completion carries (a byte count, the connected
    // endpoint), so one helper serves connect, handshake, write and read.
    start([&](beast::error_code ec, auto&&...) {
        result = ec;
        done = true;
    });
    // A context that has run out of work stays stopped, and run() would return at once without
    // this restart.
    io.restart();
    io.run();
    return done ? result : beast::error::timeout;
}

struct Exchange {
    unsigned status = 0;
    std::string location;  // of a redirect
    std::string body;
};

// Sends one GET and reads its answer over either kind of stream. `lowest` is the TCP stream at the
// bottom, the one with the timer; for plain http it is `stream` itself. The deadline is an
// absolute time, so setting it again before each step never extends the total.
template <class Stream>
util::Result<Exchange> get_over(net::io_context& io, Stream& stream, beast::tcp_stream& lowest, const UpdateUrl& url,
                                Clock::time_point deadline, std::size_t max_bytes, const FetchObserver* observer) {
    bhttp::request<bhttp::empty_body> request{bhttp::verb::get, url.target, 11};
    // The Host header names the port only when it is not the scheme's own: an https URL on 8443
    // sends "host:8443", on 443 just "host".
    bool default_port = url.port == (url.tls ? 443 : 80);
    request.set(bhttp::field::host, default_port ? url.host : url.host + ":" + std::to_string(url.port));
    request.set(bhttp::field::user_agent, "lumavant-studio");
    request.set(bhttp::field::accept, "*/*");
    request.set(bhttp::field::connection, "close");
    lowest.expires_at(deadline);
    if (auto ec = complete(io, [&](auto handler) { bhttp::async_write(stream, request, handler); }))
        return util::err(cause(ec));

    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::buffer_body> parser;
    // Without this, Beast's own default limit for responses would apply whatever max_bytes says.
    parser.body_limit(boost::none);  // counted below, chunk by chunk
    lowest.expires_at(deadline);
    if (auto ec = complete(io, [&](auto handler) { bhttp::async_read_header(stream, buffer, parser, handler); }))
        return util::err(cause(ec));
    Exchange exchange;
    exchange.status = parser.get().result_int();
    // A redirect returns before its body is read, so the observer hears nothing of the hops before
    // the final answer.
    if (exchange.status >= 300 && exchange.status < 400) {
        exchange.location = std::string(parser.get()[bhttp::field::location]);
        return exchange;
    }
    std::optional<std::uint64_t> length;
    if (auto given = parser.content_length()) length = *given;
    // A declared length over the limit fails here, before the observer is told that a download
    // started.
    if (length && *length > max_bytes) return util::err(fmt::format("larger than {} bytes", max_bytes));
    bool observed = observer && exchange.status == 200;
    if (observed && observer->started) observer->started(length);

    std::vector<char> chunk(64 * 1024);
    while (!parser.is_done()) {
        // The parser writes into this buffer and lowers `size` to the room left, so both fields
        // are set again for each read.
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        lowest.expires_at(deadline);
        auto ec = complete(io, [&](auto handler) { bhttp::async_read(stream, buffer, parser, handler); });
        // need_buffer only says that the chunk is full while more body follows.
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) return util::err(cause(ec));
        // With 1536 bytes of room left in the 65536-byte chunk, 64000 were read.
        std::size_t got = chunk.size() - parser.get().body().size;
        // Counting here also bounds an answer that declares no length, and it comes before the
        // append, so the body never grows past max_bytes.
        if (exchange.body.size() + got > max_bytes) return util::err(fmt::format("larger than {} bytes", max_bytes));
        exchange.body.append(chunk.data(), got);
        if (observed && got > 0 && observer->chunk) observer->chunk(got);
    }
    return exchange;
}

util::Result<Exchange> get_once(const UpdateUrl& url, Clock::time_point deadline, std::size_t max_bytes,
                                const FetchObserver* observer) {
    net::io_context io;
    tcp::resolver resolver(io);
    tcp::resolver::results_type endpoints;
    beast::error_code resolve_error;
    {
        bool done = false;
        std::string host = url.host;
        // The resolver wants an IPv6 literal without brackets, "::1" for "[::1]"; the Host header
        // keeps them.
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        resolver.async_resolve(host, std::to_string(url.port),
                               [&](beast::error_code ec, tcp::resolver::results_type results) {
                                   resolve_error = ec;
                                   endpoints = std::move(results);
                                   done = true;
                               });
        // The resolver has no timer of its own, so the loop itself is bounded by the deadline.
        io.run_until(deadline);
        if (!done) {
            // The pending handler refers to locals of this block, so the loop runs until the
            // cancelled handler has been called, and only then does the function return.
            resolver.cancel();
            io.restart();
            io.run();
            return util::err("timed out");
        }
        if (resolve_error) return util::err(cause(resolve_error));
    }
    if (!url.tls) {
        beast::tcp_stream stream(io);
        stream.expires_at(deadline);
        if (auto ec = complete(io, [&](auto handler) { stream.async_connect(endpoints, handler); }))
            return util::err(cause(ec));
        return get_over(io, stream, stream, url, deadline, max_bytes, observer);
    }
    ssl::context tls(ssl::context::tls_client);
    tls.set_default_verify_paths();
    tls.set_verify_mode(ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(io, tls);
    // SNI tells a server with several hosts which certificate to present, so it must be set before
    // the handshake.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) return util::err("no TLS host name");
    // The chain check alone would accept a valid certificate issued for another host; this ties it
    // to url.host.
    stream.set_verify_callback(ssl::host_name_verification(url.host));
    beast::get_lowest_layer(stream).expires_at(deadline);
    if (auto ec = complete(io, [&](auto handler) { beast::get_lowest_layer(stream).async_connect(endpoints, handler); }))
        return util::err(cause(ec));
    beast::get_lowest_layer(stream).expires_at(deadline);
    if (auto ec = complete(io, [&](auto handler) { stream.async_handshake(ssl::stream_base::client, handler); }))
        return util::err(cause(ec));
    return get_over(io, stream, beast::get_lowest_layer(stream), url, deadline, max_bytes, observer);
}

// A redirect's target: an absolute URL, or a path on the same origin.
std::string resolve_location(const UpdateUrl& from, const std::string& location) {
    // "//other/x" names another host, so it is not joined to this origin but returned as it
    // stands, for parse_update_url to judge.
    if (location.rfind("/", 0) == 0 && location.rfind("//", 0) != 0) {
        return fmt::format("{}://{}:{}{}", from.tls ? "https" : "http", from.host, from.port, location);
    }
    return location;
}

}  // namespace

util::Result<UpdateFetch> fetch_update(const std::string& url, const UpdateUrl& endpoint,
                                       std::chrono::milliseconds timeout, std::size_t max_bytes,
                                       const FetchObserver* observer) {
    // One deadline covers all hops together; a redirect does not start the time anew.
    Clock::time_point deadline = Clock::now() + timeout;
    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        // Each hop is judged against the original endpoint, not against the hop that sent it here.
        auto parsed = parse_update_url(current, endpoint);
        if (!parsed) return util::err(parsed.error());
        auto exchange = get_once(*parsed, deadline, max_bytes, observer);
        if (!exchange) return util::err(exchange.error());
        if (exchange->status < 300 || exchange->status >= 400 || exchange->location.empty())
            return UpdateFetch{exchange->status, std::move(exchange->body)};
        // With a limit of 5, the sixth GET may still deliver the answer, but a redirect from it
        // fails.
        if (redirects == kMaxUpdateRedirects) return util::err("too many redirects");
        current = resolve_location(*parsed, exchange->location);
    }
}

}  // namespace lumavant::shell

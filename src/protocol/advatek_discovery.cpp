// The two Advatek discovery passes on Boost.Asio, run at once on one task.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include <array>
#include <chrono>
#include <exception>
#include <string_view>

#include "logging/log.h"
#include "logging/throttle.h"
#include "protocol/advatek.h"
#include "protocol/asio_udp.h"

namespace lumavant::protocol {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::udp;
using Rows = std::vector<AdvatekControllerInfo>;
using PassResult = util::Result<Rows>;

namespace {

// The same target text as in merge_advatek_passes, so its warnings appear under one target with
// the lines written here.
constexpr std::string_view kLogTarget = "lumavant_studio_lib::protocol::advatek";
// The Mk3 pass sends its request to the first group and joins the second to hear the replies.
constexpr std::uint32_t kMk3RequestGroup = ipv4(239, 255, 251, 1);
constexpr std::uint32_t kMk3ReplyGroup = ipv4(239, 255, 251, 2);

using Clock = std::chrono::steady_clock;

// The found lines of the two passes, shared by every discovery of the process, so that forged
// replies cannot fill app.log: sixteen per interval still list every controller of a usual
// network, and the count of those held back rides on the next one written.
logging::Throttle& mk12_found_log() {
    // A function-local static is initialised once, even when two discoveries reach it at the same
    // moment on different threads.
    static logging::Throttle throttle{std::chrono::seconds(5), 16};
    return throttle;
}

logging::Throttle& mk3_found_log() {
    static logging::Throttle throttle{std::chrono::seconds(5), 16};
    return throttle;
}

// One found line of a pass ("Mk1/Mk2" or "Mk3"), under that pass's throttle.
void log_found(logging::Throttle& throttle, std::string_view pass, const std::string& found) {
    // An empty result means the line is held back and nothing is written.
    if (auto held = throttle.admit(found)) {
        LV_LOG_INFO(kLogTarget, "Advatek {} controller found: {}{}", pass, found, logging::repeat_note(*held));
    }
}

// Once per pass that had to leave controllers out.
void log_left_out(std::string_view pass, const AdvatekRows& rows, std::size_t max_rows) {
    if (rows.left_out() == 0) return;
    LV_LOG_WARN(kLogTarget, "Advatek {} controller limit of {} reached, {} replies of further controllers left out",
                pass, max_rows, rows.left_out());
}

// The option has to be set before bind_any, because it takes effect at the bind. The ports are
// fixed, so a second discovery running at the same time binds the same ones.
util::Result<UdpSocket> open_reusable_socket() {
    auto socket = UdpSocket::open();
    if (!socket) return util::err("Socket creation failed: " + socket.error());
    if (auto s = socket->set_reuse_address(true); !s) return util::err("SO_REUSEADDR failed: " + s.error());
    return socket;
}

util::Status bind_any(UdpSocket& socket, std::uint16_t port) {
    // Address 0 stands for all local interfaces, so the bind does not tie the socket to one of
    // them.
    Ipv4Endpoint local{0, port};
    if (auto s = socket.bind(local); !s) return util::err(fmt::format("Bind to {} failed: {}", local.to_string(), s.error()));
    return {};
}

// A failure during set-up ends the pass with an error text. After that, send and receive failures
// no longer do: the rows gathered so far are still the result. The request is taken by value so
// that it lives in the coroutine frame across the suspensions.
awaitable<PassResult> run_mk12_pass(AdvatekDiscoveryRequest request, Clock::duration timeout) {
    auto executor = co_await asio::this_coro::executor;
    auto socket = open_reusable_socket();
    if (!socket) co_return util::err(socket.error());
    // Without this option the system refuses a send to the broadcast address.
    if (auto s = socket->set_broadcast(true); !s) co_return util::err("Broadcast activation failed: " + s.error());
    if (auto s = socket->set_nonblocking(); !s) co_return util::err("Non-blocking mode failed: " + s.error());
    if (auto s = bind_any(*socket, kAdvatekMk12Port); !s) co_return util::err(s.error());
    auto adopted = asio_udp::adopt(executor, std::move(socket).value(), "The socket");
    if (!adopted) co_return util::err(adopted.error());
    // A reference into adopted, which has to stay alive until the last receive.
    udp::socket& sock = **adopted;

    // asio::buffer only points at these bytes, so they must outlive the sends; as a local of the
    // coroutine they do.
    auto request_bytes = build_advatek_mk12_request();
    if (request.broadcast_addr) {
        std::string target = fmt::format("{}:{}", *request.broadcast_addr, kAdvatekMk12Port);
        // A failure here is only logged, and the general broadcast below still goes out.
        if (auto failed = co_await asio_udp::send_to_host(sock, request_bytes, *request.broadcast_addr, kAdvatekMk12Port)) {
            LV_LOG_WARN(kLogTarget, "Advatek Mk1/Mk2 send to {} failed: {}", target, *failed);
        } else {
            LV_LOG_INFO(kLogTarget, "Advatek Mk1/Mk2 discovery sent via {} to {}", request.bind_ip, target);
        }
    }
    boost::system::error_code ignored;
    co_await sock.async_send_to(asio::buffer(request_bytes), asio_udp::endpoint(0xFFFFFFFF, kAdvatekMk12Port),
                                asio::redirect_error(asio::use_awaitable, ignored));

    // Only the MAC counts here, so two controllers that report the same address stay two rows
    // within this pass.
    AdvatekRows rows(AdvatekRows::Key::Mac, request.max_rows);
    std::array<std::uint8_t, 2048> buffer{};
    // Set once, after the sends, so their duration does not shorten the listening time, and
    // datagrams that are dropped do not extend it.
    Clock::time_point deadline = Clock::now() + timeout;
    // Checked again for each datagram, so a steady stream of them cannot keep the pass going past
    // the deadline.
    while (Clock::now() < deadline) {
        asio_udp::Received got = co_await asio_udp::receive_until(sock, buffer, deadline);
        if (got.timed_out) break;
        if (got.error) {
            LV_LOG_WARN(kLogTarget, "Advatek Mk1/Mk2 receive failed: {}", got.error.message());
            break;
        }
        // to_v4 throws for an address of another family.
        if (!got.from.address().is_v4()) continue;
        // The span ends at the received size, since the buffer may still hold the tail of a
        // longer, earlier datagram.
        auto row = parse_advatek_mk12_reply(std::span<const std::uint8_t>(buffer.data(), got.size),
                                            got.from.address().to_v4().to_uint());
        // Unreadable replies, repeats and rows beyond the limit end here without a log line. A
        // controller that answers both the extra target and the broadcast is thus listed once.
        if (!row || rows.add(std::move(*row)) != AdvatekRows::Add::Added) continue;
        // Valid until the next add, which may move the list's storage.
        const AdvatekControllerInfo& added = rows.rows().back();
        log_found(mk12_found_log(), "Mk1/Mk2",
                  fmt::format("{} ({}) at {}", added.modell, added.mac_adresse, added.ip_adresse));
    }
    log_left_out("Mk1/Mk2", rows, request.max_rows);
    co_return rows.take();
}

awaitable<PassResult> run_mk3_pass(AdvatekDiscoveryRequest request, Clock::duration timeout) {
    auto executor = co_await asio::this_coro::executor;
    // Checked before a socket is opened. The Mk1/Mk2 pass uses bind_ip just for a log line, so a
    // bad address fails this pass alone.
    auto interface_address = parse_ipv4(request.bind_ip);
    if (!interface_address) {
        co_return util::err(fmt::format("Invalid interface IP '{}': invalid IPv4 address syntax", request.bind_ip));
    }
    auto socket = open_reusable_socket();
    if (!socket) co_return util::err(socket.error());
    if (auto s = socket->set_nonblocking(); !s) co_return util::err("Non-blocking mode failed: " + s.error());
    if (auto s = bind_any(*socket, kAdvatekMk3Port); !s) co_return util::err(s.error());
    // Joining governs what is received, and the interface set below governs where the request
    // leaves; both need the same address, or request and replies could use different networks.
    if (auto s = socket->join_multicast_group(kMk3ReplyGroup, *interface_address); !s) {
        co_return util::err(fmt::format("Joining multicast group {} failed: {}", format_ipv4(kMk3ReplyGroup), s.error()));
    }
    if (auto s = socket->set_multicast_interface(*interface_address); !s) {
        co_return util::err(fmt::format("Setting multicast interface {} failed: {}", request.bind_ip, s.error()));
    }
    auto adopted = asio_udp::adopt(executor, std::move(socket).value(), "The socket");
    if (!adopted) co_return util::err(adopted.error());
    udp::socket& sock = **adopted;

    auto request_bytes = build_advatek_mk3_request();
    std::string target = Ipv4Endpoint{kMk3RequestGroup, kAdvatekMk3Port}.to_string();
    boost::system::error_code ec;
    co_await sock.async_send_to(asio::buffer(request_bytes), asio_udp::endpoint(kMk3RequestGroup, kAdvatekMk3Port),
                                asio::redirect_error(asio::use_awaitable, ec));
    // A failed send is logged and the pass listens all the same.
    if (ec) {
        LV_LOG_WARN(kLogTarget, "Advatek Mk3 (ADAR) send to {} failed: {}", target, ec.message());
    } else {
        LV_LOG_INFO(kLogTarget, "Advatek Mk3 (ADAR) discovery sent via {} to {}", request.bind_ip, target);
    }

    // A Mk3 reply may name no MAC. Under Key::Mac two such controllers would share the empty text
    // and the second would be dropped, so the address counts too.
    AdvatekRows rows(AdvatekRows::Key::AddressOrMac, request.max_rows);
    std::array<std::uint8_t, 4096> buffer{};
    Clock::time_point deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        asio_udp::Received got = co_await asio_udp::receive_until(sock, buffer, deadline);
        if (got.timed_out) break;
        if (got.error) {
            LV_LOG_WARN(kLogTarget, "Advatek Mk3 receive failed: {}", got.error.message());
            break;
        }
        auto row = parse_advatek_mk3_reply(std::span<const std::uint8_t>(buffer.data(), got.size),
                                           got.from.address().to_string());
        if (!row || rows.add(std::move(*row)) != AdvatekRows::Add::Added) continue;
        const AdvatekControllerInfo& added = rows.rows().back();
        log_found(mk3_found_log(), "Mk3", fmt::format("{} ('{}') at {}", added.modell, added.nickname, added.ip_adresse));
    }
    log_left_out("Mk3", rows, request.max_rows);
    co_return rows.take();
}

awaitable<std::optional<AdvatekPassResults>> run_both_passes(AdvatekDiscoveryRequest request) {
    using namespace asio::experimental::awaitable_operators;
    Clock::duration timeout = std::chrono::milliseconds(request.timeout_ms.value_or(3000));
    // Both passes run side by side, so the default takes about 3 seconds and not 6. A pass that
    // fails returns its error as a value, which lets the other finish; an exception would cancel
    // it.
    auto [mk12, mk3] = co_await (run_mk12_pass(request, timeout) && run_mk3_pass(request, timeout));
    co_return AdvatekPassResults{std::move(mk12), std::move(mk3)};
}

}  // namespace

void discover_advatek_controllers(asio::io_context& io, AdvatekDiscoveryRequest request,
                                  std::function<void(AdvatekPassResults)> done) {
    asio::co_spawn(io, run_both_passes(std::move(request)),
                   [done = std::move(done)](std::exception_ptr failure, std::optional<AdvatekPassResults> passes) {
                       if (!failure && passes) {
                           done(std::move(*passes));
                           return;
                       }
                       std::string cause = "no result";
                       try {
                           // An exception_ptr gives its message only by being rethrown and caught.
                           if (failure) std::rethrow_exception(failure);
                       } catch (const std::exception& e) {
                           cause = e.what();
                       }
                       // Both passes get the same text, so merging them logs it twice and gives an
                       // empty list.
                       done(AdvatekPassResults{util::err(cause), util::err(cause)});
                   });
}

void start_advatek_discovery(asio::io_context& io, AdvatekDiscoveryRequest request,
                             std::function<void(std::vector<AdvatekControllerInfo>)> done) {
    // The caller's function gets a plain list: when both passes failed it is empty, just as when
    // no controller answered.
    discover_advatek_controllers(io, std::move(request), [done = std::move(done)](AdvatekPassResults passes) {
        Rows rows = merge_advatek_passes(passes);
        LV_LOG_INFO(kLogTarget, "Advatek discovery finished: {} controller(s) found", rows.size());
        done(std::move(rows));
    });
}

}  // namespace lumavant::protocol

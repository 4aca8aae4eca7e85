#pragma once
// Internal to the discovery and responder sources: the Asio side of their UDP sockets. Include only
// from .cpp files (it brings in Asio).
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <unistd.h>

#include "protocol/udp_socket.h"
#include "util/result.h"

namespace lumavant::protocol::asio_udp {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::udp;

inline udp::endpoint endpoint(std::uint32_t address, std::uint16_t port) {
    return udp::endpoint(asio::ip::address_v4(address), port);
}

// Hands a configured descriptor to Asio; the descriptor is closed on failure.
inline util::Result<std::unique_ptr<udp::socket>> adopt(asio::any_io_executor executor, UdpSocket socket,
                                                        std::string_view what) {
    auto adopted = std::make_unique<udp::socket>(executor);
    boost::system::error_code ec;
    int fd = socket.release();
    adopted->assign(udp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return util::err(fmt::format("{} could not be handed to the async runtime: {}", what, ec.message()));
    }
    return adopted;
}

// Sends to host and port, the host looked up by the runtime's resolver; the error text on failure.
inline awaitable<std::optional<std::string>> send_to_host(udp::socket& socket, std::span<const std::uint8_t> packet,
                                                          std::string host, std::uint16_t port) {
    udp::resolver resolver(socket.get_executor());
    boost::system::error_code ec;
    auto results = co_await resolver.async_resolve(udp::v4(), host, std::to_string(port),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec.message();
    if (results.empty()) co_return std::string("no addresses to send data to");
    co_await socket.async_send_to(asio::buffer(packet.data(), packet.size()), results.begin()->endpoint(),
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec.message();
    co_return std::nullopt;
}

struct Received {
    bool timed_out = false;
    boost::system::error_code error;
    std::size_t size = 0;
    udp::endpoint from;
};

// One datagram, or timed_out once `deadline` passes first.
inline awaitable<Received> receive_until(udp::socket& socket, std::span<std::uint8_t> buffer,
                                         std::chrono::steady_clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    Received received;
    asio::steady_timer timer(socket.get_executor());
    timer.expires_at(deadline);
    auto outcome = co_await (
        socket.async_receive_from(asio::buffer(buffer.data(), buffer.size()), received.from,
                                  asio::redirect_error(asio::use_awaitable, received.error)) ||
        timer.async_wait(asio::use_awaitable));
    if (outcome.index() == 1) {
        received.timed_out = true;
    } else {
        received.size = std::get<0>(outcome);
    }
    co_return received;
}

}  // namespace lumavant::protocol::asio_udp

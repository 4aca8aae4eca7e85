#pragma once
// The WebSocket phase of a connection, after its upgrade request was accepted: the hand-off from
// server.cpp's HTTP session to websocket_session.cpp (the server's two files that hold Beast).
// Private to the server; nothing outside src/http/ includes it.
#include <utility>  // before Asio in C++20 mode

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "http/connection_registry.h"
#include "http/message.h"
#include "http/server.h"

namespace lumavant::http {

struct WebSocketStart {
    boost::asio::ip::tcp::socket socket;  // its executor is the connection's strand
    // The upgrade request as read: its method, target, version and fields make the handshake.
    const Request& request;
    std::string subprotocol;  // answered when not empty
    std::shared_ptr<WebSocketHandler> handler;
    ConnectionRegistry::Ticket ticket;  // the connection's place, taken over from the HTTP phase
    std::shared_ptr<ConnectionRegistry> registry;
    const ServerOptions& options;
};

// Takes the connection over at once; awaiting the result completes the handshake, then reads and
// writes messages until the connection ends. Call it outside the co_await expression: g++ 12
// destroys a brace-initialised temporary of a co_await expression twice.
boost::asio::awaitable<void> run_websocket_session(WebSocketStart start);

// The registry's way to close `session` from any thread: on its strand, if it still lives.
template <class Session>
ConnectionRegistry::Closer close_on_strand(boost::asio::any_io_executor executor, std::weak_ptr<Session> session) {
    return [executor = std::move(executor), session = std::move(session)] {
        boost::asio::post(executor, [session] {
            if (auto target = session.lock()) target->force_close();
        });
    };
}

}  // namespace lumavant::http

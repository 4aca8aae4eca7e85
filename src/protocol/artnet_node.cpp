// The responder task and the discovery pass on Boost.Asio; the sockets are made with the POSIX calls
// (so that every option is set in its order with its own error text) and then handed to Asio.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <set>

#include <unistd.h>

#include <fmt/format.h>

#include "logging/log.h"
#include "logging/throttle.h"
#include "protocol/artnet_node.h"
#include "protocol/asio_udp.h"
#include "protocol/udp_socket.h"

namespace lumavant::protocol {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Runs the two network tasks of the Art-Net node as coroutines. The responder holds the socket on
// the Art-Net port, answers polls and publishes each reply it can parse to a NodeReplyChannel. A
// discovery sends its poll from a socket of its own but never reads that socket: the nodes reach
// it through its channel subscription, so it finds none unless a responder publishes to the same
// channel. It subscribes before it polls, then takes records until the deadline and merges them
// into an ArtNetNodeList. Set-up errors end a task, while failed sends are only logged or ignored.
constexpr std::string_view kLogTarget = "lumavant_studio_lib::protocol::artnet";
// Used where the responder could not start or was stopped by an exception; the other lines here
// log under kLogTarget.
constexpr std::string_view kRootLogTarget = "lumavant_studio_lib";

using asio_udp::adopt;
using asio_udp::send_to_host;

udp::endpoint asio_endpoint(std::uint32_t address, std::uint16_t port) { return asio_udp::endpoint(address, port); }

// The lines a discovery writes per reply, shared by every discovery of the process, so that forged
// replies cannot fill app.log: sixteen found lines per interval still list every node of a usual
// network, and the count of those held back rides on the next one written.
logging::Throttle& found_log() {
    static logging::Throttle throttle{std::chrono::seconds(5), 16};
    return throttle;
}

// One lag warning per five seconds for the whole process, however many discoveries fall behind.
logging::Throttle& lagged_log() {
    static logging::Throttle throttle{std::chrono::seconds(5), 1};
    return throttle;
}

util::Result<std::unique_ptr<udp::socket>> open_responder_socket(asio::any_io_executor executor, std::uint16_t port) {
    auto socket = UdpSocket::open();
    if (!socket) return util::err("Responder socket creation failed: " + socket.error());
    // Has to come before bind(), since the option is consulted when the address is bound.
    if (auto s = socket->set_reuse_address(true); !s) return util::err("Responder SO_REUSEADDR failed: " + s.error());
    if (auto s = socket->set_broadcast(true); !s) return util::err("Responder broadcast enable failed: " + s.error());
    if (auto s = socket->set_nonblocking(); !s) return util::err("Responder non-blocking mode failed: " + s.error());
    Ipv4Endpoint local{0, port};
    if (auto s = socket->bind(local); !s) {
        return util::err(fmt::format("Responder bind to '{}' failed: {}", local.to_string(), s.error()));
    }
    return adopt(executor, std::move(socket).value(), "The responder socket");
}

// Sends the same reply to each planned destination in turn; a failed send is logged and the next
// destination is still tried. The references stay valid because the responder awaits this call
// while its own frame holds the socket and the options.
awaitable<void> answer_poll(udp::socket& socket, const ArtPollResponderOptions& options, std::uint32_t poller) {
    std::vector<InterfaceAddress> interfaces;
    auto listed = options.list_interfaces ? options.list_interfaces() : list_ipv4_interfaces();
    if (listed) interfaces = std::move(listed).value();
    PollAnswer plan = plan_poll_answer(interfaces, poller);
    ArtPollReplyPacket reply = build_artpoll_reply(plan.ip, options.version_major, options.version_minor);
    for (std::uint32_t destination : plan.destinations) {
        // The answer goes to the Art-Net port of the destination, not to the port the poll was
        // sent from.
        udp::endpoint to = asio_endpoint(destination, kArtNetPort);
        boost::system::error_code ec;
        co_await socket.async_send_to(asio::buffer(reply), to, asio::redirect_error(asio::use_awaitable, ec));
        std::string to_text = Ipv4Endpoint{destination, kArtNetPort}.to_string();
        if (ec) {
            LV_LOG_WARN(kLogTarget, "ArtPollReply send to '{}' failed: {}", to_text, ec.message());
        } else {
            LV_LOG_DEBUG(kLogTarget, "ArtPollReply sent to {} for poll from {}", to_text, format_ipv4(poller));
        }
    }
}

// Takes the options by value, so they live in the coroutine frame for as long as the task runs. A
// socket that cannot be set up is logged and ends the task; there is no second attempt.
awaitable<void> run_artpoll_responder(ArtPollResponderOptions options) {
    auto executor = co_await asio::this_coro::executor;
    auto opened = open_responder_socket(executor, options.port);
    if (!opened) {
        LV_LOG_WARN(kRootLogTarget, "Failed to start ArtPoll responder: {}", opened.error());
        co_return;
    }
    std::unique_ptr<udp::socket> socket = std::move(opened).value();
    LV_LOG_INFO(kLogTarget, "ArtPoll responder listening on 0.0.0.0:{} (OEM 0x{:02X}{:02X})", options.port, 0x2E,
                0xAB);
    NodeReplyChannel& channel = options.channel ? *options.channel : NodeReplyChannel::global();

    std::array<std::uint8_t, 1024> buffer{};
    for (;;) {
        udp::endpoint from;
        boost::system::error_code ec;
        std::size_t size = co_await socket->async_receive_from(asio::buffer(buffer), from,
                                                               asio::redirect_error(asio::use_awaitable, ec));
        // The receive was cancelled, for instance because the socket was closed, so the task ends
        // instead of looping.
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {
            LV_LOG_WARN(kLogTarget, "ArtPoll responder recv error: {}", ec.message());
            continue;
        }
        // to_v4() throws for any other address family, and an exception here would end the
        // responder.
        if (!from.address().is_v4()) continue;
        std::uint32_t sender = from.address().to_v4().to_uint();
        // A view into the buffer, valid until the next receive overwrites it; both handlers below
        // finish before that.
        std::span<const std::uint8_t> datagram(buffer.data(), size);
        switch (classify_artnet_packet(datagram)) {
            // Awaited, so polls are answered one after another; datagrams that arrive meanwhile
            // wait in the system's socket buffer.
            case ArtNetPacketKind::Poll: co_await answer_poll(*socket, options, sender); break;
            case ArtNetPacketKind::PollReply:
                if (auto node = parse_artpoll_reply(datagram, sender)) channel.publish(*node);
                break;
            case ArtNetPacketKind::Ignored: break;
        }
    }
}

util::Result<std::unique_ptr<udp::socket>> open_discovery_socket(asio::any_io_executor executor) {
    auto socket = UdpSocket::open();
    if (!socket) return util::err("Socket creation failed: " + socket.error());
    if (auto s = socket->set_broadcast(true); !s) return util::err("Broadcast activation failed: " + s.error());
    if (auto s = socket->set_nonblocking(); !s) return util::err("Non-blocking mode failed: " + s.error());
    // Port 0 lets the system choose a free port, which keeps this socket from competing with the
    // responder for the Art-Net port.
    if (auto s = socket->bind({0, 0}); !s) return util::err("Socket bind to '0.0.0.0:0' failed: " + s.error());
    return adopt(executor, std::move(socket).value(), "The socket");
}

using Doorbell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// (The result is optional only because co_spawn wants a default-constructible value.)
awaitable<std::optional<util::Result<std::vector<ArtNetNodeInfo>>>> run_artnet_discovery(ArtNetDiscoveryRequest request) {
    auto executor = co_await asio::this_coro::executor;
    std::uint64_t timeout_ms = request.timeout_ms.value_or(3000);
    std::string broadcast = request.broadcast_addr.value_or("255.255.255.255");

    // Subscribed before the poll goes out, so that no reply to it can be missed.
    NodeReplyChannel& channel = request.channel ? *request.channel : NodeReplyChannel::global();
    auto subscription = channel.subscribe();
    // Holds one ring. A try_send on a full channel fails and that ring is dropped, which loses
    // nothing because the loop below empties the queue before it waits again. It is shared because
    // a publisher calls its own copy of the callback outside the lock, possibly after this
    // coroutine has ended.
    auto doorbell = std::make_shared<Doorbell>(executor, 1);
    // A record published between subscribe() and this call rings nothing but is not lost: the loop
    // looks in the queue before its first wait.
    subscription->on_publish([doorbell] { doorbell->try_send(boost::system::error_code{}); });

    auto opened = open_discovery_socket(executor);
    if (!opened) co_return util::Result<std::vector<ArtNetNodeInfo>>(util::err(opened.error()));
    std::unique_ptr<udp::socket> socket = std::move(opened).value();

    ArtPollPacket poll = build_artpoll_packet();
    std::string target = fmt::format("{}:{}", broadcast, kArtNetPort);
    // A failed send does not end the discovery: the second poll below may still go out, and
    // published replies are collected either way.
    if (auto failed = co_await send_to_host(*socket, poll, broadcast, kArtNetPort)) {
        LV_LOG_WARN(kLogTarget, "ArtPoll send to '{}' failed: {}", target, *failed);
    } else {
        LV_LOG_INFO(kLogTarget, "ArtPoll sent via {} to {} (timeout: {}ms)", request.bind_ip, target, timeout_ms);
    }
    if (broadcast != "255.255.255.255") {
        boost::system::error_code ignored;
        co_await socket->async_send_to(asio::buffer(poll), asio_endpoint(0xFFFFFFFF, kArtNetPort),
                                       asio::redirect_error(asio::use_awaitable, ignored));
    }

    // The program's own responder may answer this poll too, so replies that name one of this
    // machine's addresses are skipped below. If the lister fails, the set stays empty and nothing
    // is skipped.
    std::set<std::string> local_addresses;
    if (auto interfaces = list_ipv4_interfaces()) {
        for (const InterfaceAddress& entry : *interfaces) local_addresses.insert(format_ipv4(entry.address));
    }

    ArtNetNodeList nodes(request.max_nodes, request.max_universes);
    // Counted from after the sends, so a slow host lookup does not shorten the time for replies. A
    // timeout of 0 still polls but collects nothing.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    asio::steady_timer timer(executor);
    for (;;) {
        // Tested before each record, so a steady stream of replies cannot hold the discovery past
        // its deadline; records still queued then are not taken.
        if (std::chrono::steady_clock::now() >= deadline) break;
        NodeReply reply = subscription->try_receive();
        // Handled before the node, since one receive can carry both a loss count and a record. A
        // warning held back by the throttle does not hold back the record.
        if (reply.lagged > 0) {
            if (auto held = lagged_log().admit()) {
                LV_LOG_WARN(kLogTarget, "ArtPoll discovery lagged, {} replies dropped{}", reply.lagged,
                            logging::repeat_note(*held));
            }
        }
        // The queue is empty, so wait for a ring or the deadline. A ring may be stale: if two
        // records come before the first receive, one ring is stored, both records are taken, and
        // the ring then wakes the loop to an empty queue, after which it waits again.
        if (!reply.node) {
            timer.expires_at(deadline);
            auto woke = co_await (doorbell->async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
            // Index 1 is the timer, the second operand of ||.
            if (woke.index() == 1) break;
            continue;
        }
        const ArtNetNodeInfo& node = *reply.node;
        if (local_addresses.contains(node.ip_adresse)) continue;
        // Only a new address is logged. Merged replies pass silently, and those over the limit are
        // summed up after the loop.
        if (nodes.merge(node) != ArtNetNodeList::Merge::Added) continue;
        std::string found = fmt::format("{} ({})", node.kurzname, node.ip_adresse);
        if (auto held = found_log().admit(found)) {
            LV_LOG_INFO(kLogTarget, "Art-Net node found: {}{}", found, logging::repeat_note(*held));
        }
    }
    if (nodes.left_out() > 0) {
        LV_LOG_WARN(kLogTarget, "ArtPoll discovery node limit of {} reached, {} replies of further nodes left out",
                    request.max_nodes, nodes.left_out());
    }
    if (nodes.universes_left_out() > 0) {
        LV_LOG_WARN(kLogTarget, "ArtPoll discovery universe limit of {} per node reached, {} further universes left out",
                    request.max_universes, nodes.universes_left_out());
    }
    // Reads the size before take() empties the list.
    LV_LOG_INFO(kLogTarget, "ArtPoll discovery finished: {} node(s) found", nodes.nodes().size());
    co_return util::Result<std::vector<ArtNetNodeInfo>>(nodes.take());
}

}  // namespace

// Leaves the other options at their defaults: the Art-Net port, the global channel and the
// system's interface lister.
void spawn_artpoll_responder(asio::io_context& io, std::uint32_t version_major, std::uint32_t version_minor) {
    ArtPollResponderOptions options;
    options.version_major = version_major;
    options.version_minor = version_minor;
    spawn_artpoll_responder(io, std::move(options));
}

void spawn_artpoll_responder(asio::io_context& io, ArtPollResponderOptions options) {
    asio::co_spawn(io, run_artpoll_responder(std::move(options)), [](std::exception_ptr failure) {
        // Null after any normal return, including a failed start, which the coroutine has already
        // logged.
        if (!failure) return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            LV_LOG_WARN(kRootLogTarget, "ArtPoll responder stopped: {}", e.what());
        }
    });
}

void start_artnet_discovery(asio::io_context& io, ArtNetDiscoveryRequest request, ArtNetDiscoveryDone done) {
    asio::co_spawn(io, run_artnet_discovery(std::move(request)),
                   [done = std::move(done)](std::exception_ptr failure,
                                            std::optional<util::Result<std::vector<ArtNetNodeInfo>>> result) {
                       // `result` holds either the nodes or a set-up error, and both go to `done`
                       // as they are. After an exception it is empty, and the path below makes the
                       // error from the exception instead.
                       if (!failure && result) {
                           done(std::move(*result));
                           return;
                       }
                       // The discovery reports its own failures as values; a fault that escaped
                       // it is answered with its own text.
                       std::string cause = "unknown fault";
                       // Rethrowing is the way to reach the text of an exception_ptr; something
                       // not derived from std::exception keeps the default text.
                       try {
                           if (failure) std::rethrow_exception(failure);
                       } catch (const std::exception& e) {
                           cause = e.what();
                       } catch (...) {
                       }
                       done(util::err(std::move(cause)));
                   });
}

}  // namespace lumavant::protocol

/*
 * Runs the OSC control server on a UDP socket and connects decoding and dispatch to the
 * application state. run_osc_server binds the socket, then loops: receive_osc_packet reads and
 * decodes one datagram, its sender is noted in a StateActions, and dispatch_osc_packet acts on it.
 * Playback and brightness act on the receiving thread, while cues pass through an OscCueQueue to a
 * second StateActions used on the queue's thread. The loop has no exit condition; only a failed
 * bind makes the function return early.
 */
#include "control/osc_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "actions/control_actions.h"
#include "actions/cue_trigger.h"
#include "control/osc_cue_queue.h"
#include "logging/log.h"
#include "util/os_error.h"

namespace lumavant::control {

namespace {

constexpr std::string_view kLogTarget = kOscLogTarget;

// The control actions and the cue trigger; their results other than a cue's error are dropped.
// With a queue, cues are handed to it under the name of the sender set last.
class StateActions : public OscActions {
public:
    // Keeps a reference and two plain pointers, so the state, the event sink and the queue must
    // outlive this object.
    StateActions(state::SharedAppState& state, engine::EventSink* events, OscCueQueue* cues = nullptr)
        : state_(state), events_(events), cues_(cues) {}
    void set_sender(std::string sender) { sender_ = std::move(sender); }
    void play() override { (void)actions::control_play(state_); }
    void pause() override { (void)actions::control_pause(state_); }
    void stop() override { (void)actions::control_stop(state_); }
    void seek(std::uint64_t position_ms) override { (void)actions::control_seek(state_, position_ms); }
    void set_brightness(float value) override { (void)actions::control_set_brightness(state_, events_, value); }
    // With a queue, success means only that the id is known: queued, merged and dropped triggers
    // all return it. The queue logs a drop itself, and an error in firing comes up later on its
    // thread.
    util::Status go_cue(std::string_view id) override {
        if (cues_) {
            if (cues_->offer(sender_, id) == PendingCues::Offer::Unknown)
                return util::err(actions::cue_not_found_text(id));
            return {};
        }
        return fire(id);
    }
    util::Status fire(std::string_view id) {
        auto fired = actions::trigger_cue(state_, events_, id);
        if (!fired) return util::err(fired.error());
        return {};
    }

private:
    state::SharedAppState& state_;
    engine::EventSink* events_;
    OscCueQueue* cues_;
    std::string sender_;
};

// The text has no port, so all sockets on one host share one sender's bound in the cue queue.
// Other address families give an empty text.
std::string host_text(const sockaddr_storage& from) {
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&from)->sin_addr, text, sizeof(text));
    } else if (from.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr, text, sizeof(text));
    }
    return text;
}

bool is_loopback(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        // After ntohl the first octet is the top byte, so the whole 127 block counts as loopback.
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
        // An IPv4-mapped address keeps its IPv4 part in the last 4 of its 16 bytes, so byte 12 is
        // the first octet.
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return v6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// Asks the system for the port in use, which differs from the requested one when that was 0.
// Returns 0 if it cannot be read.
std::uint16_t bound_port(int fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    return 0;
}

}  // namespace

// Without a queue, a cue fires on the calling thread before this returns. The failure throttle
// lives only for this call, so it does not limit lines across packets.
void dispatch_osc_packet(state::SharedAppState& state, engine::EventSink* events, const OscPacket& packet) {
    StateActions actions(state, events);
    dispatch_osc_packet(actions, packet);
}

OscSocket::~OscSocket() {
    if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so only one of the two objects closes the descriptor.
OscSocket::OscSocket(OscSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      address_(std::move(other.address_)),
      port_(other.port_),
      loopback_(other.loopback_) {}

OscSocket& OscSocket::operator=(OscSocket&& other) noexcept {
    // Without this test, a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        address_ = std::move(other.address_);
        port_ = other.port_;
        loopback_ = other.loopback_;
    }
    return *this;
}

// Tries the resolved addresses in order and returns the first that binds. If none does, the error
// is that of the last attempt; a failed lookup reports the resolver's own text instead.
util::Result<OscSocket> bind_osc_socket(const std::string& bind, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int code = ::getaddrinfo(bind.c_str(), service.c_str(), &hints, &found); code != 0) {
        return util::err(fmt::format("{} (resolving '{}')", ::gai_strerror(code), bind));
    }
    std::string last_error = "the address resolves to nothing";
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
        if (fd < 0) {
            last_error = util::last_os_error();
            continue;
        }
        if (::bind(fd, entry->ai_addr, entry->ai_addrlen) != 0) {
            // The error is read before close(), which may overwrite errno.
            last_error = util::last_os_error();
            ::close(fd);
            continue;
        }
        OscSocket socket;
        socket.fd_ = fd;
        socket.port_ = bound_port(fd);
        socket.address_ = fmt::format("{}:{}", bind, socket.port_);
        // `entry` belongs to the resolver's list, so it has to be read before freeaddrinfo.
        socket.loopback_ = is_loopback(entry->ai_addr);
        ::freeaddrinfo(found);
        return socket;
    }
    ::freeaddrinfo(found);
    return util::err(last_error);
}

// Waits for one datagram. None covers a receive error as well as a datagram that is too large or
// does not decode; each is logged here, so the caller just carries on. `sender` is filled before
// the size and decoding are checked, and is left as it was on a receive error.
std::optional<OscPacket> receive_osc_packet(const OscSocket& socket, std::array<std::uint8_t, kOscBufferSize>& buffer,
                                            std::string* sender) {
    iovec part{buffer.data(), buffer.size()};
    sockaddr_storage from{};
    // recvmsg reports truncation in this header's msg_flags, which the size test below depends on.
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof(from);
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    ssize_t got = ::recvmsg(socket.fd(), &header, 0);
    if (got < 0) {
        LV_LOG_WARN(kLogTarget, "OSC recv error: {}", util::last_os_error());
        return std::nullopt;
    }
    if (sender) *sender = host_text(from);
    // A datagram cut to the buffer could still decode (the first half of a bundle): drop it.
    if ((header.msg_flags & MSG_TRUNC) != 0) {
        if (auto held = socket.oversized_log_.admit())
            LV_LOG_WARN(kLogTarget, "OSC recv error: datagram larger than {} bytes{}", kOscBufferSize,
                        logging::repeat_note(*held));
        return std::nullopt;
    }
    // Only the first `got` bytes are passed on, as the rest of the reused buffer may hold an
    // earlier datagram.
    auto packet = decode_osc_packet(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    if (!packet) {
        if (auto held = socket.undecodable_log_.admit())
            LV_LOG_WARN(kLogTarget, "OSC decode error: {}{}", packet.error(), logging::repeat_note(*held));
        return std::nullopt;
    }
    return std::move(*packet);
}

void run_osc_server(std::shared_ptr<engine::EventSink> events, std::shared_ptr<state::SharedAppState> state,
                    const std::string& bind, std::uint16_t port) {
    auto socket = bind_osc_socket(bind, port);
    if (!socket) {
        LV_LOG_ERROR(kLogTarget, "OSC control server failed to bind {}:{}: {}", bind, port, socket.error());
        return;
    }
    LV_LOG_INFO(kLogTarget, "OSC control server listening on {}", socket->address());
    // OSC carries no credentials: beyond loopback anyone who reaches the port drives the show.
    if (!socket->loopback()) {
        LV_LOG_WARN(kLogTarget, "OSC control server on {} accepts commands from any host that can reach it",
                    socket->address());
    }
    std::array<std::uint8_t, kOscBufferSize> buffer{};
    // One of each for the server's life: they bound the failed-cue lines and the cues waiting.
    StateActions firing(*state, events.get());
    // The declaration order matters: `cues` is destroyed before `firing`, and its destructor joins
    // the thread that still uses `firing`. `firing` has no queue of its own, so a trigger taken
    // out is fired, not offered again. The second callback runs on the receiving thread, inside
    // offer().
    OscCueQueue cues(
        [&firing](const std::string& id) {
            if (auto fired = firing.fire(id); !fired) log_cue_failure(firing, id, fired.error());
        },
        [&state](std::string_view id) { return actions::cue_known(*state, id); });
    StateActions actions(*state, events.get(), &cues);
    std::string sender;
    for (;;) {
        if (auto packet = receive_osc_packet(*socket, buffer, &sender)) {
            // Set before dispatch, so that every cue in the packet, nested bundles included,
            // counts against the host that sent it.
            actions.set_sender(sender);
            dispatch_osc_packet(actions, *packet);
        }
    }
}

// Takes its arguments by value, so the thread shares ownership of both objects and holds its own
// `bind` text, which run_osc_server uses by reference.
void osc_thread_main(std::shared_ptr<engine::EventSink> events, std::shared_ptr<state::SharedAppState> state,
                     std::string bind, std::uint16_t port) {
    run_osc_server(std::move(events), std::move(state), bind, port);
}

}  // namespace lumavant::control

#pragma once
// The OSC control server: a thread of its own blocking on a UDP socket, which decodes each
// datagram and acts on it through the control actions and the cue trigger. It only listens and
// never answers. Log target "lumavant_studio_lib::control::osc".
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "control/osc_dispatch.h"
#include "control/osc_packet.h"
#include "engine/event_sink.h"
#include "logging/throttle.h"
#include "util/result.h"

namespace lumavant::control {

inline constexpr std::size_t kOscBufferSize = 1536;

// Acts on one packet through the control actions and the cue trigger.
void dispatch_osc_packet(state::SharedAppState& state, engine::EventSink* events, const OscPacket& packet);

// A bound UDP socket; closed when dropped.
class OscSocket {
public:
    OscSocket() = default;
    ~OscSocket();
    OscSocket(OscSocket&& other) noexcept;
    OscSocket& operator=(OscSocket&& other) noexcept;
    OscSocket(const OscSocket&) = delete;
    OscSocket& operator=(const OscSocket&) = delete;

    int fd() const { return fd_; }
    // The bind text, a colon and the port actually bound.
    const std::string& address() const { return address_; }
    std::uint16_t port() const { return port_; }
    bool loopback() const { return loopback_; }

private:
    friend util::Result<OscSocket> bind_osc_socket(const std::string& bind, std::uint16_t port);
    friend std::optional<OscPacket> receive_osc_packet(const OscSocket& socket,
                                                       std::array<std::uint8_t, kOscBufferSize>& buffer,
                                                       std::string* sender);
    int fd_ = -1;
    std::string address_;
    std::uint16_t port_ = 0;
    bool loopback_ = true;
    // A sender chooses how many broken datagrams it sends: per socket, one line of each kind, then
    // one with a count per 5 s. Not moved: a socket keeps its own.
    mutable logging::Throttle oversized_log_{std::chrono::seconds(5), 1};
    mutable logging::Throttle undecodable_log_{std::chrono::seconds(5), 1};
};

// Resolves the bind text and port and binds the first address that binds; the error is the
// system's description.
util::Result<OscSocket> bind_osc_socket(const std::string& bind, std::uint16_t port);

// Waits for one datagram and decodes it. A failed receive, a datagram larger than the buffer
// (dropped whole) and bytes that are not OSC are logged as warnings and give none; the last two
// at most once per 5 s each, with the count of those not logged. `sender`, when given, is set to
// the sending host's address (without its port: one host's sockets count as one sender).
std::optional<OscPacket> receive_osc_packet(const OscSocket& socket, std::array<std::uint8_t, kOscBufferSize>& buffer,
                                            std::string* sender = nullptr);

// Binds and serves for the rest of the process; returns only when the socket cannot be bound.
// Cues are fired by the thread of an OscCueQueue, apart from the receiving thread; an id that names
// no cue is refused as it arrives, with the line of a failed cue, and never waits. Failed cues are
// logged at most once per 5 s, with the count of those not logged.
void run_osc_server(std::shared_ptr<engine::EventSink> events, std::shared_ptr<state::SharedAppState> state,
                    const std::string& bind, std::uint16_t port);

// The thread's entry.
void osc_thread_main(std::shared_ptr<engine::EventSink> events, std::shared_ptr<state::SharedAppState> state,
                     std::string bind, std::uint16_t port);

}  // namespace lumavant::control

#pragma once
// The network senders the render loop keeps per destination. Each owns its socket (closed when the
// sender is dropped); every socket is a non-blocking IPv4 UDP socket, so sending never waits.
// Only the render thread touches senders.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/device.h"
#include "protocol/sacn.h"
#include "protocol/send_target.h"
#include "protocol/udp_socket.h"
#include "util/result.h"

namespace lumavant::engine {

struct ArtNetSender {
    std::string target;  // host, ':' and port, default port filled in
    std::optional<std::string> bind_interface;
    std::unordered_map<std::uint16_t, std::uint8_t> sequences;  // next ArtDmx sequence per universe
    protocol::UdpSocket socket;  // closed when the creation failed
    bool connected = false;      // packets go out with send(); otherwise with send-to `destination`
    std::optional<protocol::SendTarget> destination;
};

struct SacnSender {
    std::string target;  // host, ':' and port, default port 5568 filled in
    std::string source_name = "Lumavant Studio";
    std::optional<std::string> bind_interface;
    protocol::UdpSocket socket;  // closed when the creation failed; never connected
    protocol::SacnCid cid{};
    // Next E1.31 sequence number per universe: receivers track a sequence per universe, so universes
    // sharing one unicast target must not share a counter.
    std::unordered_map<std::uint16_t, std::uint8_t> sequences;
    std::uint8_t priority = 100;
    std::optional<protocol::SendTarget> destination;
};

struct UdpProtocolSender {
    std::string target;  // the output's target text unchanged
    protocol::UdpSocket socket;
    model::DeviceProtocol protocol = model::DeviceProtocol::Tpm2;
    std::optional<protocol::SendTarget> destination;
};

struct HostPort {
    std::string host;
    std::optional<std::string> port_text;
};

// The host is the text before the first ':', the port text everything after it.
HostPort split_host_port(std::string_view target);
// The port text as an unsigned 16-bit decimal (a leading '+' allowed), else `default_port`.
std::uint16_t parse_port_or(const std::optional<std::string>& port_text, std::uint16_t default_port);

// Always returns a sender; failures leave its socket closed and are logged.
ArtNetSender open_artnet_sender(std::string_view target, const std::optional<std::string>& bind_interface);
SacnSender open_sacn_sender(std::string_view target, std::uint8_t priority,
                            const std::optional<std::string>& bind_interface);
util::Result<UdpProtocolSender> open_udp_sender(std::string_view target, model::DeviceProtocol protocol);

// The 16-byte E1.31 component identifier of this computer: SHA-256 of its host name (or
// "LumavantStudio"), marked as a version-4 UUID. The same host always gives the same CID.
protocol::SacnCid sacn_cid_for_host();
protocol::SacnCid sacn_cid_for_name(std::string_view host_name);

// True when the text before the host's first '.' is a number 224..239.
bool is_multicast_host(std::string_view host);

}  // namespace lumavant::engine

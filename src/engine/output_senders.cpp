/*
 * Opens and configures the UDP sockets behind the Art-Net, sACN and TPM2 senders, and keeps each
 * sender's sequence counters by universe. The Art-Net and sACN openers split the target into host
 * and port, prepare the socket in a local helper that gives up at its first failed step, then fill
 * in the sender. When the helper fails they log the error and return the sender with its socket
 * closed, whereas the UDP opener passes the error to its caller. Parsing never fails: an unusable
 * port text falls back to the protocol's default port.
 */
#include "engine/output_senders.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>

#include "logging/log.h"
#include "protocol/artnet.h"
#include "util/crypto.h"
#include "util/utf8.h"

namespace lumavant::engine {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::engine::render_loop";
constexpr std::string_view kArtNetLogTarget = "lumavant_studio_lib::protocol::artnet";
constexpr std::string_view kUdpLogTarget = "lumavant_studio_lib::protocol::udp_protocol";

std::string interface_text(const std::optional<std::string>& bind_interface) {
    return bind_interface ? *bind_interface : std::string("0.0.0.0");
}

// Resolves the bind address and binds to the first address that takes it.
util::Status bind_first(protocol::UdpSocket& socket, const std::string& bind_address) {
    auto addresses = protocol::resolve_host_port(bind_address);
    if (!addresses) return util::err(addresses.error());
    // Each failed bind overwrites this, so the caller learns the error of the last address tried.
    // If resolving yields an empty list, the text stays empty.
    std::string last_error;
    for (const protocol::Ipv4Endpoint& local : *addresses) {
        auto bound = socket.bind(local);
        if (bound) return {};
        last_error = bound.error();
    }
    return util::err(last_error);
}

util::Result<protocol::UdpSocket> open_artnet_socket(const std::string& bind_address) {
    auto socket = protocol::UdpSocket::open();
    if (!socket) return util::err(fmt::format("Socket bind to '{}' failed: {}", bind_address, socket.error()));
    if (auto bound = bind_first(*socket, bind_address); !bound) {
        return util::err(fmt::format("Socket bind to '{}' failed: {}", bind_address, bound.error()));
    }
    // Without the broadcast option the system refuses datagrams to a broadcast address. It is set
    // here, before the caller connects the socket to such a target.
    if (auto s = socket->set_broadcast(true); !s) return util::err("Broadcast activation failed: " + s.error());
    if (auto s = socket->set_nonblocking(); !s) return util::err("Setting non-blocking failed: " + s.error());
    return std::move(socket).value();
}

// The host only decides whether the multicast options are set; the destination itself is kept by
// the sender, because this socket is never connected.
util::Result<protocol::UdpSocket> open_sacn_socket(const std::string& host,
                                                   const std::optional<std::string>& bind_interface) {
    auto socket = protocol::UdpSocket::open();
    if (!socket) return util::err("sACN socket creation failed: " + socket.error());
    // Address reuse has to be set before the bind, since the bind is what it affects.
    if (auto s = socket->set_reuse_address(true); !s) return util::err("sACN SO_REUSEADDR failed: " + s.error());

    // Address 0 and port 0 stand for any local interface and a port picked by the system. A bind
    // interface replaces only the address and must be an IPv4 literal, as it is parsed and not
    // resolved.
    protocol::Ipv4Endpoint local{0, 0};
    std::string bind_address = "0.0.0.0:0";
    if (bind_interface) {
        auto address = protocol::parse_ipv4(*bind_interface);
        if (!address) {
            return util::err(fmt::format("Invalid bind address '{}:0': invalid IPv4 socket address", *bind_interface));
        }
        local.address = *address;
        bind_address = *bind_interface + ":0";
    }
    if (auto s = socket->bind(local); !s) {
        return util::err(fmt::format("sACN socket bind to '{}' failed: {}", bind_address, s.error()));
    }

    if (is_multicast_host(host)) {
        // Interface address 0 leaves the choice of the outgoing multicast interface to the
        // system's routing.
        std::uint32_t interface_address = 0;
        if (bind_interface) {
            auto address = protocol::parse_ipv4(*bind_interface);
            if (!address) {
                return util::err(
                    fmt::format("Invalid multicast interface '{}': invalid IPv4 address syntax", *bind_interface));
            }
            interface_address = *address;
        }
        if (auto s = socket->set_multicast_interface(interface_address); !s) {
            return util::err("sACN multicast interface failed: " + s.error());
        }
        // Multicast packets have a default time to live of 1 and so stay in the local network; 16
        // lets them cross routers that forward multicast.
        if (auto s = socket->set_multicast_ttl(16); !s) return util::err("sACN multicast TTL failed: " + s.error());
    }
    if (auto s = socket->set_nonblocking(); !s) return util::err("Setting non-blocking failed: " + s.error());
    return std::move(socket).value();
}

}  // namespace

std::uint32_t SequenceTable::slot(std::uint16_t universe, std::optional<std::uint8_t> number) {
    // The new slot index is the current length, which is the position the two push_backs below
    // fill: the first universe gets 0, the second 1. A universe already present keeps its slot and
    // its running number, and the `number` argument is then ignored.
    auto [entry, added] = slots_.try_emplace(universe, static_cast<std::uint32_t>(numbers_.size()));
    if (added) {
        // Both vectors must grow together, because holds() checks a slot in `universes_` and
        // number() then reads the same index in `numbers_`.
        numbers_.push_back(number.value_or(first_));
        universes_.push_back(universe);
    }
    return entry->second;
}

std::optional<std::uint8_t> SequenceTable::find(std::uint16_t universe) const {
    auto entry = slots_.find(universe);
    if (entry == slots_.end()) return std::nullopt;
    return numbers_[entry->second];
}

std::uint8_t SequenceTable::at(std::uint16_t universe) const { return numbers_[slots_.at(universe)]; }

HostPort split_host_port(std::string_view target) {
    std::size_t colon = target.find(':');
    // Without a colon the port text is absent; "node:" gives an empty port text instead.
    // parse_port_or turns both into the default port.
    if (colon == std::string_view::npos) return HostPort{std::string(target), std::nullopt};
    return HostPort{std::string(target.substr(0, colon)), std::string(target.substr(colon + 1))};
}

std::uint16_t parse_port_or(const std::optional<std::string>& port_text, std::uint16_t default_port) {
    if (!port_text) return default_port;
    std::string_view text = *port_text;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return default_port;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return default_port;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps the value at 655359 or less before this test, so it
        // cannot overflow however long the text is. "65535" is accepted, "65536" gives the default
        // port, and "0" is accepted as port 0.
        if (value > 65535) return default_port;
    }
    return static_cast<std::uint16_t>(value);
}

bool is_multicast_host(std::string_view host) {
    // Without a dot, find returns npos and the whole host is taken as the first part. A host name
    // such as "node" then fails at its first letter.
    std::string_view first = host.substr(0, host.find('.'));
    if (!first.empty() && first.front() == '+') first.remove_prefix(1);
    if (first.empty()) return false;
    unsigned value = 0;
    for (char c : first) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return false;
    }
    // The numbers 224 to 239 share the high four bits 1110: 239 is 0xEF and masks to 0xE0, while
    // 240 is 0xF0 and does not match.
    return (value & 0xF0) == 0xE0;
}

ArtNetSender open_artnet_sender(std::string_view target, const std::optional<std::string>& bind_interface) {
    HostPort parts = split_host_port(target);
    std::uint16_t port = parse_port_or(parts.port_text, protocol::kArtNetPort);
    LV_LOG_INFO(kLogTarget, "ArtNet sender: target={}:{} interface={}", parts.host, port, interface_text(bind_interface));

    ArtNetSender sender;
    sender.target = fmt::format("{}:{}", parts.host, port);
    sender.bind_interface = bind_interface;

    std::string bind_address = bind_interface ? *bind_interface + ":0" : std::string("0.0.0.0:0");
    auto socket = open_artnet_socket(bind_address);
    // The sender returned here has its target text but no destination, and the send stage counts
    // each of its packets as failed because the socket is not open.
    if (!socket) {
        LV_LOG_ERROR(kLogTarget, "ArtNet sender connect failed ({}:{}): {}", parts.host, port, socket.error());
        return sender;
    }
    sender.socket = std::move(socket).value();

    // Resolved here once; an unconnected sender keeps the addresses for its send-to.
    sender.destination.emplace(sender.target);
    // Connecting a UDP socket sends nothing, it only fixes the peer, so the first address the
    // system accepts wins. If none is accepted, or there is none, `connected` stays false and
    // packets go out through `destination`.
    for (const protocol::Ipv4Endpoint& remote : sender.destination->endpoints()) {
        if (sender.socket.connect(remote)) {
            sender.connected = true;
            break;
        }
    }
    if (!sender.connected) {
        LV_LOG_WARN(kArtNetLogTarget, "Art-Net connect() to '{}' failed; falling back to send_to()", sender.target);
    }
    return sender;
}

SacnSender open_sacn_sender(std::string_view target, std::uint8_t priority,
                            const std::optional<std::string>& bind_interface) {
    HostPort parts = split_host_port(target);
    std::uint16_t port = parse_port_or(parts.port_text, protocol::kSacnPort);
    LV_LOG_INFO(kLogTarget, "sACN sender: target={}:{} priority={} interface={}", parts.host, port, priority,
                interface_text(bind_interface));

    SacnSender sender;
    sender.target = fmt::format("{}:{}", parts.host, port);
    // The identifier and priority go into every sACN header this sender writes, so they are set
    // before the first packet is built.
    sender.cid = sacn_cid_for_host();
    sender.priority = priority;
    sender.bind_interface = bind_interface;

    auto socket = open_sacn_socket(parts.host, bind_interface);
    if (!socket) {
        LV_LOG_ERROR(kLogTarget, "sACN sender connect failed ({}:{}): {}", parts.host, port, socket.error());
        return sender;
    }
    sender.socket = std::move(socket).value();
    sender.destination.emplace(sender.target);
    return sender;
}

// The target is kept unsplit and gets no default port. A socket is opened for any protocol; a
// protocol other than TPM2 is only refused when a frame is sent.
util::Result<UdpProtocolSender> open_udp_sender(std::string_view target, model::DeviceProtocol protocol) {
    auto socket = protocol::UdpSocket::open();
    if (!socket) return util::err("UDP Socket oeffnen fehlgeschlagen: " + socket.error());
    if (auto s = socket->bind({0, 0}); !s) return util::err("UDP Socket oeffnen fehlgeschlagen: " + s.error());
    if (auto s = socket->set_nonblocking(); !s) return util::err("Failed to set UDP non-blocking: " + s.error());
    LV_LOG_INFO(kUdpLogTarget, "UDP protocol sender created: {} (protocol: {})", target, model::device_protocol_name(protocol));

    UdpProtocolSender sender;
    sender.target = std::string(target);
    sender.socket = std::move(socket).value();
    sender.protocol = protocol;
    sender.destination.emplace(sender.target);
    return sender;
}

protocol::SacnCid sacn_cid_for_name(std::string_view host_name) {
    util::Sha256Digest digest = util::sha256(host_name);
    protocol::SacnCid cid{};
    // The digest has 32 bytes and the identifier takes the first 16.
    std::copy_n(digest.begin(), cid.size(), cid.begin());
    // These two lines set the UUID version and variant bits and keep the remaining digest bits:
    // 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    cid[6] = static_cast<std::uint8_t>((cid[6] & 0x0F) | 0x40);
    cid[8] = static_cast<std::uint8_t>((cid[8] & 0x3F) | 0x80);
    return cid;
}

protocol::SacnCid sacn_cid_for_host() {
    std::array<char, HOST_NAME_MAX + 1> name{};
    std::string host;
    // The array starts zeroed and its last byte is withheld from the call, so the name is
    // terminated even if the system cuts it off without a terminator.
    if (::gethostname(name.data(), name.size() - 1) == 0) host = name.data();
    // The fixed name covers a failed call, an empty name and a name that is not valid UTF-8.
    if (host.empty() || !util::is_valid_utf8(host)) host = "LumavantStudio";
    return sacn_cid_for_name(host);
}

}  // namespace lumavant::engine

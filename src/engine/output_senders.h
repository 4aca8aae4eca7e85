#pragma once
// The network senders the render loop keeps per destination. Each owns its socket (closed when the
// sender is dropped); every socket is a non-blocking IPv4 UDP socket, so sending never waits.
// Only the render thread touches senders.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/device.h"
#include "protocol/sacn.h"
#include "protocol/send_target.h"
#include "protocol/udp_socket.h"
#include "util/result.h"

namespace lumavant::engine {

// The next sequence numbers of one sender, one per universe it sends: receivers track a sequence
// per universe, so universes sharing one target must not share a counter. Installing a routing
// gives each of its outputs the slot of its universe (UniverseOutput::sequence_slot), so a frame
// reads and counts on by index; the lookup by universe serves the installation.
class SequenceTable {
public:
    explicit SequenceTable(std::uint8_t first) : first_(first) {}

    // The slot of `universe`, added with `number` (none: the first number) when it has none.
    std::uint32_t slot(std::uint16_t universe, std::optional<std::uint8_t> number = std::nullopt);
    // True when `slot` is the slot of `universe`.
    bool holds(std::uint32_t slot, std::uint16_t universe) const {
        return slot < universes_.size() && universes_[slot] == universe;
    }
    std::uint8_t& number(std::uint32_t slot) { return numbers_[slot]; }

    std::optional<std::uint8_t> find(std::uint16_t universe) const;
    std::uint8_t at(std::uint16_t universe) const;  // throws std::out_of_range without a slot
    std::uint8_t& operator[](std::uint16_t universe) { return numbers_[slot(universe)]; }
    bool empty() const { return numbers_.empty(); }
    std::size_t size() const { return numbers_.size(); }
    std::uint8_t first() const { return first_; }

private:
    std::uint8_t first_;
    std::vector<std::uint8_t> numbers_;     // by slot
    std::vector<std::uint16_t> universes_;  // by slot
    std::unordered_map<std::uint16_t, std::uint32_t> slots_;
};

struct ArtNetSender {
    std::string target;  // host, ':' and port, default port filled in
    std::optional<std::string> bind_interface;
    SequenceTable sequences{1};  // next ArtDmx sequence per universe (0 is never sent)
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
    SequenceTable sequences{0};  // next E1.31 sequence number per universe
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

#pragma once
// The computer's IPv4 interface addresses, from the system's interface lister (getifaddrs).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace lumavant::protocol {

struct InterfaceAddress {
    std::string name;
    std::uint32_t address = 0;  // host byte order, as are the others
    std::uint32_t netmask = 0;
    std::optional<std::uint32_t> broadcast;  // as the lister reports it
    bool loopback = false;
};

// Every IPv4 address entry, in the lister's order (loopback included). Fails with the system's cause.
util::Result<std::vector<InterfaceAddress>> list_ipv4_interfaces();

// The reported broadcast address, else the address with every host bit set.
std::uint32_t broadcast_address(const InterfaceAddress& entry);

// The first entry whose address agrees with `peer` in every bit of its netmask.
std::optional<InterfaceAddress> interface_for_peer(const std::vector<InterfaceAddress>& interfaces,
                                                   std::uint32_t peer);

}  // namespace lumavant::protocol

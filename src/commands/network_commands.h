#pragma once
// The network side of the device setup: the IPv4 interfaces the user may send through, and the
// chosen one in AppState.network_interface (copied into every routing as the senders' bind address).
#include <span>
#include <string>
#include <string_view>

#include "protocol/interfaces.h"

namespace lumavant::commands {

// The rows of list_network_interfaces for the lister's entries: 127.x addresses left out, in the
// lister's order, each {name, anzeige_name, ip_adresse, netzmaske, broadcast, ist_loopback} in
// that order, as compact JSON. A broadcast the lister did not report is computed from the netmask
// (null for the netmask 0.0.0.0).
std::string network_interface_rows(std::span<const protocol::InterfaceAddress> entries);

// The display name of an interface: a few known names get a description, the rest stay as they are.
std::string interface_display_name(std::string_view name);

}  // namespace lumavant::commands

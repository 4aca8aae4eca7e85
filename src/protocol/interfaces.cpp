/*
 * Copies the system's IPv4 addresses into rows that own their data, then works out from such rows
 * a broadcast address or the interface that shares a peer's network.
 */
#include "protocol/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "util/os_error.h"

namespace lumavant::protocol {

namespace {

std::optional<std::uint32_t> ipv4_of(const sockaddr* addr) {
    if (addr == nullptr || addr->sa_family != AF_INET) return std::nullopt;
    return ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr);
}

}  // namespace

util::Result<std::vector<InterfaceAddress>> list_ipv4_interfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return util::err(util::last_os_error());
    std::vector<InterfaceAddress> entries;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        auto address = ipv4_of(entry->ifa_addr);
        // Entries without an address, or with one of another family such as IPv6, have nothing to
        // put in a row.
        if (!address) continue;
        InterfaceAddress row;
        row.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        row.address = *address;
        row.netmask = ipv4_of(entry->ifa_netmask).value_or(0);
        // ifa_broadaddr shares its slot with the point-to-point destination.
        if ((entry->ifa_flags & IFF_BROADCAST) != 0) row.broadcast = ipv4_of(entry->ifa_broadaddr);
        row.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        entries.push_back(std::move(row));
    }
    ::freeifaddrs(list);
    return entries;
}

std::uint32_t broadcast_address(const InterfaceAddress& entry) {
    return entry.broadcast.value_or(entry.address | ~entry.netmask);
}

std::optional<InterfaceAddress> interface_for_peer(const std::vector<InterfaceAddress>& interfaces,
                                                   std::uint32_t peer) {
    for (const InterfaceAddress& entry : interfaces) {
        if ((entry.address & entry.netmask) == (peer & entry.netmask)) return entry;
    }
    return std::nullopt;
}

}  // namespace lumavant::protocol

// The network interface commands and the discovery of Art-Net nodes and Advatek controllers. The
// discoveries are task commands: each runs its own short-lived event loop on the worker that runs
// the command, so the window thread stays free while they listen.
#include "commands/network_commands.h"

#include <utility>

#include <boost/asio/io_context.hpp>

#include <array>
#include <optional>

#include <fmt/format.h>

#include "commands/device_commands.h"
#include "commands/register.h"
#include "json/json.h"
#include "protocol/advatek.h"
#include "protocol/artnet_node.h"

namespace lumavant::commands {

namespace {

// Both members are views that own no text, so an entry must point at storage that outlives it; the
// string literals in kDisplayNames do.
struct DisplayName {
    std::string_view name;
    std::string_view shown;
};

// The array size is written out by hand and has to follow the entries: one too many does not
// compile, while one too few leaves a trailing entry with empty views, which an empty interface
// name would match.
constexpr std::array<DisplayName, 8> kDisplayNames = {{
    {"en0", "Ethernet / Wi-Fi (en0)"},
    {"en1", "Ethernet / Wi-Fi (en1)"},
    {"en2", "USB Ethernet (en2)"},
    {"en3", "Thunderbolt (en3)"},
    {"en4", "Thunderbolt (en4)"},
    {"en5", "USB Ethernet (en5)"},
    {"bridge0", "Bridge (bridge0)"},
    {"awdl0", "AirDrop (awdl0)"},
}};

std::string dotted(std::uint32_t address) {
    return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

// A broadcast address reported with the entry wins over the one computed from address and netmask.
// With neither a reported address nor a usable mask the result is none, so callers must handle the
// empty case.
std::optional<std::string> broadcast_of(const protocol::InterfaceAddress& entry) {
    if (entry.broadcast) return dotted(*entry.broadcast);
    if (entry.netmask == 0) return std::nullopt;
    return dotted(protocol::broadcast_address(entry));
}

Reply list_network_interfaces(CommandRequest&) {
    auto entries = protocol::list_ipv4_interfaces();
    if (!entries) return Reply::failure("Interfaces ermitteln fehlgeschlagen: " + entries.error());
    return Reply::ordered(network_interface_rows(*entries));
}

// Any text, the empty one included; it cannot be set back to none.
Reply set_network_interface(CommandRequest& request) {
    auto ip = request.text("ip");
    auto state = request.state();
    if (auto failed = Reply::first_failure(ip, state)) return *failed;
    {
        // The inner block limits the lock to the assignment; it is released before
        // emit_devices_updated runs.
        auto locked = (*state)->lock();
        locked->network_interface = std::move(*ip);
    }
    emit_devices_updated(request);
    return Reply::success();
}

// A discovery holds its task thread for its whole timeout.
constexpr std::uint64_t kMaxDiscoveryTimeoutMs = 60000;

struct DiscoveryArgs {
    std::string bind_ip;
    std::optional<std::string> broadcast_addr;
    std::optional<std::uint64_t> timeout_ms;
};

// Shared by both discovery commands, so they accept the same arguments and the same timeout limit.
// An argument left out stays unset here and is passed on that way, without a default being filled
// in.
Result<DiscoveryArgs> read_discovery_args(CommandRequest& request) {
    auto bind_ip = request.text("bindIp");
    auto broadcast_addr = request.optional_text("broadcastAddr");
    auto timeout_ms = request.optional_u64("timeoutMs");
    if (auto failed = util::first_error(bind_ip, broadcast_addr, timeout_ms)) return *failed;
    // The first dereference opens the Result, the second the optional inside it, so a timeout that
    // was left out skips the check. 60000 passes and 60001 is refused.
    if (*timeout_ms && **timeout_ms > kMaxDiscoveryTimeoutMs)
        return util::err(fmt::format("timeoutMs must be at most {} ms, got {}", kMaxDiscoveryTimeoutMs, **timeout_ms));
    return DiscoveryArgs{std::move(*bind_ip), std::move(*broadcast_addr), *timeout_ms};
}

Reply start_artnet_discovery(CommandRequest& request) {
    auto args = read_discovery_args(request);
    if (!args) return Reply::failure(args.error());
    protocol::ArtNetDiscoveryRequest discovery;
    discovery.bind_ip = std::move(args->bind_ip);
    discovery.broadcast_addr = std::move(args->broadcast_addr);
    discovery.timeout_ms = args->timeout_ms;

    boost::asio::io_context io;
    // The outer optional tells "never called back" from a Result that holds an error, and the two
    // are answered differently below.
    std::optional<util::Result<std::vector<protocol::ArtNetNodeInfo>>> found;
    // The callback writes to a local by reference, which holds because io.run() blocks in this
    // same frame until the work is done.
    protocol::start_artnet_discovery(io, std::move(discovery), [&found](auto result) { found = std::move(result); });
    io.run();  // returns once the discovery has called back
    if (!found) return Reply::ordered("[]");
    if (!*found) return Reply::failure(found->error());
    return Reply::ordered(protocol::artnet_nodes_json(**found));
}

// Works like start_artnet_discovery, except that the callback delivers a plain list: only bad
// arguments are answered as a failure, and without a callback the rows stay empty.
Reply start_advatek_discovery(CommandRequest& request) {
    auto args = read_discovery_args(request);
    if (!args) return Reply::failure(args.error());
    protocol::AdvatekDiscoveryRequest discovery;
    discovery.bind_ip = std::move(args->bind_ip);
    discovery.broadcast_addr = std::move(args->broadcast_addr);
    discovery.timeout_ms = args->timeout_ms;

    boost::asio::io_context io;
    std::vector<protocol::AdvatekControllerInfo> rows;
    protocol::start_advatek_discovery(io, std::move(discovery), [&rows](auto found) { rows = std::move(found); });
    io.run();
    return Reply::ordered(protocol::advatek_controllers_json(rows));
}

void add(Dispatcher& dispatcher, std::string_view name, CommandBody body) {
    auto added = dispatcher.add(name, std::move(body));
    (void)added;  // every name here is in the table
}

}  // namespace

// Compares the whole name exactly; a name outside the table is returned unchanged, so "eth0" is
// shown as "eth0".
std::string interface_display_name(std::string_view name) {
    for (const DisplayName& entry : kDisplayNames) {
        if (entry.name == name) return std::string(entry.shown);
    }
    return std::string(name);
}

std::string network_interface_rows(std::span<const protocol::InterfaceAddress> entries) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const protocol::InterfaceAddress& entry : entries) {
        if ((entry.address >> 24) == 127) continue;
        w.begin_object();
        w.key("name");
        w.string(entry.name);
        w.key("anzeige_name");
        w.string(interface_display_name(entry.name));
        w.key("ip_adresse");
        w.string(dotted(entry.address));
        w.key("netzmaske");
        w.string(dotted(entry.netmask));
        w.key("broadcast");
        json::write(w, broadcast_of(entry));
        // Constant because loopback entries were skipped above; if that filter changes, this value
        // must be worked out per entry.
        w.key("ist_loopback");
        w.boolean(false);
        w.end_object();
    }
    w.end_array();
    return out;
}

void register_network_commands(Dispatcher& dispatcher) {
    add(dispatcher, "list_network_interfaces", list_network_interfaces);
    add(dispatcher, "set_network_interface", set_network_interface);
    add(dispatcher, "start_artnet_discovery", start_artnet_discovery);
    add(dispatcher, "start_advatek_discovery", start_advatek_discovery);
}

}  // namespace lumavant::commands

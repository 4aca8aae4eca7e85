// The device list in AppState: list, add, remove and change Art-Net devices and devices of the UDP
// protocols (TPM2.net, sACN), the sACN priority, and apply_device_config, which hands the whole setup
// to the render loop. Only apply_device_config reaches the outputs; the others change AppState alone.
#include "commands/device_commands.h"

#include <utility>

#include <algorithm>

#include <fmt/format.h>

#include "actions/device_routing.h"
#include "commands/ordered_reply.h"
#include "commands/register.h"
#include "json/json.h"
#include "util/uuid.h"

namespace lumavant::commands {

namespace {

// E1.31 priorities run 0..200.
constexpr std::uint8_t kMaxSacnPriority = 200;

// Fills in what a request does not carry: a fresh UUID as id, the disconnected status and an sACN
// priority of 100, the E1.31 default. The priority is set for every protocol, so a device that is
// later switched to sACN already has one.
model::Device new_device(std::string name, std::string ip, std::uint16_t port, model::DeviceProtocol protocol) {
    model::Device device;
    device.id = util::uuid_v4();
    device.name = std::move(name);
    device.protocol = protocol;
    device.connection = model::ConnectionInfo{std::move(ip), port};
    device.status = model::DeviceStatus::disconnected();
    device.sacn_priority = 100;
    return device;
}

// The three values that the add and update commands have in common, read once by read_connection
// so that all four report the same errors in the same order.
struct Connection {
    std::string name;
    std::string ip;
    std::uint16_t port = 0;
};

// name, ip, port in that order.
Result<Connection> read_connection(CommandRequest& request) {
    auto name = request.text("name");
    auto ip = request.text("ip");
    auto port = request.u16("port");
    // All three reads have run by now, but only the first failure in argument order is reported:
    // if both name and port are bad, the answer is the error for name.
    if (auto failed = util::first_error(name, ip, port)) return *failed;
    return Connection{std::move(*name), std::move(*ip), *port};
}

Reply list_devices(CommandRequest& request) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    // The list is copied under the lock and turned into JSON after it is released, so other users
    // of the state do not wait for the serialization.
    std::vector<model::Device> devices;
    {
        auto locked = (*state)->lock();
        devices = locked->devices;
    }
    return ordered_reply(devices);
}

// Appends a new device; `protocol_text` none makes an Art-Net device.
Reply add_device_with(CommandRequest& request, const Connection& connection,
                      const std::optional<std::string>& protocol_text) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    model::Device device;
    {
        auto locked = (*state)->lock();
        model::DeviceProtocol protocol = model::DeviceProtocol::ArtNet;
        if (protocol_text) {
            auto parsed = parse_udp_protocol(*protocol_text);
            // A refused protocol text returns before anything is appended, so the list stays as it
            // was and no event goes out.
            if (!parsed) return Reply::failure(parsed.error());
            protocol = *parsed;
        }
        device = new_device(connection.name, connection.ip, connection.port, protocol);
        // The list gets a copy; the local device is kept so that the reply, with the new id in it,
        // can be built without the lock.
        locked->devices.push_back(device);
    }
    // Sent after the locked scope has ended, so that whoever reacts to the event can take the
    // state lock at once.
    emit_devices_updated(request);
    return ordered_reply(device);
}

Reply add_device(CommandRequest& request) {
    auto connection = read_connection(request);
    if (!connection) return Reply::failure(connection.error());
    // No protocol text means Art-Net; the UDP protocols come in through add_udp_protocol_device.
    return add_device_with(request, *connection, std::nullopt);
}

Reply add_udp_protocol_device(CommandRequest& request) {
    auto connection = read_connection(request);
    auto protocol = request.text("protocol");
    if (auto failed = Reply::first_failure(connection, protocol)) return *failed;
    return add_device_with(request, *connection, *protocol);
}

Reply remove_device(CommandRequest& request) {
    auto id = request.text("id");
    auto state = request.state();
    if (auto failed = Reply::first_failure(id, state)) return *failed;
    {
        auto locked = (*state)->lock();
        auto& devices = locked->devices;
        // The result points into the vector and holds only while the lock is held and the vector
        // is unchanged. Its distance from data() is the index that erase needs.
        auto device = find_device(devices, *id);
        if (!device) return Reply::failure(device.error());
        // Canvas placements and layout positions of its fixtures stay: they are keyed by fixture id.
        devices.erase(devices.begin() + (*device - devices.data()));
    }
    emit_devices_updated(request);
    return Reply::success();
}

// Replaces name and address; `protocol_text` none makes it an Art-Net device. The protocol is
// checked before anything changes, so a refused text leaves the device as it was.
Reply update_device_with(CommandRequest& request, const std::string& id, const Connection& connection,
                         const std::optional<std::string>& protocol_text) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    {
        auto locked = (*state)->lock();
        auto device = find_device(locked->devices, id);
        if (!device) return Reply::failure(device.error());
        // Only name, ip, port and protocol are written below. The id, fixtures, groups, status and
        // sACN priority of the device keep their values.
        model::DeviceProtocol protocol = model::DeviceProtocol::ArtNet;
        if (protocol_text) {
            auto parsed = parse_udp_protocol(*protocol_text);
            if (!parsed) return Reply::failure(parsed.error());
            protocol = *parsed;
        }
        (*device)->name = connection.name;
        (*device)->connection.ip = connection.ip;
        (*device)->connection.port = connection.port;
        (*device)->protocol = protocol;
    }
    emit_devices_updated(request);
    return Reply::success();
}

Reply update_device(CommandRequest& request) {
    auto id = request.text("id");
    auto connection = read_connection(request);
    if (auto failed = Reply::first_failure(id, connection)) return *failed;
    // Without a protocol text the device becomes Art-Net whatever it was before, so renaming an
    // sACN device through this command also changes its protocol. update_udp_protocol_device is
    // the one that takes a protocol.
    return update_device_with(request, *id, *connection, std::nullopt);
}

Reply update_udp_protocol_device(CommandRequest& request) {
    auto id = request.text("id");
    auto connection = read_connection(request);
    auto protocol = request.text("protocol");
    if (auto failed = Reply::first_failure(id, connection, protocol)) return *failed;
    return update_device_with(request, *id, *connection, *protocol);
}

// Stored for every protocol; only sACN outputs send it.
Reply set_sacn_priority(CommandRequest& request) {
    auto id = request.text("deviceId");
    // Reading a u8 admits 0 to 255, and what lies above the E1.31 limit is lowered instead of
    // refused: 250 is stored as 200, 120 stays 120, and 300 already fails as an argument.
    auto priority = request.u8("priority");
    auto state = request.state();
    if (auto failed = Reply::first_failure(id, priority, state)) return *failed;
    {
        auto locked = (*state)->lock();
        auto device = find_device(locked->devices, *id);
        if (!device) return Reply::failure(device.error());
        (*device)->sacn_priority = std::min(*priority, kMaxSacnPriority);
    }
    emit_devices_updated(request);
    return Reply::success();
}

// The answer is the device list as a text holding compact JSON, which the user interface parses.
Reply apply_device_config_command(CommandRequest& request) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    // No lock is held here; the shared state itself is handed over. The two texts are this
    // command's own wording for a failure, the second one ending in a colon so that a cause can
    // follow it.
    auto applied = actions::apply_device_config(
        **state, {"Render-Schleife ist nicht gestartet", "Senden der Geraete-Konfiguration fehlgeschlagen: "},
        actions::DeviceListAnswer::Compact);
    if (!applied) return Reply::failure(applied.error());
    emit_devices_updated(request);
    // Wrapped as a JSON string, not as an array, which is why the receiver has to parse it a
    // second time.
    return Reply::success(json::Value(std::move(applied->devices_json)));
}

void add(Dispatcher& dispatcher, std::string_view name, CommandBody body) {
    auto added = dispatcher.add(name, std::move(body));
    (void)added;  // every name here is in the table
}

}  // namespace

// Returns the first device whose id matches exactly. The pointer leads into the caller's vector,
// so it must not be kept past a change to that vector or past the lock that guards it.
util::Result<const model::Device*> find_device(const std::vector<model::Device>& devices, std::string_view id) {
    for (const model::Device& device : devices) {
        if (device.id == id) return &device;
    }
    return util::err(fmt::format("Device mit ID '{}' nicht gefunden", id));
}

// as_const selects the const overload; without it this function would call itself without end.
// Casting the const away is allowed because the vector came in as non-const.
util::Result<model::Device*> find_device(std::vector<model::Device>& devices, std::string_view id) {
    auto found = find_device(std::as_const(devices), id);
    if (!found) return util::err(found.error());
    return const_cast<model::Device*>(*found);
}

// Searches this one device only, so a fixture that belongs to another device counts as not found.
// The pointer is valid until device.fixtures changes.
util::Result<model::LedFixture*> find_fixture(model::Device& device, std::string_view id) {
    for (model::LedFixture& fixture : device.fixtures) {
        if (fixture.id == id) return &fixture;
    }
    return util::err(fmt::format("Fixture mit ID '{}' nicht gefunden", id));
}

// Separate from find_gruppe so that the same text can be produced without a search.
std::string gruppe_not_found(std::string_view id) { return fmt::format("Gruppe mit ID '{}' nicht gefunden", id); }

util::Result<model::FixtureGruppe*> find_gruppe(model::Device& device, std::string_view id) {
    for (model::FixtureGruppe& gruppe : device.fixture_gruppen) {
        if (gruppe.id == id) return &gruppe;
    }
    return util::err(gruppe_not_found(id));
}

// Compares against the names that led_type_name gives, so parsing and printing share one spelling.
// A new type has to be added both to this list and to the error text below.
util::Result<model::LedType> parse_led_type(std::string_view text) {
    for (model::LedType type : {model::LedType::RGB, model::LedType::RGBW, model::LedType::RGBCCT, model::LedType::CCT}) {
        if (model::led_type_name(type) == text) return type;
    }
    return util::err(fmt::format("Unbekannter LED-Typ: '{}'. Erlaubt: RGB, RGBW, RGBCCT, CCT", text));
}

// A missing or empty order passes, since there is then nothing to compare. Otherwise only the
// length is checked against the channels of the type: with four channels per LED, three entries
// are refused and four pass.
util::Status check_color_order(const std::optional<std::vector<std::uint8_t>>& order, model::LedType type) {
    if (!order || order->empty()) return {};
    const std::size_t channels = model::channels_per_led(type);
    if (order->size() != channels) {
        return util::err(fmt::format("color_order hat {} Eintraege, aber {} braucht {}", order->size(),
                                     model::led_type_name(type), channels));
    }
    return {};
}

// Accepts exactly these two spellings. Art-Net is not among them, because the commands without a
// protocol argument stand for it.
util::Result<model::DeviceProtocol> parse_udp_protocol(std::string_view text) {
    if (text == "Tpm2") return model::DeviceProtocol::Tpm2;
    if (text == "Sacn") return model::DeviceProtocol::Sacn;
    return util::err(fmt::format("Unbekanntes UDP-Protokoll: {}", text));
}

// Without an application handle the event is skipped and the command still succeeds. Only the
// event name is sent, so a listener has to fetch the list itself.
void emit_devices_updated(const CommandRequest& request) {
    if (request.app()) request.app()->emit(kDevicesUpdatedEvent);
}

// All eight names are Window rows in the command table, so these bodies run one after another in
// arrival order and never overlap each other.
void register_device_commands(Dispatcher& dispatcher) {
    add(dispatcher, "list_devices", list_devices);
    add(dispatcher, "add_device", add_device);
    add(dispatcher, "remove_device", remove_device);
    add(dispatcher, "update_device", update_device);
    add(dispatcher, "add_udp_protocol_device", add_udp_protocol_device);
    add(dispatcher, "update_udp_protocol_device", update_udp_protocol_device);
    add(dispatcher, "set_sacn_priority", set_sacn_priority);
    add(dispatcher, "apply_device_config", apply_device_config_command);
}

}  // namespace lumavant::commands

/*
 * Turns devices, their connection data and their status into JSON and back. The model functions
 * are thin calls into the json layer, which picks the codec by type: the tables at the end serve
 * the protocol, the connection and the device, while the status has a codec written by hand
 * because one of its variants carries a message. The pretty and compact overloads that take a
 * Writer make the same json::write call, so there the layout comes from the writer passed in.
 */
#include "model/device.h"

namespace lumavant::model {

std::string_view device_protocol_name(DeviceProtocol protocol) {
    return json::enum_table<DeviceProtocol>().name_of(protocol);
}

util::Result<std::vector<Device>> read_device_list(json::Reader& r) { return json::read<std::vector<Device>>(r); }

util::Result<Device> read_device(json::Reader& r) { return json::read<Device>(r); }

util::Result<ConnectionInfo> read_connection_info(json::Reader& r) { return json::read<ConnectionInfo>(r); }

util::Result<DeviceProtocol> read_device_protocol(json::Reader& r) { return json::read<DeviceProtocol>(r); }

util::Result<DeviceStatus> read_device_status(json::Reader& r) { return json::read<DeviceStatus>(r); }

util::Result<std::vector<Device>> parse_device_list(std::string_view text) {
    return json::parse<std::vector<Device>>(text);
}

void write_device_pretty(json::Writer& w, const Device& device) { json::write(w, device); }

void write_device_list_pretty(json::Writer& w, const std::vector<Device>& devices) { json::write(w, devices); }

std::string write_device_list_pretty(const std::vector<Device>& devices) { return json::to_pretty(devices); }

void write_device_compact(json::Writer& w, const Device& device) { json::write(w, device); }

std::string write_device_compact(const Device& device) { return json::to_compact(device); }

std::string write_device_list_compact(const std::vector<Device>& devices) { return json::to_compact(devices); }

}  // namespace lumavant::model

namespace json = lumavant::json;
namespace model = lumavant::model;

namespace {

using StatusKind = model::DeviceStatus::Kind;

const json::VariantNames& status_names() {
    // The positions matter: the codec's read takes index 0 as Connected, 1 as Disconnected and 2
    // as Error, so a reordered list would read the wrong kind without any failure.
    static const json::VariantNames names{"Connected", "Disconnected", "Error"};
    return names;
}

}  // namespace

json::Status json::Codec<model::DeviceStatus>::read(Reader& r, value_type& out) {
    auto head = r.begin_variant(status_names());
    if (!head) return util::err(head.error());
    // Error must carry its message: {"Error": "timeout"} gives kind Error with message "timeout",
    // while the bare text "Error" is refused as an invalid type.
    if (head->index == 2) {
        if (!head->payload) return r.invalid_type("unit variant", "newtype variant");
        out.kind = StatusKind::Error;
        if (auto s = r.read_string(out.message); !s) return s;
    } else {
        out.kind = head->index == 0 ? StatusKind::Connected : StatusKind::Disconnected;
        // Clears any message already in out, since the defaulted comparison looks at the message
        // for every kind and a leftover text would make two connected statuses unequal.
        out.message.clear();
        // The bare text "Connected" is complete here, with no object to close. The form
        // {"Connected": null} is read as well and goes on to end_variant; write turns it back into
        // the bare text.
        if (!head->payload) return {};
        if (auto s = r.read_null("unit"); !s) return s;
    }
    return r.end_variant();
}

void json::Codec<model::DeviceStatus>::write(Writer& w, const value_type& v) {
    switch (v.kind) {
        case StatusKind::Connected: w.string("Connected"); return;
        case StatusKind::Disconnected: w.string("Disconnected"); return;
        case StatusKind::Error:
            w.begin_object();
            w.key("Error");
            w.string(v.message);
            w.end_object();
            return;
    }
}

json::Value json::Codec<model::DeviceStatus>::to_value(const value_type& v) {
    switch (v.kind) {
        case StatusKind::Connected: return Value("Connected");
        case StatusKind::Disconnected: return Value("Disconnected");
        case StatusKind::Error: return Value::object({{"Error", Value(v.message)}});
    }
    // Each enumerator returns above; this gives the function a value on the path after the switch.
    return Value();
}

LUMAVANT_JSON_ENUM(lumavant::model::DeviceProtocol) {
    using enum model::DeviceProtocol;
    // These texts are both the JSON form and what device_protocol_name returns, so changing one
    // alters stored devices as well as displayed names.
    static const json::EnumTable<model::DeviceProtocol> table{{ArtNet, "ArtNet"}, {Tpm2, "Tpm2"}, {Sacn, "Sacn"}};
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::ConnectionInfo) {
    using model::ConnectionInfo;
    static const json::RecordTable<ConnectionInfo> table(
        "ConnectionInfo",
        json::required("ip", &ConnectionInfo::ip),
        json::required("port", &ConnectionInfo::port));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::Device) {
    using model::Device;
    // A device without sacn_priority reads as 100, the same value as the struct's own initializer;
    // change both together.
    static const json::RecordTable<Device> table(
        "Device",
        json::required("id", &Device::id),
        json::required("name", &Device::name),
        json::required("protocol", &Device::protocol),
        json::required("connection", &Device::connection),
        json::required("fixtures", &Device::fixtures),
        json::required("status", &Device::status),
        json::optional("export_konfiguration", &Device::export_konfiguration),
        json::defaulted("fixture_gruppen", &Device::fixture_gruppen),
        json::defaulted("sacn_priority", &Device::sacn_priority, 100));
    return table;
}

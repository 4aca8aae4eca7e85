#pragma once
// An output device: one network LED controller that the render engine sends frames to, with the
// fixtures wired to it, its groups and its export port layout.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "model/fixture.h"
#include "model/group.h"
#include "util/result.h"

namespace lumavant::model {

enum class DeviceProtocol { ArtNet, Tpm2, Sacn };

std::string_view device_protocol_name(DeviceProtocol protocol);

// Written "Connected", "Disconnected" or {"Error": message}.
struct DeviceStatus {
    enum class Kind { Connected, Disconnected, Error };
    Kind kind = Kind::Disconnected;
    std::string message;  // only for Error

    static DeviceStatus connected() { return {Kind::Connected, {}}; }
    static DeviceStatus disconnected() { return {Kind::Disconnected, {}}; }
    static DeviceStatus error(std::string message) { return {Kind::Error, std::move(message)}; }

    bool operator==(const DeviceStatus&) const = default;
};

struct ConnectionInfo {
    std::string ip;            // dotted IPv4
    std::uint16_t port = 6454;  // 6454: Art-Net

    bool operator==(const ConnectionInfo&) const = default;
};

// Plain value: a copy shares nothing with the original.
struct Device {
    std::string id;  // unique in the device list (kept so by the commands, not checked here)
    std::string name;
    DeviceProtocol protocol = DeviceProtocol::ArtNet;
    ConnectionInfo connection;
    std::vector<LedFixture> fixtures;
    DeviceStatus status;
    std::optional<ExportKonfiguration> export_konfiguration;
    std::vector<FixtureGruppe> fixture_gruppen;
    std::uint8_t sacn_priority = 100;  // any value reads; the command that sets it limits it to 200

    bool operator==(const Device&) const = default;
};

// Readers at the reader's position; each gives the whole value or the reader's error text and no part
// of it.
util::Result<std::vector<Device>> read_device_list(json::Reader& r);
util::Result<Device> read_device(json::Reader& r);
util::Result<ConnectionInfo> read_connection_info(json::Reader& r);
util::Result<DeviceProtocol> read_device_protocol(json::Reader& r);
util::Result<DeviceStatus> read_device_status(json::Reader& r);
// A whole text holding one device list; only white space may follow it.
util::Result<std::vector<Device>> parse_device_list(std::string_view text);

void write_device_pretty(json::Writer& w, const Device& device);
void write_device_list_pretty(json::Writer& w, const std::vector<Device>& devices);
std::string write_device_list_pretty(const std::vector<Device>& devices);
void write_device_compact(json::Writer& w, const Device& device);
std::string write_device_compact(const Device& device);
std::string write_device_list_compact(const std::vector<Device>& devices);

}  // namespace lumavant::model

// A variant with data: read and written by hand rather than by an enum table.
template <>
struct lumavant::json::Codec<lumavant::model::DeviceStatus> : lumavant::json::codec::Tag {
    using value_type = lumavant::model::DeviceStatus;
    static Status read(Reader& r, value_type& out);
    static void write(Writer& w, const value_type& v);
    static Value to_value(const value_type& v);
};

LUMAVANT_JSON_ENUM(lumavant::model::DeviceProtocol);
LUMAVANT_JSON_RECORD(lumavant::model::ConnectionInfo);
LUMAVANT_JSON_RECORD(lumavant::model::Device);

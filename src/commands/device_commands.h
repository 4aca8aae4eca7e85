#pragma once
// What the device editor's commands (devices, fixtures, groups, canvas, network interface) share:
// the lookups by id with their texts, the readers of the LED type, colour order and UDP protocol
// texts, and the event they send after a change.
//
// Ids are compared as exact texts; the first match in list order is the one found. The texts of a
// failed lookup carry the id unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_request.h"
#include "model/device.h"
#include "model/fixture.h"
#include "model/group.h"
#include "util/result.h"

namespace lumavant::commands {

// Empty payload; sent after the state's lock is released, never after a failure.
inline constexpr std::string_view kDevicesUpdatedEvent = "geraete-aktualisiert";

// "Device mit ID '{}' nicht gefunden"
util::Result<model::Device*> find_device(std::vector<model::Device>& devices, std::string_view id);
util::Result<const model::Device*> find_device(const std::vector<model::Device>& devices, std::string_view id);
// "Fixture mit ID '{}' nicht gefunden"
util::Result<model::LedFixture*> find_fixture(model::Device& device, std::string_view id);
// "Gruppe mit ID '{}' nicht gefunden"
util::Result<model::FixtureGruppe*> find_gruppe(model::Device& device, std::string_view id);
std::string gruppe_not_found(std::string_view id);

// "RGB", "RGBW", "RGBCCT" or "CCT", case and all; else
// "Unbekannter LED-Typ: '{}'. Erlaubt: RGB, RGBW, RGBCCT, CCT".
util::Result<model::LedType> parse_led_type(std::string_view text);
// An order that is given and not empty must have one entry per channel of the type:
// "color_order hat {} Eintraege, aber {} braucht {}".
util::Status check_color_order(const std::optional<std::vector<std::uint8_t>>& order, model::LedType type);
// Exactly "Tpm2" or "Sacn"; else "Unbekanntes UDP-Protokoll: {}".
util::Result<model::DeviceProtocol> parse_udp_protocol(std::string_view text);

// Sends the event after a successful change, outside any lock; a failed delivery is ignored.
void emit_devices_updated(const CommandRequest& request);

}  // namespace lumavant::commands

#pragma once
// What hangs off a device besides its fixtures: fixture groups, and the controller's port layout that
// file exports use.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "model/fixture.h"
#include "util/result.h"

namespace lumavant::model {

// A named, ordered selection of one device's fixtures.
struct FixtureGruppe {
    std::string id;
    std::string name;
    std::vector<std::string> fixture_ids;  // in the group's order

    bool operator==(const FixtureGruppe&) const = default;
};

// One physical output of the controller.
struct ControllerPort {
    std::string name;
    std::uint16_t pixel_count = 0;
    std::uint16_t start_address = 1;  // from 1
    std::uint16_t start_universe = 0;
    LedType led_type = LedType::RGB;
    bool ist_aux = false;  // a plain DMX stream of its own, not counted as pixels

    bool operator==(const ControllerPort&) const = default;
};

struct ExportKonfiguration {
    std::vector<ControllerPort> ports;  // in port order
    std::uint16_t controller_port_anzahl = 0;

    bool operator==(const ExportKonfiguration&) const = default;
};

// Readers at the reader's position; each gives the whole value or the reader's error text.
util::Result<std::vector<FixtureGruppe>> read_fixture_gruppe_list(json::Reader& r);
util::Result<std::vector<ControllerPort>> read_controller_port_list(json::Reader& r);
// One layout, object or array form; null is not a layout.
util::Result<ExportKonfiguration> read_export_konfiguration(json::Reader& r);
// null (no layout) or one layout: the form of a device's member.
util::Result<std::optional<ExportKonfiguration>> read_optional_export_konfiguration(json::Reader& r);

void write_fixture_gruppe_compact(json::Writer& w, const FixtureGruppe& gruppe);
std::string write_fixture_gruppe_compact(const FixtureGruppe& gruppe);

}  // namespace lumavant::model

LUMAVANT_JSON_RECORD(lumavant::model::FixtureGruppe);
LUMAVANT_JSON_RECORD(lumavant::model::ControllerPort);
LUMAVANT_JSON_RECORD(lumavant::model::ExportKonfiguration);

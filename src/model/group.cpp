/*
 * Connects fixture groups and the controller's port layout to JSON. Each function passes its
 * reader or writer to the generic json templates, and the type it asks for decides which form is
 * accepted. The record tables at the end supply keys and fallbacks; a layout's table leads to the
 * port table, and that one to the LED type names defined with the fixtures.
 */
#include "model/group.h"

namespace lumavant::model {

// The ids inside a group are taken as they come: nothing here looks for unknown or repeated
// fixtures.
util::Result<std::vector<FixtureGruppe>> read_fixture_gruppe_list(json::Reader& r) {
    return json::read<std::vector<FixtureGruppe>>(r);
}

util::Result<std::vector<ControllerPort>> read_controller_port_list(json::Reader& r) {
    return json::read<std::vector<ControllerPort>>(r);
}

util::Result<ExportKonfiguration> read_export_konfiguration(json::Reader& r) {
    return json::read<ExportKonfiguration>(r);
}

// The optional in the requested type is what admits null; the plain reader above asks for the bare
// record.
util::Result<std::optional<ExportKonfiguration>> read_optional_export_konfiguration(json::Reader& r) {
    return json::read<std::optional<ExportKonfiguration>>(r);
}

void write_fixture_gruppe_compact(json::Writer& w, const FixtureGruppe& gruppe) { json::write(w, gruppe); }

std::string write_fixture_gruppe_compact(const FixtureGruppe& gruppe) { return json::to_compact(gruppe); }

}  // namespace lumavant::model

namespace json = lumavant::json;
namespace model = lumavant::model;

LUMAVANT_JSON_RECORD(lumavant::model::FixtureGruppe) {
    using model::FixtureGruppe;
    static const json::RecordTable<FixtureGruppe> table(
        "FixtureGruppe",
        json::required("id", &FixtureGruppe::id),
        json::required("name", &FixtureGruppe::name),
        json::required("fixture_ids", &FixtureGruppe::fixture_ids));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::ControllerPort) {
    using model::ControllerPort;
    // Only ist_aux has a fallback, so a port without that key is read as a pixel output.
    static const json::RecordTable<ControllerPort> table(
        "ControllerPort",
        json::required("name", &ControllerPort::name),
        json::required("pixel_count", &ControllerPort::pixel_count),
        json::required("start_address", &ControllerPort::start_address),
        json::required("start_universe", &ControllerPort::start_universe),
        json::required("led_type", &ControllerPort::led_type),
        json::defaulted("ist_aux", &ControllerPort::ist_aux, false));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::ExportKonfiguration) {
    using model::ExportKonfiguration;
    // The two members are read independently. A controller_port_anzahl of 8 beside a list of two
    // ports passes, so code using the layout must not take the number as the list's length.
    static const json::RecordTable<ExportKonfiguration> table(
        "ExportKonfiguration",
        json::required("ports", &ExportKonfiguration::ports),
        json::required("controller_port_anzahl", &ExportKonfiguration::controller_port_anzahl));
    return table;
}

/*
 * Connects the two-dimensional layout to JSON and offers one edit, placing a fixture on the
 * canvas. Reading goes through the generic json templates, which follow the nested record tables
 * at the end: a layout holds positions and perhaps a canvas, and a canvas holds placements. Most
 * fallbacks sit in the tables, so sparse texts still give a full layout.
 */
#include "model/layout.h"

#include <utility>

namespace lumavant::model {

util::Result<LedLayout> read_led_layout(json::Reader& r) { return json::read<LedLayout>(r); }

util::Result<LedLayout> read_led_layout(std::string_view text) { return json::parse<LedLayout>(text); }

util::Result<FixturePositionMap> read_fixture_positions(json::Reader& r) { return json::read<FixturePositionMap>(r); }

util::Result<std::optional<CanvasConfig>> read_canvas_config(json::Reader& r) {
    return json::read<std::optional<CanvasConfig>>(r);
}

util::Result<CanvasPlacementMap> read_canvas_placements(json::Reader& r) { return json::read<CanvasPlacementMap>(r); }

std::optional<CanvasPlatzierung> insert_canvas_placement(CanvasPlacementMap& placements, std::string fixture_id,
                                                         CanvasPlatzierung placement) {
    // When the id is already present, try_emplace changes nothing and `it` points at the existing
    // entry. `placement` is passed without a move because it is needed again below.
    auto [it, inserted] = placements.try_emplace(std::move(fixture_id), placement);
    if (inserted) return std::nullopt;
    // Stores the new placement and gives back the old one: an id at (1, 2) that is placed at (3,
    // 4) returns (1, 2).
    return std::exchange(it->second, placement);
}

void write_led_layout_pretty(json::Writer& w, const LedLayout& layout) {
    // Since a key comes first, the caller must have an object open and be between members; in an
    // array or at the top level a key has no place.
    w.key("led_layout");
    json::write(w, layout);
}

std::string write_canvas_config_compact(const std::optional<CanvasConfig>& canvas) { return json::to_compact(canvas); }

}  // namespace lumavant::model

namespace json = lumavant::json;
namespace model = lumavant::model;

LUMAVANT_JSON_RECORD(lumavant::model::FixturePosition) {
    using model::FixturePosition;
    static const json::RecordTable<FixturePosition> table(
        "FixturePosition",
        json::required("x", &FixturePosition::x),
        json::required("y", &FixturePosition::y));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::CanvasPlatzierung) {
    using model::CanvasPlatzierung;
    // No check here restricts rotation to quarter turns, so code using it may meet 45.
    static const json::RecordTable<CanvasPlatzierung> table(
        "CanvasPlatzierung",
        json::required("x", &CanvasPlatzierung::x),
        json::required("y", &CanvasPlatzierung::y),
        json::defaulted("rotation", &CanvasPlatzierung::rotation, 0));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::CanvasConfig) {
    using model::CanvasConfig;
    // Each member has a fallback, so {} gives a 100 by 100 grid without padding or placements. The
    // numbers repeat the struct's initialisers and must change with them.
    static const json::RecordTable<CanvasConfig> table(
        "CanvasConfig",
        json::defaulted("breite", &CanvasConfig::breite, 100u),
        json::defaulted("hoehe", &CanvasConfig::hoehe, 100u),
        json::defaulted("polsterung", &CanvasConfig::polsterung, 0u),
        json::defaulted("platzierungen", &CanvasConfig::platzierungen));
    return table;
}

// Older files name the first two members "fixture_positions" and "preview_visible"; those keys are
// read, never written.
LUMAVANT_JSON_RECORD(lumavant::model::LedLayout) {
    using model::LedLayout;
    // No member is required, so {} reads as the default layout with the preview shown.
    static const json::RecordTable<LedLayout> table(
        "LedLayout",
        json::defaulted("fixture_positionen", &LedLayout::fixture_positionen).alias("fixture_positions"),
        json::defaulted("vorschau_sichtbar", &LedLayout::vorschau_sichtbar, true).alias("preview_visible"),
        json::optional("canvas", &LedLayout::canvas));
    return table;
}

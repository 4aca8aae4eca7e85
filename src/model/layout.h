#pragma once
// Where the fixtures of an installation stand in two dimensions: free positions, the preview switch,
// and an optional canvas grid on which fixtures are placed at whole cells with a rotation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/json.h"
#include "util/result.h"

namespace lumavant::model {

struct FixturePosition {
    double x = 0.0;
    double y = 0.0;

    bool operator==(const FixturePosition&) const = default;
};

struct CanvasPlatzierung {
    std::int32_t x = 0;  // column of the fixture's origin, in cells
    std::int32_t y = 0;  // row of the fixture's origin, in cells
    std::uint16_t rotation = 0;  // degrees; 0, 90, 180 and 270 are the values used

    bool operator==(const CanvasPlatzierung&) const = default;
};

// Keyed by fixture id; ids are not checked against the devices. No iteration order is defined.
using FixturePositionMap = std::unordered_map<std::string, FixturePosition>;
using CanvasPlacementMap = std::unordered_map<std::string, CanvasPlatzierung>;

struct CanvasConfig {
    std::uint32_t breite = 100;  // cells
    std::uint32_t hoehe = 100;   // cells
    std::uint32_t polsterung = 0;  // padding, held and written back unchanged
    CanvasPlacementMap platzierungen;

    bool operator==(const CanvasConfig&) const = default;
};

// The default layout: no positions, preview shown, no canvas.
struct LedLayout {
    FixturePositionMap fixture_positionen;
    bool vorschau_sichtbar = true;
    std::optional<CanvasConfig> canvas;

    bool operator==(const LedLayout&) const = default;
};

// Readers at the reader's position; each gives the whole value or the reader's error text.
util::Result<LedLayout> read_led_layout(json::Reader& r);
// A whole text holding one layout; only white space may follow it.
util::Result<LedLayout> read_led_layout(std::string_view text);
util::Result<FixturePositionMap> read_fixture_positions(json::Reader& r);
// null gives no canvas.
util::Result<std::optional<CanvasConfig>> read_canvas_config(json::Reader& r);
util::Result<CanvasPlacementMap> read_canvas_placements(json::Reader& r);

// Puts `placement` under `fixture_id`; gives the placement the id had before, if any.
std::optional<CanvasPlatzierung> insert_canvas_placement(CanvasPlacementMap& placements, std::string fixture_id,
                                                         CanvasPlatzierung placement);

// Writes the member "led_layout" (key and value) into the indented object being written.
void write_led_layout_pretty(json::Writer& w, const LedLayout& layout);
// The canvas as compact text, or "null" when there is none.
std::string write_canvas_config_compact(const std::optional<CanvasConfig>& canvas);

}  // namespace lumavant::model

LUMAVANT_JSON_RECORD(lumavant::model::FixturePosition);
LUMAVANT_JSON_RECORD(lumavant::model::CanvasPlatzierung);
LUMAVANT_JSON_RECORD(lumavant::model::CanvasConfig);
LUMAVANT_JSON_RECORD(lumavant::model::LedLayout);

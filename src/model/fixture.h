#pragma once
// An LED fixture: one strip or matrix of addressable LEDs wired to an output device.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "util/result.h"

namespace lumavant::model {

// Declaration order fixes the codes 0 to 3.
enum class LedType { RGB, RGBW, RGBCCT, CCT };

// The corner of a matrix where LED 0 sits.
enum class MatrixStart { ObenLinks, ObenRechts, UntenLinks, UntenRechts };

// 3, 4, 5 and 2 for RGB, RGBW, RGBCCT and CCT.
std::size_t channels_per_led(LedType type);
std::string_view led_type_name(LedType type);
std::string_view matrix_start_name(MatrixStart start);

struct LedFixture {
    std::string id;
    std::string name;
    LedType led_type = LedType::RGB;
    std::uint16_t start_address = 1;  // DMX address of the first LED, from 1
    std::uint16_t universe = 0;       // universe of the first LED, from 0
    std::uint64_t led_count = 0;
    std::uint64_t pixel_offset = 0;  // index of the first LED in the effect output buffer
    // Element k: index (in the natural channel order of led_type) of the channel sent in position k;
    // empty sends the natural order. The reader lets lists of any length through.
    std::vector<std::uint8_t> color_order;
    std::uint16_t color_temperature_kelvin = 4000;  // used by RGBCCT only
    std::uint64_t matrix_breite = 0;                // 0: a strip
    bool matrix_serpentin = true;
    bool matrix_vertikal = false;
    MatrixStart matrix_start = MatrixStart::ObenLinks;
    // Set: channels run on across a universe boundary, an LED may be split. Clear: every universe
    // carries whole LEDs only.
    bool channel_align = false;
    bool reverse = false;

    bool operator==(const LedFixture&) const = default;
};

// Readers at the reader's position; each gives the whole value or the reader's error text.
util::Result<std::vector<LedFixture>> read_led_fixture_list(json::Reader& r);
util::Result<LedType> read_led_type(json::Reader& r);
util::Result<MatrixStart> read_matrix_start(json::Reader& r);
util::Result<std::vector<std::uint8_t>> read_color_order(json::Reader& r);

// A corner named by a command argument: the variant name, and the value of a one-key object when the
// argument came as one (payload null or absent). Errors carry no position.
util::Result<MatrixStart> parse_matrix_start(std::string_view name, const json::Value* payload = nullptr);
// The argument as it came: a string, or an object with a single key.
util::Result<MatrixStart> parse_matrix_start_argument(const json::Value& argument);

void write_led_fixture_pretty(json::Writer& w, const LedFixture& fixture);
void write_led_fixture_compact(json::Writer& w, const LedFixture& fixture);
std::string write_led_fixture_compact(const LedFixture& fixture);

}  // namespace lumavant::model

LUMAVANT_JSON_ENUM(lumavant::model::LedType);
LUMAVANT_JSON_ENUM(lumavant::model::MatrixStart);
LUMAVANT_JSON_RECORD(lumavant::model::LedFixture);

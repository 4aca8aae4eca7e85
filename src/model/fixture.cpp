/*
 * Connects fixtures and their two enums to JSON. The functions are thin entries that hand a
 * reader, writer, text name or value to the generic json templates. The tables at the end hold
 * what is specific to these types: the variant names, the member keys and the fallbacks. Reading,
 * writing and name lookup share those tables, so changing a spelling there changes all of them
 * together.
 */
#include "model/fixture.h"

namespace lumavant::model {

std::size_t channels_per_led(LedType type) {
    switch (type) {
        case LedType::RGB: return 3;
        case LedType::RGBW: return 4;
        case LedType::RGBCCT: return 5;
        case LedType::CCT: return 2;
    }
    // Reached only when the value is none of the four enumerators, for example after a cast from
    // an integer; it is then counted as RGB.
    return 3;
}

std::string_view led_type_name(LedType type) { return json::enum_table<LedType>().name_of(type); }

std::string_view matrix_start_name(MatrixStart start) { return json::enum_table<MatrixStart>().name_of(start); }

util::Result<std::vector<LedFixture>> read_led_fixture_list(json::Reader& r) {
    return json::read<std::vector<LedFixture>>(r);
}

util::Result<LedType> read_led_type(json::Reader& r) { return json::read<LedType>(r); }

util::Result<MatrixStart> read_matrix_start(json::Reader& r) { return json::read<MatrixStart>(r); }

// The element type limits entries to 0..255, but nothing here compares them with channels_per_led,
// so an RGB fixture can arrive with index 7.
util::Result<std::vector<std::uint8_t>> read_color_order(json::Reader& r) {
    return json::read<std::vector<std::uint8_t>>(r);
}

util::Result<MatrixStart> parse_matrix_start(std::string_view name, const json::Value* payload) {
    // Only a null pointer means "no payload": the name "ObenLinks" is then decoded as a plain
    // string. A pointer to a JSON null still builds the object {"ObenLinks": null}.
    if (payload == nullptr) return json::from_value<MatrixStart>(json::Value(name));
    json::Value tagged;
    tagged.set(name, *payload);
    return json::from_value<MatrixStart>(tagged);
}

util::Result<MatrixStart> parse_matrix_start_argument(const json::Value& argument) {
    return json::from_value<MatrixStart>(argument);
}

// Same body as the compact version, because the style belongs to the writer passed in; the caller
// must supply one set up for indented text.
void write_led_fixture_pretty(json::Writer& w, const LedFixture& fixture) { json::write(w, fixture); }

void write_led_fixture_compact(json::Writer& w, const LedFixture& fixture) { json::write(w, fixture); }

std::string write_led_fixture_compact(const LedFixture& fixture) { return json::to_compact(fixture); }

}  // namespace lumavant::model

namespace json = lumavant::json;
namespace model = lumavant::model;

LUMAVANT_JSON_ENUM(lumavant::model::LedType) {
    using enum model::LedType;
    // These strings are the spellings in JSON and also what led_type_name gives; renaming one
    // makes existing files with the old name unreadable.
    static const json::EnumTable<model::LedType> table{{RGB, "RGB"}, {RGBW, "RGBW"}, {RGBCCT, "RGBCCT"}, {CCT, "CCT"}};
    return table;
}

LUMAVANT_JSON_ENUM(lumavant::model::MatrixStart) {
    using enum model::MatrixStart;
    static const json::EnumTable<model::MatrixStart> table{
        {ObenLinks, "ObenLinks"}, {ObenRechts, "ObenRechts"}, {UntenLinks, "UntenLinks"}, {UntenRechts, "UntenRechts"}};
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::LedFixture) {
    using model::LedFixture;
    // The fallbacks repeat the member initialisers of the struct. Keep both in step, or a fixture
    // read without a key will differ from a default-constructed one. The std::uint64_t members go
    // through json::usize.
    static const json::RecordTable<LedFixture> table(
        "LedFixture",
        json::required("id", &LedFixture::id),
        json::required("name", &LedFixture::name),
        json::required("led_type", &LedFixture::led_type),
        json::required("start_address", &LedFixture::start_address),
        json::required("universe", &LedFixture::universe),
        json::required("led_count", &LedFixture::led_count).as(json::usize),
        json::defaulted("pixel_offset", &LedFixture::pixel_offset, 0u).as(json::usize),
        json::defaulted("color_order", &LedFixture::color_order),
        json::defaulted("color_temperature_kelvin", &LedFixture::color_temperature_kelvin, 4000),
        json::defaulted("matrix_breite", &LedFixture::matrix_breite, 0u).as(json::usize),
        json::defaulted("matrix_serpentin", &LedFixture::matrix_serpentin, true),
        json::defaulted("matrix_vertikal", &LedFixture::matrix_vertikal, false),
        json::defaulted("matrix_start", &LedFixture::matrix_start, model::MatrixStart::ObenLinks),
        json::defaulted("channel_align", &LedFixture::channel_align, false),
        json::defaulted("reverse", &LedFixture::reverse, false));
    return table;
}

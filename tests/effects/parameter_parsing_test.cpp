/*
 * Checks how one effect parameter value is read from JSON, where an object with exactly one key
 * names the kind, such as {"Float": 2.5}. Two tables feed ready JSON values to
 * parse_parameter_value: accepted inputs are compared with the finished value, refused ones with
 * the complete error text. The last test starts from text with parse_parameter_json, which puts
 * the caller's prefix before syntax errors and returns the raw JSON beside the value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "effects/parameter_parsing.h"

namespace lumavant::effects {
namespace {

using json::Value;
using model::LinRgba;
using model::ParameterValue;

// one("Float", 2.5) builds {"Float": 2.5}, the shape that the reader expects around each kind.
Value one(std::string_view key, Value inner) { return Value::object({{key, std::move(inner)}}); }

struct Accepted {
    const char* label;
    Value input;
    ParameterValue expected;
};

TEST(ParseParameterValue, AcceptsTheSixKinds) {
    // An Integer is exact up to 9223372036854775807, the largest signed 64-bit value, even when
    // the JSON holds it as unsigned. A Float also takes a whole number, so 2 becomes 2.0. In a
    // Color, w falls back to 0 and ct to 0.5 when they are absent, null or text, while r, g, b and
    // a pass through unlimited, as 2 and -1 show. LinRgba lists its members as r, g, b, a, w, ct.
    const Accepted cases[] = {
        {"integer", one("Integer", 5), ParameterValue::integer(5)},
        {"negative integer", one("Integer", -3), ParameterValue::integer(-3)},
        {"largest integer", one("Integer", std::uint64_t{9223372036854775807u}),
         ParameterValue::integer(9223372036854775807)},
        {"float", one("Float", 2.5), ParameterValue::floating(2.5)},
        {"float from integer", one("Float", 2), ParameterValue::floating(2.0)},
        {"float from negative integer", one("Float", -7), ParameterValue::floating(-7.0)},
        {"boolean", one("Boolean", true), ParameterValue::boolean(true)},
        {"enum", one("Enum", "zufall"), ParameterValue::enumeration("zufall")},
        {"empty enum", one("Enum", ""), ParameterValue::enumeration("")},
        {"point", one("Point2D", Value::array({1, -2.5})), ParameterValue::point2d({1.0, -2.5})},
        {"color defaults w and ct",
         one("Color", Value::object({{"r", 1}, {"g", 0.5}, {"b", 0}, {"a", 1}})),
         ParameterValue::color(LinRgba{1, 0.5f, 0, 1, 0, 0.5f})},
        {"color with w and ct",
         one("Color", Value::object({{"r", 0.1}, {"g", 0.2}, {"b", 0.3}, {"a", 0.4}, {"w", 0.6}, {"ct", 0.9}})),
         ParameterValue::color(LinRgba{0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.9f})},
        {"color w as text counts as absent",
         one("Color", Value::object({{"r", 1}, {"g", 0.5}, {"b", 0}, {"a", 1}, {"w", "hell"}, {"ct", nullptr}})),
         ParameterValue::color(LinRgba{1, 0.5f, 0, 1, 0, 0.5f})},
        {"color not clamped, other members ignored",
         one("Color", Value::object({{"r", 2}, {"g", -1}, {"b", 0}, {"a", 1}, {"x", "y"}})),
         ParameterValue::color(LinRgba{2, -1, 0, 1, 0, 0.5f})},
    };
    for (const Accepted& c : cases) {
        // The label is printed with any failure in this pass of the loop and tells which row it
        // was.
        SCOPED_TRACE(c.label);
        const util::Result<ParameterValue> parsed = parse_parameter_value(c.input);
        // Stops before the dereference below, which needs a parsed value.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, c.expected);
    }
}

struct Refused {
    const char* label;
    // Held as a JSON value and not as text, so 5.0 and 1e3 reach the reader as floating-point
    // numbers.
    Value input;
    const char* error;
};

// Whole texts are compared, so a changed word or a different order of checks shows up: first the
// object, then the number of keys, then the kind, then the content.
TEST(ParseParameterValue, RefusesMalformedInputWithItsText) {
    // Complete except for a, which unlike w and ct has no default and must lead to an error.
    const Value rgb = Value::object({{"r", 1}, {"g", 0}, {"b", 0}});
    // An Integer is refused by how the number is held, not by its value: 5.0 and 1e3 are whole but
    // floating point, and 9223372036854775808 is one past the signed range. Nothing is converted
    // between types, so "5" is no Integer and 1 is no Boolean. Kinds are matched with their case,
    // hence "integer" is unknown. When both r and a are missing, only r is named.
    const Refused cases[] = {
        {"number", Value(3), "Parameterwert muss ein JSON-Objekt sein"},
        {"string", Value("Float"), "Parameterwert muss ein JSON-Objekt sein"},
        {"array", Value::array({1}), "Parameterwert muss ein JSON-Objekt sein"},
        {"null", Value(), "Parameterwert muss ein JSON-Objekt sein"},
        {"empty object", Value::object(), "Parameterwert muss genau einen Schluessel haben, hat aber 0"},
        {"two keys", Value::object({{"Float", 1.0}, {"Integer", 2}}),
         "Parameterwert muss genau einen Schluessel haben, hat aber 2"},
        {"lower-case key", one("integer", 5),
         "Unbekannter Parameterwert-Typ: 'integer'. Erlaubt: Integer, Float, Boolean, Color, Enum, Point2D"},
        {"palette", one("ColorPalette", Value::array()),
         "Unbekannter Parameterwert-Typ: 'ColorPalette'. Erlaubt: Integer, Float, Boolean, Color, Enum, Point2D"},
        {"curve", one("Curve", Value::array()),
         "Unbekannter Parameterwert-Typ: 'Curve'. Erlaubt: Integer, Float, Boolean, Color, Enum, Point2D"},
        {"integer written 5.0", one("Integer", 5.0), "Integer-Wert muss eine Ganzzahl sein"},
        {"integer written 1e3", one("Integer", 1e3), "Integer-Wert muss eine Ganzzahl sein"},
        {"integer above the signed range", one("Integer", std::uint64_t{9223372036854775808u}),
         "Integer-Wert muss eine Ganzzahl sein"},
        {"integer as text", one("Integer", "5"), "Integer-Wert muss eine Ganzzahl sein"},
        {"float as text", one("Float", "2.5"), "Float-Wert muss eine Zahl sein"},
        {"float null", one("Float", nullptr), "Float-Wert muss eine Zahl sein"},
        {"boolean as number", one("Boolean", 1), "Boolean-Wert muss ein Boolean sein"},
        {"enum as number", one("Enum", 2), "Enum-Wert muss ein String sein"},
        {"color as array", one("Color", Value::array({1, 0, 0, 1})), "Color muss ein Objekt mit r, g, b, a sein"},
        {"color without a", one("Color", rgb), "Color: 'a' fehlt oder ist keine Zahl"},
        {"color without r and a", one("Color", Value::object({{"g", 0}, {"b", 0}})),
         "Color: 'r' fehlt oder ist keine Zahl"},
        {"color g as text", one("Color", Value::object({{"r", 1}, {"g", "0"}, {"b", 0}, {"a", 1}})),
         "Color: 'g' fehlt oder ist keine Zahl"},
        {"color b null", one("Color", Value::object({{"r", 1}, {"g", 0}, {"b", nullptr}, {"a", 1}})),
         "Color: 'b' fehlt oder ist keine Zahl"},
        {"point as object", one("Point2D", Value::object({{"x", 1}, {"y", 2}})),
         "Point2D-Wert muss ein Array mit [x, y] sein"},
        {"point with one element", one("Point2D", Value::array({1})), "Point2D-Wert muss genau 2 Elemente haben"},
        {"point with three elements", one("Point2D", Value::array({1, 2, 3})),
         "Point2D-Wert muss genau 2 Elemente haben"},
        {"point x as text", one("Point2D", Value::array({"1", 2})), "Point2D: x-Wert muss eine Zahl sein"},
        {"point y as text", one("Point2D", Value::array({1, "2"})), "Point2D: y-Wert muss eine Zahl sein"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.label);
        const util::Result<ParameterValue> parsed = parse_parameter_value(c.input);
        // A row that is wrongly accepted ends the test here, because there is no error text to
        // compare.
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(ParseParameterJson, KeepsTheParsedJsonAndEachDoorNamesBadJsonItsOwnWay) {
    // The blanks around the object are plain JSON whitespace: they are accepted and leave no trace
    // in raw.
    auto parsed = parse_parameter_json(R"( {"Float": 2.5} )", "Invalid JSON: ");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->raw, one("Float", 2.5));
    EXPECT_EQ(parsed->value, ParameterValue::floating(2.5));

    struct Case {
        const char* text;
        // The prefix handed in by the caller. It is expected only before syntax errors; the last
        // two rows pass one and get the reader's text without it.
        const char* invalid_json;
        const char* error;
    };
    // Columns count from 1, and a text that ends too early reports the last character read: the
    // opening row has ten characters including the final blank, so column 10, and empty text gives
    // column 0. In the row with trailing characters the x is the 14th character.
    const Case cases[] = {
        {R"({"Float": )", "Invalid JSON: ", "Invalid JSON: EOF while parsing a value at line 1 column 10"},
        {"", "Ungueltiges JSON-Format: ", "Ungueltiges JSON-Format: EOF while parsing a value at line 1 column 0"},
        {R"({"Float": 1} x)", "Ungueltiges JSON-Format: ",
         "Ungueltiges JSON-Format: trailing characters at line 1 column 14"},
        // JSON, but no parameter value: the value reader's own text, whatever the door.
        {"[1]", "Invalid JSON: ", "Parameterwert muss ein JSON-Objekt sein"},
        {R"({"Float": "x"})", "Ungueltiges JSON-Format: ", "Float-Wert muss eine Zahl sein"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto refused = parse_parameter_json(c.text, c.invalid_json);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), c.error);
    }
}

}  // namespace
}  // namespace lumavant::effects

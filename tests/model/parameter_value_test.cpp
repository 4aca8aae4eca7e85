/*
 * Checks parameter values as JSON, where a value is an object with one member whose key names its
 * kind, and maps from parameter names to such values. Reading is tested through the generic
 * json::parse and through a reader, with errors compared mostly without their position. Writing
 * takes two routes with different results: directly to text, which keeps struct order and short
 * float digits, or by way of a JSON value, which sorts members and widens floats. The last tests
 * cover duplicates, ordering and replacement in the map.
 */
#include "model/parameter_value.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

using namespace lumavant;
using model::ColorStop;
using model::LinRgba;
using model::ParameterMap;
using model::ParameterValue;
using model::Point2D;

namespace {

util::Result<ParameterValue> parse_value(std::string_view text) { return json::parse<ParameterValue>(text); }

// The error without its " at line L column C" ending.
template <class T>
std::string message(const util::Result<T>& r) {
    // The placeholder lets a value that was wrongly accepted fail the comparison with the expected
    // error, with no separate success check.
    if (r) return "<no error>";
    const std::string& e = r.error();
    const auto at = e.rfind(" at line ");
    return at == std::string::npos ? e : e.substr(0, at);
}

TEST(ParameterValueJson, ReadsEveryKind) {
    // The last two components, 0 and 0.5, are the defaults for w and ct, so this one constant also
    // matches colors that give only r, g, b and a.
    const LinRgba red{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f};
    struct Case {
        const char* text;
        ParameterValue expected;
    };
    // Numbers are converted by the target field: 2 is a valid Float, and -0.25e1 becomes -2.5.
    // Color components are not clamped, so 2.5 and -1 are kept. A color array may stop after four
    // elements; with five, the last is w and ct keeps its default 0.5. Palette stops may mix
    // arrays and objects, and empty palettes and curves are valid.
    const Case cases[] = {
        {R"({"Integer": 4})", ParameterValue::integer(4)},
        {R"({"Integer": -9223372036854775808})", ParameterValue::integer(std::numeric_limits<std::int64_t>::min())},
        {R"({"Float": 2})", ParameterValue::floating(2.0)},
        {R"({"Float": -0.25e1})", ParameterValue::floating(-2.5)},
        {R"({"Boolean": true})", ParameterValue::boolean(true)},
        {R"({"Color": {"r": 1, "g": 0, "b": 0, "a": 1}})", ParameterValue::color(red)},
        {R"({"Color": [1, 0, 0, 1]})", ParameterValue::color(red)},
        {R"({"Color": {"ct": 0.1, "w": 0.2, "a": 1, "b": 0, "g": 0, "r": 1, "extra": [1, {"x": 2}]}})",
         ParameterValue::color({1.0f, 0.0f, 0.0f, 1.0f, 0.2f, 0.1f})},
        {R"({"Color": [2.5, -1, 0, 1, 0.5]})", ParameterValue::color({2.5f, -1.0f, 0.0f, 1.0f, 0.5f, 0.5f})},
        {R"({"ColorPalette": [[0.0, {"r": 1, "g": 0, "b": 0, "a": 1}], {"color": [0, 0, 1, 1], "position": 1.0}]})",
         ParameterValue::color_palette({ColorStop{0.0, red}, ColorStop{1.0, {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.5f}}})},
        {R"({"ColorPalette": []})", ParameterValue::color_palette({})},
        {R"({"Enum": "Sinus"})", ParameterValue::enumeration("Sinus")},
        {R"({"Point2D": [0.5, -1]})", ParameterValue::point2d({0.5, -1.0})},
        {R"({"Curve": [[0, 0], [1, 0.5]]})", ParameterValue::curve({{0.0, 0.0}, {1.0, 0.5}})},
        {R"({"Curve": []})", ParameterValue::curve({})},
        {R"(  {  "Float"  :  1.5  }  )", ParameterValue::floating(1.5)},
    };
    for (const Case& c : cases) {
        auto v = parse_value(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(*v, c.expected) << c.text;
    }
}

TEST(ParameterValueJson, RejectsMalformedValues) {
    struct Case {
        const char* text;
        const char* error;
    };
    // A bare "Float" is a known kind without a value, while "Sinus" is no kind at all, hence the
    // two different errors. A second member is refused whichever kind it names. The message for
    // 1e3 shows the parsed number, 1000.0, not the source text. A color lacking both r and a
    // reports r, the earlier one, and w may be left out but not be null. The short-color message
    // speaks of 6 elements although four are enough.
    const Case cases[] = {
        {R"({"Integer": 2.0})", "invalid type: floating point `2.0`, expected i64"},
        {R"({"Integer": 1e3})", "invalid type: floating point `1000.0`, expected i64"},
        {R"({"Integer": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"("Float")", "invalid type: unit variant, expected newtype variant"},
        {R"({"float": 1.0})",
         "unknown variant `float`, expected one of `Integer`, `Float`, `Boolean`, `Color`, `ColorPalette`, `Enum`, "
         "`Point2D`, `Curve`"},
        {R"("Sinus")",
         "unknown variant `Sinus`, expected one of `Integer`, `Float`, `Boolean`, `Color`, `ColorPalette`, `Enum`, "
         "`Point2D`, `Curve`"},
        {R"({"Float": 1.0, "Enum": "x"})", "expected value"},
        {R"({"Float": 1.0, "Integer": 2})", "expected value"},
        {R"(5)", "expected value"},
        {R"([1])", "expected value"},
        {R"({"Float": null})", "invalid type: null, expected f64"},
        {R"({"Boolean": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"Enum": 3})", "invalid type: integer `3`, expected a string"},
        {R"({"Color": [1, 0, 0]})", "invalid length 3, expected struct LinRgba with 6 elements"},
        {R"({"Color": [1, 0, 0, 1, 0, 0.5, 9]})", "trailing characters"},
        {R"({"Color": {"r": 1, "g": 0, "b": 0}})", "missing field `a`"},
        {R"({"Color": {"g": 0, "b": 0}})", "missing field `r`"},
        {R"({"Color": {"r": 1, "g": 0, "b": 0, "a": 1, "w": null}})", "invalid type: null, expected f32"},
        {R"({"Color": {"r": 1, "r": 1, "g": 0, "b": 0, "a": 1}})", "duplicate field `r`"},
        {R"({"Color": {"r": "1", "g": 0, "b": 0, "a": 1}})", "invalid type: string \"1\", expected f32"},
        {R"({"Color": 7})", "invalid type: integer `7`, expected struct LinRgba"},
        {R"({"Point2D": [0.5]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"Point2D": [0.5, 1, 2]})", "trailing characters"},
        {R"({"Curve": [[0, 0], [1]]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"ColorPalette": {}})", "invalid type: map, expected a sequence"},
        {R"({"ColorPalette": [{"position": 0.5}]})", "missing field `color`"},
        {R"({"ColorPalette": [{"color": [0, 0, 1, 1]}]})", "missing field `position`"},
        {R"({"ColorPalette": [[0.5]]})", "invalid length 1, expected struct ColorStop with 2 elements"},
        {R"({"ColorPalette": [true]})", "invalid type: boolean `true`, expected struct ColorStop"},
    };
    // EXPECT is enough here because message() accepts success and failure alike, so one wrong case
    // does not stop the ones after it.
    for (const Case& c : cases) {
        auto v = parse_value(c.text);
        EXPECT_EQ(message(v), c.error) << c.text;
    }
}

TEST(ParameterValueJson, ErrorsEndWithTheirPosition) {
    // The bad number stands on the second line, which shows that line breaks are counted. The
    // column is left open by searching only for the start of the position.
    auto v = parse_value("{\n  \"Integer\": 2.5\n}");
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find(" at line 2 column "), std::string::npos) << v.error();
    EXPECT_EQ(message(parse_value("")), "EOF while parsing a value");
    // An object without a member names no kind. Just the failure is required here, not its
    // wording.
    EXPECT_FALSE(parse_value(R"({})"));
}

TEST(ParameterValueJson, WritesOneMemberObjects) {
    struct Case {
        ParameterValue value;
        const char* compact;
    };
    // Direct writing prints a float component with the shortest digits that identify it, so 0.1f
    // gives 0.1. NaN and infinity become null, also for a single coordinate inside a curve. Unlike
    // reading, which may omit w and ct, writing lists all six color components, even those equal
    // to their defaults.
    const Case cases[] = {
        {ParameterValue::integer(-3), R"({"Integer":-3})"},
        {ParameterValue::floating(2.0), R"({"Float":2.0})"},
        {ParameterValue::floating(std::nan("")), R"({"Float":null})"},
        {ParameterValue::floating(std::numeric_limits<double>::infinity()), R"({"Float":null})"},
        {ParameterValue::boolean(false), R"({"Boolean":false})"},
        {ParameterValue::color({1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f}),
         R"({"Color":{"r":1.0,"g":0.0,"b":0.0,"a":1.0,"w":0.0,"ct":0.5}})"},
        {ParameterValue::color({0.1f, 0.2f, 0.3f, 1.0f, 0.0f, 0.5f}),
         R"({"Color":{"r":0.1,"g":0.2,"b":0.3,"a":1.0,"w":0.0,"ct":0.5}})"},
        {ParameterValue::color_palette({ColorStop{0.5, {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.5f}}}),
         R"({"ColorPalette":[{"position":0.5,"color":{"r":0.0,"g":1.0,"b":0.0,"a":1.0,"w":0.0,"ct":0.5}}]})"},
        {ParameterValue::color_palette({}), R"({"ColorPalette":[]})"},
        {ParameterValue::enumeration("Sinus \"x\""), R"({"Enum":"Sinus \"x\""})"},
        {ParameterValue::point2d({0.25, 1.0}), R"({"Point2D":[0.25,1.0]})"},
        {ParameterValue::curve({{0.0, 1.0}, {std::nan(""), 2.0}}), R"({"Curve":[[0.0,1.0],[null,2.0]]})"},
        {ParameterValue::curve({}), R"({"Curve":[]})"},
    };
    for (const Case& c : cases) EXPECT_EQ(json::to_compact(c.value), c.compact);
}

TEST(ParameterValueJson, IndentedFormRoundTrips) {
    const ParameterValue values[] = {
        ParameterValue::integer(7),
        ParameterValue::color({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}),
        ParameterValue::color_palette({ColorStop{0.0, {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f}}}),
        ParameterValue::curve({{0.0, 0.0}, {1.0, 1.0}}),
    };
    for (const ParameterValue& v : values) {
        std::string text;
        json::Writer w(text, json::Style::Indented);
        model::write_parameter_value_pretty(w, v);
        auto back = parse_value(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, v) << text;
    }
    // The indented style breaks arrays as well as objects, so the two coordinates of a point take
    // a line each.
    std::string text;
    json::Writer w(text, json::Style::Indented);
    model::write_parameter_value_pretty(w, ParameterValue::point2d({1.0, 2.0}));
    EXPECT_EQ(text, "{\n  \"Point2D\": [\n    1.0,\n    2.0\n  ]\n}");
}

// Writing a non-finite number loses it for good: the null that replaces it is refused for a Float,
// so a saved value of this kind makes later reading fail.
TEST(ParameterValueJson, NonFiniteFloatDoesNotReadBack) {
    const std::string text = json::to_compact(ParameterValue::floating(std::nan("")));
    EXPECT_EQ(message(parse_value(text)), "invalid type: null, expected f64");
}

// A JSON value shows the component as a double, and 0.1f widened to double is 0.10000000149011612.
// The direct writer prints 0.1 for the same color, so texts from the two routes must not be
// compared with each other. The member order differs too: r, g, b, a, w, ct against alphabetical.
TEST(ParameterValueJson, ColourComponentsAreWidenedInAValue) {
    const LinRgba c{0.1f, 1.0f, 0.0f, 1.0f, 0.0f, 0.5f};
    std::string compact;
    json::Writer w(compact);
    model::write_lin_rgba_compact(w, c);
    EXPECT_EQ(compact, R"({"r":0.1,"g":1.0,"b":0.0,"a":1.0,"w":0.0,"ct":0.5})");
    EXPECT_EQ(json::to_compact(model::lin_rgba_to_json_value(c)),
              R"({"a":1.0,"b":0.0,"ct":0.5,"g":1.0,"r":0.10000000149011612,"w":0.0})");
    EXPECT_EQ(json::to_compact(model::parameter_value_to_json_value(
                  ParameterValue::color_palette({ColorStop{0.5, c}}))),
              R"({"ColorPalette":[{"color":{"a":1.0,"b":0.0,"ct":0.5,"g":1.0,"r":0.10000000149011612,"w":0.0},)"
              R"("position":0.5}]})");
}

// The points are written as a bare array of pairs, without the "Curve" key that a complete value
// would carry.
TEST(ParameterValueJson, PointsCompact) {
    std::string out;
    json::Writer w(out);
    model::write_points_compact(w, {{0.0, 0.5}, {1.0, 1.0}});
    EXPECT_EQ(out, "[[0.0,0.5],[1.0,1.0]]");
}

TEST(ParameterMapJson, LaterDuplicateWinsAndErrorsLoseTheMap) {
    // Three entries in the text leave two in the map, since the repeated name overwrites 1.0 with
    // 2.0 instead of raising an error as a repeated color component does.
    json::Reader r(std::string_view(R"({"geschwindigkeit": {"Float": 1.0}, "geschwindigkeit": {"Float": 2.0}, "n": {"Integer": 3}})"));
    auto map = model::read_parameter_map(r);
    ASSERT_TRUE(map) << map.error();
    ASSERT_EQ(map->size(), 2u);
    EXPECT_EQ(map->at("geschwindigkeit"), ParameterValue::floating(2.0));

    // Entry a is valid, yet the result holds just the error from b: callers get a complete map or
    // none.
    json::Reader bad(std::string_view(R"({"a": {"Float": 1.0}, "b": {"Float": "x"}})"));
    EXPECT_EQ(message(model::read_parameter_map(bad)), "invalid type: string \"x\", expected f64");
    json::Reader not_map(std::string_view("[]"));
    EXPECT_EQ(message(model::read_parameter_map(not_map)), "invalid type: sequence, expected a map");
}

TEST(ParameterMapJson, WritesEveryEntryAndSortsThemInAValue) {
    // The names are inserted in reverse alphabetical order, so the sorted text below cannot come
    // from insertion order. The directly written text is checked by repetition and by reading it
    // back, which leaves its entry order open; code that needs a fixed order has to go through the
    // JSON value.
    ParameterMap map;
    model::insert_parameter_value(map, "zeta", ParameterValue::integer(1));
    model::insert_parameter_value(map, "alpha", ParameterValue::boolean(true));
    const std::string once = json::to_compact(map);
    EXPECT_EQ(once, json::to_compact(map));  // the same map lists its entries the same way twice
    auto back = json::parse<ParameterMap>(once);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, map);
    EXPECT_EQ(json::to_compact(model::parameter_map_to_json_value(map)),
              R"({"alpha":{"Boolean":true},"zeta":{"Integer":1}})");
    EXPECT_EQ(json::to_compact(ParameterMap{}), "{}");
}

TEST(ParameterMap, InsertReplacesAndGivesThePreviousValue) {
    ParameterMap map;
    EXPECT_FALSE(model::insert_parameter_value(map, "speed", ParameterValue::floating(1.0)));
    // The new value is of another kind than the old one, so a name is not tied to the kind it was
    // first given. The old value is handed back, and the size stays at 1.
    auto previous = model::insert_parameter_value(map, "speed", ParameterValue::enumeration("fast"));
    ASSERT_TRUE(previous);
    EXPECT_EQ(*previous, ParameterValue::floating(1.0));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("speed"), ParameterValue::enumeration("fast"));
}

}  // namespace

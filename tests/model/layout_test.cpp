/*
 * Checks the JSON reading and writing of LED layouts and their canvas settings against literal
 * texts and expected structs. The read functions return a result that holds either the value or an
 * error text, so success is asserted before a layout is examined. Reading accepts objects as well
 * as positional arrays and fills in defaults, while writing produces one form with the current key
 * names. A round trip feeds written text back through a reader that has first been moved inside
 * the enclosing object.
 */
#include "model/layout.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace lumavant::model {
namespace {

// write_led_layout_pretty emits the "led_layout" key together with its value, so an object must
// already be open around it. The writer puts its output straight into the string, which is why the
// string can be returned while the writer still exists.
std::string layout_pretty(const LedLayout& layout) {
    std::string out;
    json::Writer w(out, json::Style::Indented);
    w.begin_object();
    write_led_layout_pretty(w, layout);
    w.end_object();
    return out;
}

// An array with no elements is accepted because the layout's members all have defaults.
// FixturePosition and CanvasPlatzierung are stricter: a one-element array is an invalid length
// there.
TEST(LedLayoutJson, EmptyObjectAndEmptyArrayAreTheDefaultLayout) {
    for (std::string_view text : {"{}", "[]", " { } "}) {
        auto layout = read_led_layout(text);
        // gtest evaluates the streamed text only when the assertion fails, so error() is not
        // called on a successful result.
        ASSERT_TRUE(layout) << text << ": " << layout.error();
        EXPECT_EQ(*layout, LedLayout{}) << text;
        EXPECT_TRUE(layout->vorschau_sichtbar);
        EXPECT_FALSE(layout->canvas.has_value());
    }
    EXPECT_EQ(layout_pretty(LedLayout{}),
              "{\n  \"led_layout\": {\n    \"fixture_positionen\": {},\n    \"vorschau_sichtbar\": true,\n"
              "    \"canvas\": null\n  }\n}");
}

// Both spellings fill the same field, but only the current one is written, so reading and
// rewriting converts the keys. The integers 1 and 2 come back as 1.0 and 2.0 because coordinates
// are floating point.
TEST(LedLayoutJson, OlderKeysReadAndAreWrittenUnderTheCurrentOnes) {
    auto layout = read_led_layout(R"({"preview_visible": false, "fixture_positions": {"f": {"x": 1, "y": 2}}})");
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_FALSE(layout->vorschau_sichtbar);
    EXPECT_EQ(layout->fixture_positionen.at("f"), (FixturePosition{1.0, 2.0}));
    EXPECT_EQ(layout_pretty(*layout),
              "{\n  \"led_layout\": {\n    \"fixture_positionen\": {\n      \"f\": {\n        \"x\": 1.0,\n"
              "        \"y\": 2.0\n      }\n    },\n    \"vorschau_sichtbar\": false,\n    \"canvas\": null\n  }\n}");
}

TEST(LedLayoutJson, CanvasDefaultsAndPlacements) {
    struct Case {
        std::string text;
        std::optional<CanvasConfig> canvas;
    };
    CanvasConfig placed;
    placed.breite = 64;
    placed.hoehe = 32;
    placed.polsterung = 2;
    placed.platzierungen = {{"a", {-5, 3, 0}}, {"b", {4, 7, 0}}, {"c", {1, 2, 45}}};
    CanvasConfig later;
    later.platzierungen = {{"a", {2, 2, 90}}};
    // An absent or null canvas gives an empty optional, whereas {} and [] give a present canvas
    // with default settings. The array order is breite, hoehe, polsterung, platzierungen. The
    // placement [4, 7] leaves rotation at 0, and when key a occurs twice the later {2, 2, 90}
    // replaces {1, 1, 0}.
    const Case cases[] = {
        {R"({"canvas": null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"canvas": {}})", CanvasConfig{}},
        {R"({"canvas": []})", CanvasConfig{}},
        {R"({"canvas": [64, 32, 2, {"a": {"x": -5, "y": 3}, "b": [4, 7], "c": [1, 2, 45]}]})", placed},
        {R"({"canvas": {"platzierungen": {"a": {"x": 1, "y": 1}, "a": {"x": 2, "y": 2, "rotation": 90}}}})", later},
    };
    for (const Case& c : cases) {
        auto layout = read_led_layout(c.text);
        ASSERT_TRUE(layout) << c.text << ": " << layout.error();
        EXPECT_EQ(layout->canvas, c.canvas) << c.text;
    }
    // The cases above compare with CanvasConfig{} and would pass whatever its defaults were; these
    // two lines pin the numbers.
    EXPECT_EQ(CanvasConfig{}.breite, 100u);
    EXPECT_EQ(CanvasConfig{}.hoehe, 100u);
}

TEST(LedLayoutJson, ReadErrorsNameTheFaultAndItsPosition) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Columns count from 1 and mostly point at the last character consumed. In {"canvas":
    // {"breite": -1}} the value starts at 23, so the error is at 24. A missing field is reported
    // at the closing brace, and a duplicate at the end of the second key, under the current name
    // even if the text used the older one. Trailing characters are reported where they begin: in
    // {} {} that is column 4.
    const Case cases[] = {
        {R"({"fixture_positions": {}, "fixture_positionen": {}})", "duplicate field `fixture_positionen` at line 1 column 46"},
        {R"({"vorschau_sichtbar": true, "preview_visible": true})", "duplicate field `vorschau_sichtbar` at line 1 column 45"},
        {R"({"vorschau_sichtbar": null})", "invalid type: null, expected a boolean at line 1 column 26"},
        {R"({"canvas": {"breite": "10"}})", "invalid type: string \"10\", expected u32 at line 1 column 26"},
        {R"({"canvas": {"breite": -1}})", "invalid value: integer `-1`, expected u32 at line 1 column 24"},
        {R"({"canvas": {"platzierungen": null}})", "invalid type: null, expected a map at line 1 column 33"},
        {R"({"canvas": {"platzierungen": {"a": {"x": 1.5, "y": 0}}}})",
         "invalid type: floating point `1.5`, expected i32 at line 1 column 44"},
        {R"({"canvas": {"platzierungen": {"a": {"x": 10.0, "y": 0}}}})",
         "invalid type: floating point `10.0`, expected i32 at line 1 column 45"},
        {R"({"canvas": {"platzierungen": {"a": {"x": 2147483648, "y": 0}}}})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 51"},
        {R"({"canvas": {"platzierungen": {"a": {"x": 0}}}})", "missing field `y` at line 1 column 43"},
        {R"({"canvas": {"platzierungen": {"a": [4]}}})",
         "invalid length 1, expected struct CanvasPlatzierung with 3 elements at line 1 column 38"},
        {R"({"canvas": {"platzierungen": {"a": [0, 0, 65536]}}})",
         "invalid value: integer `65536`, expected u16 at line 1 column 47"},
        {R"({"fixture_positionen": {"f": [1]}})",
         "invalid length 1, expected struct FixturePosition with 2 elements at line 1 column 32"},
        {R"({"fixture_positionen": {"f": {"x": "1", "y": 2}}})", "invalid type: string \"1\", expected f64 at line 1 column 38"},
        {R"([{}, true, null, 1])", "trailing characters at line 1 column 18"},
        {R"("layout")", "invalid type: string \"layout\", expected struct LedLayout at line 1 column 8"},
        {R"({"canvas": 5})", "invalid type: integer `5`, expected struct CanvasConfig at line 1 column 12"},
        {R"({} {})", "trailing characters at line 1 column 4"},
    };
    for (const Case& c : cases) {
        auto layout = read_led_layout(c.text);
        ASSERT_FALSE(layout) << c.text;
        EXPECT_EQ(layout.error(), c.error) << c.text;
    }
}

TEST(LedLayoutJson, WrittenLayoutReadsBackEqual) {
    LedLayout layout;
    // 1e20 is beyond the range of a 64-bit integer, so it reads back only if it is handled as
    // floating point.
    layout.fixture_positionen = {{"f1", {0.5, -3.25}}, {"f2", {1e20, 0.0}}};
    layout.vorschau_sichtbar = false;
    CanvasConfig canvas;
    canvas.breite = 4294967295u;
    canvas.polsterung = 7;
    // The lowest int is written as a subtraction because 2147483648 does not fit an int, and a
    // wider type would be a narrowing error inside the braces.
    canvas.platzierungen = {{"f1", {-2147483647 - 1, 2147483647, 270}}};
    layout.canvas = canvas;
    std::string text = layout_pretty(layout);
    // The written text has an enclosing object, so the reader is moved past its brace and key
    // first; read_led_layout then starts at the layout value itself.
    json::Reader r(text);
    ASSERT_TRUE(r.begin_object("struct Wrapper"));
    std::string_view key;
    ASSERT_TRUE(*r.next_key(key));
    EXPECT_EQ(key, "led_layout");
    auto back = read_led_layout(r);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, layout);
}

// JSON has no notation for NaN. The search includes the key because the absent canvas also writes
// a null.
TEST(LedLayoutJson, NonFinitePositionIsWrittenAsNull) {
    LedLayout layout;
    layout.fixture_positionen = {{"f", {std::numeric_limits<double>::quiet_NaN(), 1.0}}};
    EXPECT_NE(layout_pretty(layout).find("\"x\": null,"), std::string::npos);
}

TEST(CanvasConfig, CompactWriterAndPlacementInsert) {
    EXPECT_EQ(write_canvas_config_compact(std::nullopt), "null");
    CanvasConfig canvas;
    canvas.platzierungen = {{"a", {1, -2, 90}}};
    EXPECT_EQ(write_canvas_config_compact(canvas),
              R"({"breite":100,"hoehe":100,"polsterung":0,"platzierungen":{"a":{"x":1,"y":-2,"rotation":90}}})");

    // The returned optional tells a new key from a replaced one: it is empty for the first insert
    // and holds the old {1, 1, 0} after the second.
    CanvasPlacementMap map;
    EXPECT_FALSE(insert_canvas_placement(map, "a", {1, 1, 0}).has_value());
    auto previous = insert_canvas_placement(map, "a", {5, 6, 180});
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(*previous, (CanvasPlatzierung{1, 1, 0}));
    EXPECT_EQ(map.at("a"), (CanvasPlatzierung{5, 6, 180}));
    EXPECT_EQ(map.size(), 1u);
}

TEST(CanvasConfig, ReadersAtThePosition) {
    // Two layers are checked here: the result reports that reading succeeded, and the optional
    // inside it is empty because the text was null.
    json::Reader none("null");
    auto canvas = read_canvas_config(none);
    ASSERT_TRUE(canvas) << canvas.error();
    EXPECT_FALSE(canvas->has_value());

    // Entry b shows that keys may come in any order and that an unknown member is skipped with its
    // nested contents, leaving rotation at 0.
    json::Reader placements(R"({"a": [1, 2], "b": {"y": 4, "x": 3, "extra": [1, {"z": null}]}})");
    auto map = read_canvas_placements(placements);
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(map->at("b"), (CanvasPlatzierung{3, 4, 0}));

    json::Reader positions(R"({"p": {"x": 1, "y": 2.5}})");
    auto pos = read_fixture_positions(positions);
    ASSERT_TRUE(pos) << pos.error();
    EXPECT_EQ(pos->at("p"), (FixturePosition{1.0, 2.5}));
}

}  // namespace
}  // namespace lumavant::model

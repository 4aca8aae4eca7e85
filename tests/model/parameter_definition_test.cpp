/*
 * Checks the JSON form of parameter definitions, above all the param_type member, whose config can
 * be interpreted only once its type is known. Small helpers wrap a param_type text in a complete
 * one-element list, parse it and hand back the type or the error. A shared table of valid configs
 * drives both the reading checks, with type before or after config, and the write-and-read-back
 * check. Error texts are compared without their position, and written output is compared
 * literally, so member order and spacing count.
 */
#include "model/parameter_definition.h"

#include <string>

#include <gtest/gtest.h>

using namespace lumavant;
using namespace lumavant::model;

namespace {

// Gives the error text without its position, so one expected string can serve texts of different
// layout. A successful result becomes "<no error>", which makes an unexpected success show up as
// an ordinary string mismatch.
template <class T>
std::string message(const util::Result<T>& r) {
    if (r) return "<no error>";
    const std::string& e = r.error();
    // The search runs from the end because only the last occurrence is the position; the same
    // words quoted earlier in a message stay in place.
    const auto at = e.rfind(" at line ");
    return at == std::string::npos ? e : e.substr(0, at);
}

// The text is inserted as it stands, so callers can pass malformed types too. Description and
// group are left out, which the reader accepts, so an error from this wrapper comes from the
// inserted part.
std::string definition_with(std::string_view param_type) {
    return std::string(R"([{"id": "p", "name": "P", "param_type": )") + std::string(param_type) +
           R"(, "automatable": true}])";
}

// The error is passed on with its position still attached; callers that compare it run it through
// message(). On success the list has exactly the one definition from the wrapper, so at(0) is
// valid.
util::Result<ParameterType> type_of(std::string_view param_type) {
    auto list = parse_parameter_definitions(definition_with(param_type));
    if (!list) return util::err(list.error());
    return list->at(0).param_type;
}

// Each config, written once after "type" and once before it.
struct TypeCase {
    const char* type;
    const char* config;
    ParameterType expected;
};

// Several rows show what reading does not check. The Float default 2 lies above its max of 1.5 and
// is kept, and the Enum default "zz" is not among the options a and b. Whole numbers are accepted
// for floating-point fields, an absent unit becomes an empty optional, stops and options may be
// objects or arrays, and the unknown member in the Curve config is skipped.
const TypeCase kTypeCases[] = {
    {"Integer", R"({"default": 3, "min": -1, "max": 10, "step": 1, "unit": "px"})",
     {IntegerConfig{3, -1, 10, 1, "px"}}},
    {"Float", R"({"default": 2, "min": 0, "max": 1.5, "step": 0.1})", {FloatConfig{2.0, 0.0, 1.5, 0.1, std::nullopt}}},
    {"Boolean", R"({"default": true})", {BooleanConfig{true}}},
    {"Color", R"({"default": [1, 0.5, 0, 1]})", {ColorConfig{{1.0, 0.5, 0.0, 1.0}}}},
    {"ColorPalette", R"({"default": [{"position": 0, "color": [1, 0, 0, 1]}, [1.0, [0, 0, 1, 1]]]})",
     {ColorPaletteConfig{{ColorStopDef{0.0, {1, 0, 0, 1}}, ColorStopDef{1.0, {0, 0, 1, 1}}}}}},
    {"Enum", R"({"default": "zz", "options": [{"value": "a", "label": "A"}, ["b", "B"]]})",
     {EnumConfig{"zz", {EnumOption{"a", "A"}, EnumOption{"b", "B"}}}}},
    {"Point2D", R"({"default": [0.25, 0.75]})", {Point2DConfig{{0.25, 0.75}}}},
    {"Curve", R"({"default": [[0, 0], [1, 1]], "ignored": {"deep": [1, 2]}})", {CurveConfig{{{0, 0}, {1, 1}}}}},
};

TEST(ParameterTypeJson, ConfigBeforeTypeReadsLikeTypeBeforeConfig) {
    for (const TypeCase& c : kTypeCases) {
        const std::string type_first = std::string(R"({"type": ")") + c.type + R"(", "config": )" + c.config + "}";
        // The unknown member sits between config and type, so the reader must hold on to the
        // config while it skips something else.
        const std::string config_first = std::string(R"({"config": )") + c.config + R"(, "extra": 1, "type": ")" +
                                         c.type + R"("})";
        // In the array form the position decides: the type comes first and the config second, with
        // no keys.
        const std::string as_array = std::string(R"([")") + c.type + R"(", )" + c.config + "]";
        for (const std::string& text : {type_first, config_first, as_array}) {
            auto t = type_of(text);
            ASSERT_TRUE(t) << text << ": " << t.error();
            EXPECT_EQ(*t, c.expected) << text;
        }
    }
}

TEST(ParameterTypeJson, WrittenFormReadsBack) {
    for (const TypeCase& c : kTypeCases) {
        // The description is set and the group is empty, so both states of an optional string go
        // through the round trip.
        const ParameterDefinitions list{ParameterDefinition{"p", "P", "help", std::nullopt, c.expected, false}};
        std::string text;
        json::Writer w(text, json::Style::Indented);
        write_parameter_definitions_pretty(w, list);
        auto back = parse_parameter_definitions(text);
        ASSERT_TRUE(back) << text << ": " << back.error();
        EXPECT_EQ(*back, list) << text;
    }
}

TEST(ParameterTypeJson, RejectsTheSameConfigInEitherOrder) {
    struct Case {
        const char* type;
        const char* config;
        const char* error;
    };
    // Numeric kinds differ: an Integer field refuses 2.0 although it is whole, and
    // 9223372036854775808 is one above the i64 maximum. A config that is null or a string is
    // refused by naming the variant it should have matched. Fixed-size arrays report the length
    // found, so [1, 0, 0] for a color gives 3 against the required 4.
    const Case cases[] = {
        {"Boolean", R"({})", "missing field `default`"},
        {"Integer", R"({"default": 2.0, "min": 0, "max": 1, "step": 1})",
         "invalid type: floating point `2.0`, expected i64"},
        {"Integer", R"({"default": 2, "min": 0, "max": 1})", "missing field `step`"},
        {"Integer", R"({"default": 9223372036854775808, "min": 0, "max": 1, "step": 1})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"Float", R"(null)", "invalid type: null, expected struct variant ParameterType::Float"},
        {"Float", R"("x")", "invalid type: string \"x\", expected struct variant ParameterType::Float"},
        {"Color", R"({"default": [1, 0, 0]})", "invalid length 3, expected an array of length 4"},
        {"Curve", R"({"default": [[0, 0], [1]]})", "invalid length 1, expected an array of length 2"},
        {"Point2D", R"({"default": [0]})", "invalid length 1, expected an array of length 2"},
        {"Enum", R"({"default": "a"})", "missing field `options`"},
        {"Enum", R"({"default": "a", "options": [{"label": "A"}]})", "missing field `value`"},
        {"ColorPalette", R"({"default": [{"color": [0, 0, 0, 1]}]})", "missing field `position`"},
    };
    // The position within the text need not agree between the two orders, so what has to match is
    // the message alone.
    for (const Case& c : cases) {
        const std::string type_first = std::string(R"({"type": ")") + c.type + R"(", "config": )" + c.config + "}";
        const std::string config_first = std::string(R"({"config": )") + c.config + R"(, "type": ")" + c.type + R"("})";
        EXPECT_EQ(message(type_of(type_first)), c.error) << type_first;
        EXPECT_EQ(message(type_of(config_first)), c.error) << config_first;
    }
    // Too many elements: the text reader stops at the extra one, the buffered config counts them.
    EXPECT_EQ(message(type_of(R"({"type": "Curve", "config": {"default": [[0, 0, 1]]}})")), "trailing characters");
    EXPECT_EQ(message(type_of(R"({"config": {"default": [[0, 0, 1]]}, "type": "Curve"})")),
              "invalid length 3, expected 2 elements in sequence");
}

TEST(ParameterTypeJson, TagErrors) {
    struct Case {
        const char* param_type;
        const char* error;
    };
    // Type names are case-sensitive, so "float" is unknown. With both members absent the missing
    // type is reported, not the missing config. A repeated key is an error even if both values are
    // equal, unlike a repeated key in a parameter map, where the later entry wins.
    const Case cases[] = {
        {R"({"type": "float", "config": {}})",
         "unknown variant `float`, expected one of `Integer`, `Float`, `Boolean`, `Color`, `ColorPalette`, `Enum`, "
         "`Point2D`, `Curve`"},
        {R"({"type": "Boolean"})", "missing field `config`"},
        {R"({"config": {"default": true}})", "missing field `type`"},
        {R"({})", "missing field `type`"},
        {R"({"type": "Boolean", "type": "Boolean", "config": {"default": true}})", "duplicate field `type`"},
        {R"({"config": {"default": true}, "config": {"default": true}, "type": "Boolean"})",
         "duplicate field `config`"},
        {R"({"type": 3, "config": {}})", "invalid type: integer `3`, expected variant identifier"},
        {R"(["Boolean"])", "invalid length 1, expected adjacently tagged enum ParameterType"},
        {R"(7)", "invalid type: integer `7`, expected adjacently tagged enum ParameterType"},
    };
    for (const Case& c : cases) EXPECT_EQ(message(type_of(c.param_type)), c.error) << c.param_type;
}

TEST(ParameterDefinitionJson, ReadsObjectAndArrayForms) {
    const ParameterDefinition expected{"speed", "Speed", std::nullopt, "Animation",
                                       ParameterType{FloatConfig{1.0, 0.0, 5.0, 0.1, "Hz"}}, true};
    // The object lists its members in a different order from the struct and includes an unknown
    // one. The array must follow the struct order: id, name, description, group, param_type,
    // automatable. It nests the type as ["Float", [1, 0, 5, 0.1, "Hz"]], and null stands for the
    // empty description.
    const char* texts[] = {
        R"([{"id": "speed", "name": "Speed", "group": "Animation", "description": null, "automatable": true,
             "param_type": {"type": "Float", "config": {"default": 1, "min": 0, "max": 5, "step": 0.1, "unit": "Hz"}},
             "unknown": [1, {"a": null}]}])",
        R"([["speed", "Speed", null, "Animation", ["Float", [1, 0, 5, 0.1, "Hz"]], true]])",
    };
    for (const char* text : texts) {
        auto list = parse_parameter_definitions(text);
        ASSERT_TRUE(list) << list.error();
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ(list->at(0), expected);
    }
    auto empty = parse_parameter_definitions(" [] ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ParameterDefinitionJson, ReadingErrors) {
    struct Case {
        const char* text;
        const char* error;
    };
    // With several members absent, the first in struct order is named: the entry lacking both name
    // and automatable reports name. A second id fails as a duplicate although name is missing as
    // well. Null is refused for name, while description and group accept it.
    const Case cases[] = {
        {R"({})", "invalid type: map, expected a sequence"},
        {R"([{}])", "missing field `id`"},
        {R"([{"id": "a", "param_type": {"type": "Boolean", "config": {"default": true}}}])", "missing field `name`"},
        {R"([{"id": "a", "name": "A", "automatable": true}])", "missing field `param_type`"},
        {R"([{"id": "a", "name": "A", "param_type": {"type": "Boolean", "config": {"default": true}}}])",
         "missing field `automatable`"},
        {R"([{"id": "a", "id": "b"}])", "duplicate field `id`"},
        {R"([{"id": "a", "name": null}])", "invalid type: null, expected a string"},
        {R"([] x)", "trailing characters"},
    };
    for (const Case& c : cases) EXPECT_EQ(message(parse_parameter_definitions(c.text)), c.error) << c.text;
}

TEST(ParameterDefinitionJson, WritesEveryMemberInOrder) {
    // The first definition leaves its optional strings empty and the second fills them, which
    // shows that empty ones are written as null and not left out.
    const ParameterDefinitions list{
        ParameterDefinition{"n", "N", std::nullopt, std::nullopt, ParameterType{IntegerConfig{2, 0, 9, 1, std::nullopt}},
                            false},
        ParameterDefinition{"e", "E", "d", "g", ParameterType{EnumConfig{"a", {EnumOption{"a", "A"}}}}, true},
    };
    std::string text;
    json::Writer w(text, json::Style::Indented);
    write_parameter_definitions_pretty(w, list);
    EXPECT_EQ(text, R"([
  {
    "id": "n",
    "name": "N",
    "description": null,
    "group": null,
    "param_type": {
      "type": "Integer",
      "config": {
        "default": 2,
        "min": 0,
        "max": 9,
        "step": 1,
        "unit": null
      }
    },
    "automatable": false
  },
  {
    "id": "e",
    "name": "E",
    "description": "d",
    "group": "g",
    "param_type": {
      "type": "Enum",
      "config": {
        "default": "a",
        "options": [
          {
            "value": "a",
            "label": "A"
          }
        ]
      }
    },
    "automatable": true
  }
])");
    // An empty list stays on one line even in the indented style.
    std::string empty;
    json::Writer we(empty, json::Style::Indented);
    write_parameter_definitions_pretty(we, {});
    EXPECT_EQ(empty, "[]");
}

// Whole floating-point values are written with a decimal part, so the default given as 2 comes out
// as 2.0. Writing directly keeps the struct order, type before config, while going through a JSON
// value sorts members by name. Config then precedes type, so reading such text back depends on the
// config-first order being supported.
TEST(ParameterDefinitionJson, FloatDefaultGivenAsIntegerIsWrittenAsFloat) {
    auto list = parse_parameter_definitions(
        definition_with(R"({"type": "Float", "config": {"default": 2, "min": 0, "max": 1, "step": 1}})"));
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(json::to_compact(list->at(0).param_type),
              R"({"type":"Float","config":{"default":2.0,"min":0.0,"max":1.0,"step":1.0,"unit":null}})");
    EXPECT_EQ(json::to_compact(parameter_definitions_to_json_value(*list)),
              R"([{"automatable":true,"description":null,"group":null,"id":"p","name":"P","param_type":)"
              R"({"config":{"default":2.0,"max":1.0,"min":0.0,"step":1.0,"unit":null},"type":"Float"}}])");
}

}  // namespace

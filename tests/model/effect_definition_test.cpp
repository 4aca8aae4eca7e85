/*
 * Checks how an effect definition is read from JSON, written back, turned into a JSON value and
 * created by the factory functions. Most reading tests start from one valid text, change a single
 * member through the two text helpers, and look at the parsed record or at the error with its
 * position cut off. The writing tests compare exact text, because member order, indentation and
 * explicit nulls are part of what they fix. The factory tests check the fixed texts directly and
 * the generated ids and times by pattern.
 */
#include "model/effect_definition.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

using namespace lumavant;
using namespace lumavant::model;

namespace {

template <class T>
std::string message(const util::Result<T>& r) {
    if (r) return "<no error>";
    const std::string& e = r.error();
    // The search runs from the back, so only the appended position is cut and the same words
    // earlier in the message would stay.
    const auto at = e.rfind(" at line ");
    return at == std::string::npos ? e : e.substr(0, at);
}

// The tests below replace pieces of these texts by exact match, spaces included. Changing the
// spacing or the order here makes those replacements miss.
const char* const kMetadata =
    R"({"name": "Welle", "author": {"name": "Me"}, "description": "d", "version": "1.0.0", "tags": ["a"],
        "created_at": "2025-01-01T00:00:00Z", "updated_at": "2025-01-02T00:00:00Z"})";
const char* const kCapabilities =
    R"({"category": "Animated", "animated": true, "audio_reactive": false, "composite": false,
        "dimensions": ["Strip1D"]})";
const char* const kComputation = R"({"model": "BuiltIn", "effect_id": "welle"})";

// A definition text with one member replaced (or, with an empty value, left out).
std::string definition(std::string_view member = "", std::string_view value = "") {
    struct Member {
        std::string_view key;
        std::string_view text;
    };
    // The order here is the order in the text. Some tests rely on it, such as the one that removes
    // the capabilities together with the comma in front of them.
    const Member members[] = {{"hfx_version", R"("1.0.0")"}, {"id", R"("welle")"},          {"metadata", kMetadata},
                              {"parameter", "[]"},           {"computation", kComputation}, {"capabilities", kCapabilities}};
    std::string out = "{";
    for (const Member& m : members) {
        // With the default arguments no key matches, so the text keeps its six members. A named
        // member with an empty value becomes empty and is skipped below.
        std::string_view text = m.key == member ? value : m.text;
        if (text.empty()) continue;
        // A size above 1 means a member already follows the opening brace, so no comma is left
        // dangling when the first member is skipped.
        if (out.size() > 1) out += ", ";
        out += '"';
        out += m.key;
        out += "\": ";
        out += text;
    }
    return out + "}";
}

// Replaces the first occurrence of `from` in `text`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    // A miss has to fail the test, or a case would quietly check the unchanged text. The non-fatal
    // form is used because the fatal gtest checks cannot stand in a function that returns a value.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(ComputationModelJson, ModelMayStandAnywhere) {
    struct Case {
        const char* computation;
        ComputationModel expected;
    };
    // The tag decides which members matter, yet it may come last, so members read before it must
    // be kept until it is known. Members that the chosen model does not use are ignored, even
    // nested ones. In the array form the tag is the first element.
    const Case cases[] = {
        {R"({"model": "BuiltIn", "effect_id": "welle"})", ComputationModel::built_in("welle")},
        {R"({"effect_id": "welle", "model": "BuiltIn"})", ComputationModel::built_in("welle")},
        {R"({"source_code": "x", "effect_id": "welle", "other": [1, {"a": 2}], "model": "BuiltIn"})",
         ComputationModel::built_in("welle")},
        {R"({"source_code": "function render() end", "model": "Lua"})",
         ComputationModel::lua("function render() end")},
        {R"(["BuiltIn", "welle"])", ComputationModel::built_in("welle")},
        {R"(["Lua", "src"])", ComputationModel::lua("src")},
    };
    for (const Case& c : cases) {
        auto d = parse_effect_definition_json(definition("computation", c.computation));
        // Stops before the dereference below, which needs a successful result.
        ASSERT_TRUE(d) << c.computation << ": " << d.error();
        EXPECT_EQ(d->computation, c.expected) << c.computation;
    }
}

TEST(ComputationModelJson, Errors) {
    struct Case {
        const char* computation;
        const char* error;
    };
    // Variant names are case-sensitive, and a repeated member is an error even when its first copy
    // came before the tag. For arrays the reported length leaves out the tag: ["Lua"] counts as 0
    // and ["BuiltIn", "a", "b"] as 2.
    const Case cases[] = {
        {R"({"effect_id": "welle"})", "missing field `model`"},
        {R"({"model": "lua", "source_code": "x"})", "unknown variant `lua`, expected `BuiltIn` or `Lua`"},
        {R"({"model": "builtin", "effect_id": "x"})", "unknown variant `builtin`, expected `BuiltIn` or `Lua`"},
        {R"({"model": "Lua", "effect_id": "x"})", "missing field `source_code`"},
        {R"({"model": "Lua", "source_code": 5})", "invalid type: integer `5`, expected a string"},
        {R"({"effect_id": "a", "model": "BuiltIn", "effect_id": "b"})", "duplicate field `effect_id`"},
        {R"({"model": "BuiltIn", "model": "BuiltIn", "effect_id": "b"})", "duplicate field `model`"},
        {R"({"model": 1, "effect_id": "b"})", "invalid type: integer `1`, expected variant identifier"},
        {R"([])", "missing field `model`"},
        {R"(["Lua"])", "invalid length 0, expected struct variant ComputationModel::Lua with 1 element"},
        {R"(["BuiltIn"])", "invalid length 0, expected struct variant ComputationModel::BuiltIn with 1 element"},
        {R"(["BuiltIn", "a", "b"])", "invalid length 2, expected 1 element in sequence"},
        {R"("BuiltIn")", "invalid type: string \"BuiltIn\", expected internally tagged enum ComputationModel"},
        {R"(null)", "invalid type: null, expected internally tagged enum ComputationModel"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message(parse_effect_definition_json(definition("computation", c.computation))), c.error)
            << c.computation;
    }
}

TEST(EffectDefinitionJson, OptionalMembersAndDefaults) {
    auto d = parse_effect_definition_json(definition());
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->metadata.author, (AuthorInfo{"Me", std::nullopt, std::nullopt}));
    EXPECT_FALSE(d->metadata.detailed_description);
    EXPECT_FALSE(d->metadata.license);
    EXPECT_FALSE(d->metadata.preview_image);
    EXPECT_FALSE(d->metadata.preview_animation);
    EXPECT_FALSE(d->capabilities.min_leds);
    EXPECT_TRUE(d->parameter.empty());

    const std::string text = write_effect_definition_pretty(*d);
    // Absent optional members are written as null and an empty parameter list as [], so a reader
    // of the output finds the keys in place either way.
    for (const char* written : {R"("detailed_description": null)", R"("license": null)", R"("preview_image": null)",
                                R"("preview_animation": null)", R"("min_leds": null)", R"("store_id": null)",
                                R"("url": null)", R"("parameter": [])"}) {
        EXPECT_NE(text.find(written), std::string::npos) << written;
    }
}

TEST(EffectDefinitionJson, AcceptedVariations) {
    struct Case {
        std::string text;
        const char* what;
    };
    // Two entries are used again by index after the loop: 3 is the category object and 4 is the
    // zero min_leds. New cases belong at the end, or those indexes must move too.
    const Case cases[] = {
        {definition("hfx_version", R"("2.0")"), "any version text"},
        {replaced(definition(), R"("dimensions": ["Strip1D"])", R"("dimensions": [])"), "no dimensions"},
        {replaced(definition(), R"("dimensions": ["Strip1D"])", R"("dimensions": [{"Matrix2D": null}, "Strip1D"])"),
         "a dimension as one-key object"},
        {replaced(definition(), R"("category": "Animated")", R"("category": {"Tool": null})"), "category object"},
        {replaced(definition(), R"("composite": false)", R"("composite": false, "min_leds": 0)"), "min_leds 0"},
        {replaced(definition(), R"({"name": "Me"})", R"(["Me", null, null])"), "author as array"},
        {replaced(definition(), R"("id": "welle")", R"("id": "welle", "unknown": {"x": [1, 2, {"y": null}]})"),
         "unknown member"},
        {definition() + " \n\t\r ", "white space after the definition"},
    };
    for (const Case& c : cases) {
        auto d = parse_effect_definition_json(c.text);
        EXPECT_TRUE(d) << c.what << ": " << (d ? "" : d.error());
    }
    auto tool = parse_effect_definition_json(cases[3].text);
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->capabilities.category, EffectCategory::Tool);
    // Zero must arrive as a present value, not as the empty optional that stands for an absent
    // member.
    auto zero = parse_effect_definition_json(cases[4].text);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->capabilities.min_leds, std::optional<std::uint64_t>(0));
}

TEST(EffectDefinitionJson, ReadingErrors) {
    struct Case {
        std::string text;
        const char* error;
    };
    // Where two members are missing, one fixed name is expected: `name` ahead of `version`, and
    // `metadata` ahead of `capabilities`. Null is refused for a required string or list, although
    // optional members take it. The array form must be complete: ["Me"] fails here while ["Me",
    // null, null] is accepted above.
    const Case cases[] = {
        {replaced(definition(), R"("category": "Animated", )", ""), "missing field `category`"},
        {replaced(definition(), R"("composite": false)", R"("composite": false, "min_leds": -1)"),
         "invalid value: integer `-1`, expected u64"},
        {replaced(definition(), R"("composite": false)", R"("composite": false, "min_leds": 2.5)"),
         "invalid type: floating point `2.5`, expected u64"},
        {replaced(definition(), R"("category": "Animated")", R"("category": "static")"),
         "unknown variant `static`, expected one of `Static`, `Animated`, `Reactive`, `Composite`, `Tool`"},
        {replaced(definition(), R"(["Strip1D"])", "null"), "invalid type: null, expected a sequence"},
        {replaced(definition(), R"(["Strip1D"])", R"(["matrix2d"])"),
         "unknown variant `matrix2d`, expected `Strip1D` or `Matrix2D`"},
        {replaced(replaced(definition(), R"("name": "Welle", )", ""), R"("version": "1.0.0", )", ""),
         "missing field `name`"},
        {definition("metadata", ""), "missing field `metadata`"},
        {replaced(definition("metadata", ""), std::string(", \"capabilities\": ") + kCapabilities, ""),
         "missing field `metadata`"},
        {definition("parameter", "null"), "invalid type: null, expected a sequence"},
        {definition("id", "null"), "invalid type: null, expected a string"},
        {replaced(definition(), R"({"name": "Me"})", R"(["Me"])"),
         "invalid length 1, expected struct AuthorInfo with 3 elements"},
        {R"(["1.0.0", "x"])", "invalid length 2, expected struct EffectDefinition with 6 elements"},
        {R"("x")", "invalid type: string \"x\", expected struct EffectDefinition"},
        {definition() + " x", "trailing characters"},
        {replaced(definition(), R"("hfx_version")", R"("id": "a", "hfx_version")"), "duplicate field `id`"},
    };
    for (const Case& c : cases) EXPECT_EQ(message(parse_effect_definition_json(c.text)), c.error) << c.text;
}

TEST(EffectDefinitionJson, NestingBudget) {
    auto nested = [](int depth) {
        // The definition's own object is one level; the unknown member adds `depth - 1` arrays.
        return replaced(definition(), R"("id": "welle")",
                        R"("id": "welle", "deep": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']'));
    };
    // The limit is reached exactly here: one object and 126 arrays make 127 levels and pass, and
    // one more array fails. Unknown members count towards the limit although their content is
    // dropped.
    EXPECT_TRUE(parse_effect_definition_json(nested(127)));
    EXPECT_EQ(message(parse_effect_definition_json(nested(128))), "recursion limit exceeded");
}

TEST(EffectDefinitionJson, PackageRoundTripWritesModelFirst) {
    EffectDefinition d = make_builtin_effect_definition("welle");
    // A parameter and a min_leds value make the round trip cover a filled list and a present
    // optional, which the plain built-in definition lacks.
    d.parameter = {ParameterDefinition{"speed", "Speed", std::nullopt, std::nullopt,
                                       ParameterType{FloatConfig{1.0, 0.0, 5.0, 0.1, "Hz"}}, true}};
    d.capabilities.min_leds = 4;
    const std::string text = write_effect_definition_pretty(d);
    const auto computation = text.find("\"computation\": {\n");
    ASSERT_NE(computation, std::string::npos) << text;
    // The comparison starts at the position found for the key, so it fixes the place of the tag
    // within the object as well as the indentation.
    const std::string model_first = "\"computation\": {\n    \"model\": \"BuiltIn\",\n    \"effect_id\": \"welle\"\n";
    EXPECT_EQ(text.compare(computation, model_first.size(), model_first), 0) << text;
    // Calling back() on an empty string is undefined, hence the fatal check first. The next check
    // also shows that no newline follows the closing brace.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '}');
    auto back = parse_effect_definition_json(text);
    ASSERT_TRUE(back) << back.error();
    // The whole records are compared, so a member lost in writing or reading shows up here without
    // a check of its own.
    EXPECT_EQ(*back, d);

    EffectDefinition lua = make_lua_effect_definition(std::nullopt, "function render() end", d.parameter);
    auto lua_back = parse_effect_definition_json(write_effect_definition_pretty(lua));
    ASSERT_TRUE(lua_back);
    EXPECT_EQ(*lua_back, lua);
}

TEST(EffectDefinitionJson, BuiltInPackageText) {
    // The full text is fixed character by character: two spaces per level, empty lists on one
    // line, nulls written out. Without a language argument the description is German, and the two
    // times are constants, so the output is the same on every run.
    EXPECT_EQ(write_effect_definition_pretty(make_builtin_effect_definition("volltonfarbe")), R"({
  "hfx_version": "1.0.0",
  "id": "volltonfarbe",
  "metadata": {
    "name": "volltonfarbe",
    "author": {
      "name": "Lumavant",
      "store_id": null,
      "url": null
    },
    "description": "Eingebauter Effekt: volltonfarbe",
    "detailed_description": null,
    "version": "1.0.0",
    "tags": [],
    "license": "MIT",
    "preview_image": null,
    "preview_animation": null,
    "created_at": "2025-01-01T00:00:00Z",
    "updated_at": "2025-01-01T00:00:00Z"
  },
  "parameter": [],
  "computation": {
    "model": "BuiltIn",
    "effect_id": "volltonfarbe"
  },
  "capabilities": {
    "category": "Animated",
    "animated": true,
    "audio_reactive": false,
    "composite": false,
    "min_leds": null,
    "dimensions": [
      "Strip1D"
    ]
  }
})");
}

TEST(EffectDefinitionJson, KeysNotInTheRecordAreDropped) {
    auto d = parse_effect_definition_json(replaced(definition(), R"("id": "welle")", R"("id": "welle", "junk": 1)"));
    ASSERT_TRUE(d);
    // Unknown members are accepted in reading but not stored, so reading and writing a definition
    // loses them.
    EXPECT_EQ(write_effect_definition_pretty(*d).find("junk"), std::string::npos);
}

TEST(EffectDefinitionJson, ValueFormSortsMembers) {
    const EffectDefinition d = make_builtin_effect_definition("welle");
    const json::Value v = effect_definition_to_json_value(d);
    // Here the keys come out in alphabetical order, so `effect_id` stands before `model`. The
    // direct writer above puts `model` first; the two forms hold the same data but are not the
    // same text.
    EXPECT_EQ(json::to_compact(v["capabilities"]),
              R"({"animated":true,"audio_reactive":false,"category":"Animated","composite":false,)"
              R"("dimensions":["Strip1D"],"min_leds":null})");
    EXPECT_EQ(json::to_compact(v["computation"]), R"({"effect_id":"welle","model":"BuiltIn"})");
    EffectDefinition with_min = d;
    with_min.capabilities.min_leds = 8;
    EXPECT_EQ(effect_definition_to_json_value(with_min)["capabilities"]["min_leds"].get_u64(),
              std::optional<std::uint64_t>(8));
    EXPECT_EQ(json::to_compact(effect_definition_to_json_value(
                  make_lua_effect_definition("n", "src", {}))["computation"]),
              R"({"model":"Lua","source_code":"src"})");
}

TEST(EffectDefinitionFactories, BuiltInAndScriptDefinitions) {
    const EffectDefinition english = make_builtin_effect_definition("regenbogen", BuiltInDescriptionLanguage::English);
    EXPECT_EQ(english.metadata.description, "Built-in effect: regenbogen");
    EXPECT_EQ(english.computation, ComputationModel::built_in("regenbogen"));

    // This is the form of a random (version 4) UUID: the third group starts with 4 and the fourth
    // with 8, 9, a or b.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // The time must carry the offset +00:00, not Z, and its fraction is either absent or has 3, 6
    // or 9 digits.
    const std::regex now(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");

    struct Case {
        EffectDefinition d;
        const char* name;
        const char* author;
        const char* description;
        std::vector<std::string> tags;
    };
    // Without a name the two Lua factories fall back to different default names. The definitions
    // are made once here, so the checks after the loop compare the same ids and times that the
    // loop looked at.
    const Case cases[] = {
        {make_lua_effect_definition(std::nullopt, "src", {}), "Custom Lua Script", "User", "Custom Lua Script Effect",
         {"lua"}},
        {make_lua_effect_definition("Mine", "src", {}), "Mine", "User", "Custom Lua Script Effect", {"lua"}},
        {make_hfx_script_definition("Paket", "Beschreibung", "src", {}), "Paket", "User", "Beschreibung", {"skript"}},
        {make_mcp_lua_effect_definition(std::nullopt, "src", {}), "MCP Lua Script", "MCP", "Lua script effect via MCP",
         {"lua", "mcp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(std::regex_match(c.d.id, uuid)) << c.d.id;
        EXPECT_EQ(c.d.hfx_version, "1.0.0");
        EXPECT_EQ(c.d.metadata.name, c.name);
        EXPECT_EQ(c.d.metadata.author, (AuthorInfo{c.author, std::nullopt, std::nullopt}));
        EXPECT_EQ(c.d.metadata.description, c.description);
        EXPECT_EQ(c.d.metadata.version, "1.0.0");
        EXPECT_EQ(c.d.metadata.tags, c.tags);
        EXPECT_FALSE(c.d.metadata.license);
        EXPECT_TRUE(std::regex_match(c.d.metadata.created_at, now)) << c.d.metadata.created_at;
        EXPECT_TRUE(std::regex_match(c.d.metadata.updated_at, now)) << c.d.metadata.updated_at;
        EXPECT_EQ(c.d.computation, ComputationModel::lua("src"));
        // The script factories share their capabilities with the built-in definition, so a change
        // to one side alone fails here.
        EXPECT_EQ(c.d.capabilities, english.capabilities);
    }
    // Equal times show that one reading of the clock fills both members. Two readings could differ
    // in the fraction and make this check fail now and then.
    EXPECT_EQ(cases[2].d.metadata.created_at, cases[2].d.metadata.updated_at);
    // Each call must generate its own id, even though both were given the same script text.
    EXPECT_NE(cases[0].d.id, cases[1].d.id);
}

}  // namespace

/*
 * Checks the tool catalogue: the input schema made for each request type, and the table that ties
 * a tool's name to its description and schema. Schemas are compared as JSON text with a data file,
 * and a few with literal strings that pin member order and wording. Comparing pointers shows that
 * a schema is one shared object, which is also how tools without parameters are recognised. The
 * counts are written out, so adding a request type or tool means changing them here too.
 */
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/writer.h"
#include "mcp/request_types.h"
#include "mcp/tool_table.h"
#include "tool_harness.h"

namespace lumavant::mcp {
namespace {

using testing::parse;

// A file that cannot be opened is not reported here: the text stays empty and goes to parse() as
// it is.
json::Value read_fixture(const char* name) {
    std::ifstream file(std::string(LUMAVANT_TEST_DATA_DIR) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return parse(text.str());
}

// Sorting makes the position checks independent of the table's own iteration order.
std::vector<std::string> sorted_names(const ToolTable& table) {
    std::vector<std::string> names;
    for (const auto& [name, route] : table) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(InputSchemas, EveryRequestTypeMatchesItsDeclaration) {
    const json::Value expected = read_fixture("input_schemas.json");
    std::vector<std::pair<std::string, std::shared_ptr<const json::Value>>> schemas;
// #R turns the type's name into the key its schema has in the data file, so a type added to the
// list is compared without another line here.
#define LUMAVANT_TEST_SCHEMA(R) schemas.emplace_back(#R, input_schema_for<R>());
    LUMAVANT_MCP_REQUEST_TYPES(LUMAVANT_TEST_SCHEMA)
#undef LUMAVANT_TEST_SCHEMA
    ASSERT_EQ(schemas.size(), 27u);
    // The loop walks the generated schemas, so an entry in the file without a matching type would
    // go unnoticed but for this count.
    EXPECT_EQ(expected.size(), 27u);
    for (const auto& [type, schema] : schemas) {
        SCOPED_TRACE(type);
        EXPECT_EQ(json::to_pretty(*schema), json::to_pretty(expected[type]));
        // Looks at the top level of the schema alone; properties do carry descriptions.
        for (const char* absent : {"title", "description", "$defs", "additionalProperties"})
            EXPECT_FALSE(schema->contains(absent)) << absent;
    }
}

TEST(InputSchemas, MembersAreWrittenInByteOrderAndRequiredInDeclarationOrder) {
    // The two orders differ here: properties run ip, name, port, while required keeps name, ip,
    // port.
    EXPECT_EQ(json::to_compact(*input_schema_for<AddDeviceRequest>()),
              R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{)"
              R"("ip":{"description":"IP address of the target device (e.g. '192.168.178.164').","type":"string"},)"
              R"("name":{"description":"Display name for the device.","type":"string"},)"
              R"("port":{"description":"UDP port (default 6454 for Art-Net).","format":"uint16","maximum":65535,)"
              R"("minimum":0,"type":"integer"}},"required":["name","ip","port"],"type":"object"})");
    const json::Value& fixture = *input_schema_for<AddFixtureRequest>();
    // Seven of the eleven properties are required; the four matrix_ ones are optional and missing
    // from this list.
    EXPECT_EQ(json::to_compact(fixture["required"]),
              R"(["device_id","universe","name","led_type","start_address","led_count","pixel_offset"])");
    std::vector<std::string> properties;
    // Walking the members exposes their stored order, which lookup by key would hide.
    for (const json::Member& member : fixture["properties"].as_object()) properties.push_back(member.key);
    EXPECT_EQ(properties, (std::vector<std::string>{"device_id", "led_count", "led_type", "matrix_breite",
                                                    "matrix_serpentin", "matrix_start", "matrix_vertikal", "name",
                                                    "pixel_offset", "start_address", "universe"}));
    // An optional field has a null default and accepts null as a type. Line breaks in its
    // description are kept, and uint64 states a minimum but no maximum, unlike uint16 above.
    EXPECT_EQ(json::to_compact((*input_schema_for<UpdateSequenceMetaRequest>())["properties"]["loop_crossfade_ms"]),
              R"({"default":null,"description":"Seamless-loop crossfade duration in milliseconds (0 = off). When )"
              R"(looping,\nthe end of the timeline overlaps its first `loop_crossfade_ms` and fades\ninto the start. )"
              R"(Only effective while `0 < value < duration_ms`. Omit to\nkeep current.","format":"uint64",)"
              R"("minimum":0,"type":["integer","null"]})");
}

TEST(InputSchemas, AllOptionalTypesHaveNoRequiredListAndSchemasAreShared) {
    // With nothing required the member is left out altogether, not written as an empty list.
    EXPECT_FALSE(input_schema_for<UpdateSequenceMetaRequest>()->contains("required"));
    EXPECT_FALSE(input_schema_for<StopEffectRequest>()->contains("required"));
    EXPECT_EQ(json::to_compact((*input_schema_for<StartEffectRequest>())["required"]), R"(["effect_id"])");
    // Both temporary pointers live until the comparison ends, so equal addresses mean one shared
    // object and not reused memory.
    EXPECT_EQ(input_schema_for<AddFixtureRequest>().get(), input_schema_for<AddFixtureRequest>().get());
    // Unlike the generated schemas, this one has no $schema member.
    EXPECT_EQ(json::to_compact(*empty_input_schema()), R"({"properties":{},"type":"object"})");
}

TEST(ToolCatalogue, HoldsTheThirtySixToolsWithTheirDescriptionsAndSchemas) {
    const ToolTable table = tool_router();
    const std::vector<std::string> names = sorted_names(table);
    ASSERT_EQ(names.size(), 36u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"add_device", "add_fixture", "add_keyframe"}));
    EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
              (std::vector<std::string>{"update_track", "validate_lua_script"}));
    EXPECT_LT(std::find(names.begin(), names.end(), "get_script_guide"),
              std::find(names.begin(), names.end(), "get_sequence"));

    const std::vector<std::string> without_parameters = {
        "apply_device_config", "get_playback_state", "get_script_guide", "get_sequence", "list_devices",
        "list_effects",        "pause_sequence",     "play_sequence",    "stop_sequence"};
    for (const auto& [name, route] : table) {
        SCOPED_TRACE(name);
        EXPECT_EQ(route.tool.name, name);
        EXPECT_GE(name.size(), 9u);
        EXPECT_LE(name.size(), 28u);
        EXPECT_EQ(route.tool.description.find('\n'), std::string::npos);
        // Stops the test here on a null schema, which the next line would dereference.
        ASSERT_TRUE(route.tool.input_schema);
        EXPECT_EQ((*route.tool.input_schema)["type"], json::Value("object"));
        const bool bare = std::find(without_parameters.begin(), without_parameters.end(), name) !=
                          without_parameters.end();
        // Comparing two booleans checks both directions: a listed tool with a schema of its own
        // fails, and so does an unlisted one that uses the empty schema.
        EXPECT_EQ(route.tool.input_schema.get() == empty_input_schema().get(), bare);
    }
    EXPECT_EQ(table.at("list_effects").tool.description.size(), 200u);
    // The wording carries rules a caller works by, such as LED indexes from 0 to led_count - 1,
    // and is compared whole, so any rewording has to be made here as well.
    EXPECT_EQ(table.at("run_lua_script").tool.description,
              "Run a custom Lua script as an LED effect. The script must define a global render() function that "
              "sets LEDs with set_led_rgb(i, r, g, b) or set_led_hsv(i, h, s, v) for i from 0 to led_count - 1, "
              "using the globals time, delta, frame and led_count; call get_script_guide first. Returns a slot_id "
              "for control.");
    EXPECT_EQ(table.at("set_parameter").tool.description,
              "Set a parameter on a running effect. Use get_effect_parameters to see what parameters are available. "
              "Values use tagged JSON format: {\"Float\": 2.5}, {\"Integer\": 4}, {\"Boolean\": true}, {\"Color\": "
              "{\"r\": 1.0, \"g\": 0.0, \"b\": 0.0, \"a\": 1.0}}, {\"Enum\": \"Sinus\"}");
}

TEST(ToolCatalogue, FindsToolsByTheirExactName) {
    // The result gives the tool itself, not the route that holds it in the table.
    auto found = find_tool_route("list_effects");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "list_effects");
    EXPECT_EQ(found->input_schema.get(), empty_input_schema().get());
    // Neither case nor a trailing space is forgiven, and an empty or unknown name finds nothing.
    for (const char* name : {"List_effects", "LIST_EFFECTS", "list_effects ", "", "ping"})
        EXPECT_FALSE(find_tool_route(name)) << name;
    // The lookup hands out the same schema object as the request type's own getter, not an equal
    // copy.
    EXPECT_EQ(find_tool_route("add_fixture")->input_schema.get(), input_schema_for<AddFixtureRequest>().get());
}

}  // namespace
}  // namespace lumavant::mcp

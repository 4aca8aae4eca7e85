/*
 * Checks how the JSON arguments of a tool call become typed request structs, and which text
 * explains a refusal. Most tests call read_request directly on parsed JSON; the last goes through
 * the tool table to see the same errors as a client gets them. Error texts are compared exactly,
 * so rewording one breaks these tests.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/request_types.h"
#include "mcp/tool_args.h"
#include "tool_harness.h"

namespace lumavant::mcp {
namespace {

using testing::parse;

// Holds the required members except universe, so a case without it tests the missing field and
// each other case supplies its own.
constexpr const char* kFixtureBase =
    R"("device_id":"d","name":"F","led_type":"RGB","start_address":1,"led_count":10,"pixel_offset":0)";

// The case's members are appended after the base. Where a case repeats a name such as led_count,
// the object holds it twice and the later value is the one that counts.
util::Result<AddFixtureRequest> fixture_with(const std::string& members) {
    std::string text = "{";
    text.append(kFixtureBase);
    if (!members.empty()) text.append(",").append(members);
    text.append("}");
    json::Value args = parse(text);
    return read_request<AddFixtureRequest>(&args);
}

TEST(ToolArguments, NumbersMayBeWrittenAsTexts) {
    struct Case {
        std::string members;
        std::uint16_t universe;
    };
    // A leading plus and leading zeros are allowed, and "007" is read as decimal 7. 65535 is the
    // largest value a 16-bit universe can hold.
    for (const Case& c : std::vector<Case>{{R"("universe":3)", 3},
                                           {R"("universe":"3")", 3},
                                           {R"("universe":"+3")", 3},
                                           {R"("universe":"007")", 7},
                                           {R"("universe":"65535")", 65535}}) {
        SCOPED_TRACE(c.members);
        auto read = fixture_with(c.members);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->universe, c.universe);
    }
    auto counted = fixture_with(R"("universe":0,"led_count":"10")");
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->led_count, 10u);
}

TEST(ToolArguments, RefusedNumbersNameTheirReason) {
    // The answer for a JSON value of the wrong kind or range. A text instead gets the specific
    // reason why it could not be read, so 70000 and "70000" are refused with different messages.
    const std::string not_either = "data did not match any variant of untagged enum StringOrNum";
    struct Case {
        std::string members;
        std::string error;
    };
    // 10.0 and 1e1 are refused although they are whole, because they are not written as integers.
    // 18446744073709551616 is 2^64, one more than 64 bits can hold. matrix_breite shows that not
    // every number may be a text: it takes "4" for a wrong type.
    const std::vector<Case> cases = {
        {R"("universe":" 3")", "invalid digit found in string"},
        {R"("universe":"+")", "invalid digit found in string"},
        {R"("universe":"-3")", "invalid digit found in string"},
        {R"("universe":"3.0")", "invalid digit found in string"},
        {R"("universe":"")", "cannot parse integer from empty string"},
        {R"("universe":70000)", not_either},
        {R"("universe":"70000")", "number too large to fit in target type"},
        {R"("universe":null)", not_either},
        {R"("universe":true)", not_either},
        {R"("universe":[3])", not_either},
        {R"("universe":0,"led_count":10.0)", not_either},
        {R"("universe":0,"led_count":1e1)", not_either},
        {R"("universe":0,"led_count":-1)", not_either},
        {R"("universe":0,"led_count":18446744073709551616)", not_either},
        {R"("universe":0,"led_count":"18446744073709551616")", "number too large to fit in target type"},
        {R"("universe":0,"matrix_breite":"4")", "invalid type: string \"4\", expected usize"},
        {R"("name":"F")", "missing field `universe`"},
        {R"("universe":0,"name":5)", "invalid type: integer `5`, expected a string"},
        {R"("universe":0,"matrix_serpentin":"yes")", "invalid type: string \"yes\", expected a boolean"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        auto read = fixture_with(c.members);
        // Has to stop the case here, since error() is meaningful only when the read failed.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}

TEST(ToolArguments, FloatsTakeAnyNumberOrADecimalText) {
    struct Case {
        const char* value;
        std::optional<double> opacity;
        const char* error;
    };
    // Texts may carry a sign, an exponent or a bare point, so "+1.5e1" gives 15.0 and "3." gives
    // 3.0. Words such as nan and inf are refused, as are a decimal comma, a leading space and
    // 1e400, which is beyond the range of a double.
    const std::vector<Case> cases = {
        {"1", 1.0, nullptr},          {"-2", -2.0, nullptr},        {"0.25", 0.25, nullptr},
        {"\"0.5\"", 0.5, nullptr},    {"\"+1.5e1\"", 15.0, nullptr}, {"\"-.5\"", -0.5, nullptr},
        {"\"3.\"", 3.0, nullptr},     {"\"\"", std::nullopt, "cannot parse float from empty string"},
        {"\"nan\"", std::nullopt, "invalid float literal"},
        {"\"inf\"", std::nullopt, "invalid float literal"},
        {"\"1e400\"", std::nullopt, "invalid float literal"},
        {"\"1,5\"", std::nullopt, "invalid float literal"},
        {"\" 1\"", std::nullopt, "invalid float literal"},
        {"false", std::nullopt, "data did not match any variant of untagged enum StringOrNum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The value is spliced in as raw JSON, so quotes inside it decide between a number and a
        // text.
        json::Value args = parse(std::string(R"({"segment_id":"s","opacity":)") + c.value + "}");
        auto read = read_request<UpdateSegmentRequest>(&args);
        if (c.error) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.error);
        } else {
            ASSERT_TRUE(read) << read.error();
            // Exact comparison works because each expected value has an exact binary form.
            EXPECT_EQ(read->opacity, c.opacity);
        }
    }
}

TEST(ToolArguments, AbsentNullAndUnknownMembers) {
    // Unknown members are skipped, whatever they contain, and null for an optional member counts
    // as absent.
    json::Value args = parse(R"({"zzz":1,"device_id":"d","universe":1,"name":"F","led_type":"RGB",)"
                             R"("start_address":1,"led_count":1,"pixel_offset":0,"matrix_breite":null,"aaa":{"x":[1]}})");
    auto read = read_request<AddFixtureRequest>(&args);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->matrix_breite, std::nullopt);
    EXPECT_EQ(read->matrix_serpentin, std::nullopt);

    // A null pointer is how a call without arguments arrives. It is reported as a missing field,
    // not as a separate error.
    auto none = read_request<AddFixtureRequest>(nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "missing field `device_id`");

    // The member is called slot, not slot_id, so it is ignored as unknown and the request reads as
    // if no slot was named.
    json::Value other = parse(R"({"slot":"x"})");
    auto stop = read_request<StopEffectRequest>(&other);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->slot_id, std::nullopt);

    json::Value port = parse(R"({"name":"N","ip":"10.0.0.1","port":"6454"})");
    auto device = read_request<AddDeviceRequest>(&port);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->port, 6454);
    json::Value no_port = parse(R"({"name":"N","ip":"10.0.0.1"})");
    EXPECT_EQ(read_request<AddDeviceRequest>(&no_port).error(), "missing field `port`");

    // The first failing member in byte order wins over a later one and over missing fields.
    json::Value two = parse(R"({"universe":"x","led_count":"y"})");
    EXPECT_EQ(read_request<AddFixtureRequest>(&two).error(), "invalid digit found in string");

    // Each list element is checked, so one wrong entry refuses the whole request.
    json::Value targets = parse(R"({"effect_id":"feuer","target_fixture_ids":["a",1]})");
    EXPECT_EQ(read_request<StartEffectRequest>(&targets).error(), "invalid type: integer `1`, expected a string");
}

TEST(ToolArguments, RoutesAnswerUnreadableArgumentsWithInvalidParams) {
    testing::ToolHarness h;
    // Other required members are missing too, but the unreadable universe is reported. The route
    // puts its own prefix before the reader's reason.
    ToolError error = h.error("add_fixture", R"({"device_id":"d","universe":"70000"})");
    EXPECT_EQ(error.code, -32602);
    EXPECT_EQ(error.message, "failed to deserialize parameters: number too large to fit in target type");
    EXPECT_EQ(h.error("set_sequence_position", "{}").message,
              "failed to deserialize parameters: missing field `position_ms`");
    // The default harness keeps sent commands queued, so an empty list shows that both calls were
    // refused before anything reached the engine.
    EXPECT_TRUE(h.sent().empty());
    // Tools without parameters ignore whatever comes.
    EXPECT_FALSE(h.text("list_effects", R"({"anything":[1,2,3]})").empty());
}

}  // namespace
}  // namespace lumavant::mcp

/*
 * Follows the effect tools from their JSON arguments to the three things they produce: a reply
 * text, a command in the render loop's channel and an event for the interface. The harness usually
 * keeps the channel's receiving end, so a test can take out the queued command and compare its
 * slot id with the one in the reply and the event. Failures are checked for leaving no command or
 * event behind. The last tests cover Lua scripts: their parameter header, compile errors and a
 * script that doesn't end.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/slot_number.h"
#include "mcp/script_definition.h"
#include "tool_harness.h"

namespace lumavant::mcp {
namespace {

using testing::parse;
using testing::RenderLoopKind;
using testing::ToolHarness;

// Takes the digits after the last hyphen, so it serves both `mcp-5` and `mcp-lua-5`. A slot id
// without a number there makes `stoull` throw.
std::uint64_t number_of(std::string_view slot) { return std::stoull(std::string(slot.substr(slot.rfind('-') + 1))); }

TEST(EffectTools, ListEffectsWritesTheCatalogueInItsMemberOrder) {
    ToolHarness h;
    std::string text = h.text("list_effects");
    EXPECT_EQ(text.rfind("[\n  {\n    \"id\": \"", 0), 0u) << text.substr(0, 80);
    json::Value list = parse(text);
    EXPECT_EQ(list.size(), 22u);
    // The order is looked up in the raw text, because looking members up by name in the parsed
    // value wouldn't show how they were written.
    const std::size_t id = text.find("\"id\""), name = text.find("\"name\""), beschreibung = text.find("\"beschreibung\"");
    EXPECT_LT(id, name);
    EXPECT_LT(name, beschreibung);
}

TEST(EffectTools, GetEffectParametersAnswersTheEffectsOwnList) {
    ToolHarness h;
    json::Value list = parse(h.text("get_effect_parameters", R"({"effect_id":"volltonfarbe"})"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0]["param_type"].is_object());
    ToolError unknown = h.error("get_effect_parameters", R"({"effect_id":"nichts"})");
    EXPECT_EQ(unknown.code, -32603);
    EXPECT_EQ(unknown.message, "Unbekannter Built-in-Effekt: 'nichts'");
}

TEST(EffectTools, StartEffectQueuesTheSlotAndReportsIt) {
    ToolHarness h;
    std::string text = h.text("start_effect", R"({"effect_id":"volltonfarbe"})");
    // `sent()` takes the commands out of the channel, so a later call returns only what was queued
    // since; the second start below is at position 0 again.
    std::vector<engine::RenderCommand> sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    auto& start = std::get<engine::cmd::StartEffect>(sent[0]);
    EXPECT_EQ(text, "Effect 'volltonfarbe' started in slot '" + start.slot_id + "'");
    EXPECT_EQ(start.slot_id.rfind("mcp-", 0), 0u);
    EXPECT_EQ(start.effect_id, "volltonfarbe");
    EXPECT_EQ(start.target_fixture_ids, std::nullopt);
    EXPECT_TRUE(start.parameters.empty());
    ASSERT_TRUE(start.instance);
    EXPECT_EQ(start.instance->definition().metadata.description, "Built-in effect: volltonfarbe");
    auto events = h.events->named("effekt-gestartet");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, R"({"slot_id":")" + start.slot_id +
                                  R"(","effect_id":"volltonfarbe","target_fixture_ids":null})");

    h.text("start_effect", R"({"effect_id":"feuer","target_fixture_ids":[]})");
    auto later = h.sent();
    auto& next = std::get<engine::cmd::StartEffect>(later.at(0));
    // An empty list of targets stays an empty list and isn't turned into the nullopt that stands
    // for a missing one, so the loop can tell the two apart.
    EXPECT_EQ(next.target_fixture_ids, std::vector<std::string>{});
    EXPECT_GT(number_of(next.slot_id), number_of(start.slot_id));
}

TEST(EffectTools, FailedStartsUseNoSlotNumber) {
    ToolHarness h;
    EXPECT_EQ(h.error("start_effect", R"({"effect_id":"nichts"})").message, "Unbekannter Built-in-Effekt: 'nichts'");
    ToolHarness without(RenderLoopKind::None);
    ToolError missing = without.error("start_effect", R"({"effect_id":"feuer"})");
    EXPECT_EQ(missing.code, -32603);
    EXPECT_EQ(missing.message, "Render loop not started");
    // Asking for a number uses one up, so the next successful start must get exactly `before + 1`.
    // The counter isn't part of a harness, which is why the test compares numbers relative to each
    // other.
    const std::uint64_t before = engine::next_slot_number();
    h.text("start_effect", R"({"effect_id":"feuer"})");
    auto sent = h.sent();
    EXPECT_EQ(number_of(std::get<engine::cmd::StartEffect>(sent.at(0)).slot_id), before + 1);
    EXPECT_TRUE(without.events->events().empty());
}

// Neither tool looks up the slot: `mcp-99` and `s` were never started, yet both calls succeed and
// queue their command. Without a slot id the stop applies to all effects, and the event still
// carries the member `slot_id`, as null.
TEST(EffectTools, StopAndSetParameterSendWithoutChecking) {
    ToolHarness h;
    EXPECT_EQ(h.text("stop_effect"), "Stopped all effects");
    EXPECT_EQ(h.text("stop_effect", R"({"slot_id":"mcp-99"})"), "Stopped effect in slot 'mcp-99'");
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<engine::cmd::StopEffect>(sent[0]).slot_id, std::nullopt);
    EXPECT_EQ(std::get<engine::cmd::StopEffect>(sent[1]).slot_id, "mcp-99");
    auto stopped = h.events->named("effekt-gestoppt");
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_TRUE(stopped[0].payload["slot_id"].is_null());
    EXPECT_TRUE(stopped[0].payload.contains("slot_id"));

    // `value_json` is a string that itself holds JSON, so its inner quotes are escaped once more.
    EXPECT_EQ(h.text("set_parameter", R"({"slot_id":"s","parameter_id":"speed","value_json":"{\"Float\": 2.5}"})"),
              "Set parameter 'speed' on slot 's'");
    auto set_sent = h.sent();
    auto& set = std::get<engine::cmd::SetParameter>(set_sent.at(0));
    EXPECT_EQ(set.value, model::ParameterValue::floating(2.5));
    EXPECT_EQ(h.events->named("parameter-geaendert").at(0).text,
              R"({"slot_id":"s","parameter_id":"speed","value":{"Float":2.5}})");

    ToolError bad_json = h.error("set_parameter", R"({"slot_id":"s","parameter_id":"p","value_json":"{"})");
    EXPECT_EQ(bad_json.code, -32602);
    EXPECT_EQ(bad_json.message.rfind("Invalid JSON: ", 0), 0u) << bad_json.message;
    // `2.5` is valid JSON but has no tag such as `Float` to name its type, so it is refused as an
    // argument, just as broken JSON is.
    ToolError bare = h.error("set_parameter", R"({"slot_id":"s","parameter_id":"p","value_json":"2.5"})");
    EXPECT_EQ(bare.code, -32602);
    EXPECT_TRUE(h.sent().empty());
}

TEST(EffectTools, SetParameterEventCarriesTheValueInItsTaggedForm) {
    struct Case {
        const char* value_json;
        const char* value;
    };
    // The event shows the value after parsing, not the text that was passed in: 2 becomes 2.0,
    // spaces vanish, and a colour gets its members in a fixed order with `w` filled in as 0.0 and
    // `ct` as 0.5.
    const Case cases[] = {
        {R"({"Float": 2})", R"({"Float":2.0})"},
        {R"( { "Integer" : 4 } )", R"({"Integer":4})"},
        {R"({"Boolean": true})", R"({"Boolean":true})"},
        {R"({"Color": {"g": 0, "r": 1, "b": 0, "a": 1}})", R"({"Color":{"r":1.0,"g":0.0,"b":0.0,"a":1.0,"w":0.0,"ct":0.5}})"},
        {R"({"Enum": "Sinus"})", R"({"Enum":"Sinus"})"},
    };
    for (const Case& c : cases) {
        ToolHarness h;
        // The writer does the escaping here, so the table can hold `value_json` as plain text.
        json::Value arguments =
            json::Value::object({{"slot_id", "s"}, {"parameter_id", "p"}, {"value_json", c.value_json}});
        EXPECT_EQ(h.text("set_parameter", json::to_compact(arguments)), "Set parameter 'p' on slot 's'");
        auto changed = h.events->named("parameter-geaendert");
        ASSERT_EQ(changed.size(), 1u) << c.value_json;
        EXPECT_EQ(changed[0].text, std::string(R"({"slot_id":"s","parameter_id":"p","value":)") + c.value + "}")
            << c.value_json;
    }
}

TEST(EffectTools, FullChannelRefusesTheSendAndEmitsNothing) {
    // The channel has room for one command, and `play_sequence` takes it. The next send must fail
    // at once instead of waiting for room, and the event depends on a successful send.
    ToolHarness h(RenderLoopKind::Channel, 1);
    h.text("play_sequence");
    ToolError full = h.error("stop_effect");
    EXPECT_EQ(full.code, -32603);
    EXPECT_EQ(full.message, "Send failed: no available capacity");
    EXPECT_TRUE(h.events->named("effekt-gestoppt").empty());
    // Closing the receiving end changes the reason from `no available capacity` to `channel
    // closed`, although the channel was still full.
    h.receiver.close();
    EXPECT_EQ(h.error("start_effect", R"({"effect_id":"feuer"})").message, "Send failed: channel closed");
    EXPECT_TRUE(h.events->events().empty());
}

TEST(EffectTools, RunLuaScriptStartsTheScriptWithItsHeaderParameters) {
    ToolHarness h;
    const std::string source =
        R"(-- @params: [{"id":"farbe","name":"Farbe","param_type":{"type":"Color","config":{"default":[1,0,0,1]}},"automatable":true},{"id":"n","name":"N","param_type":{"type":"Integer","config":{"default":4,"min":0,"max":9,"step":1,"unit":null}},"automatable":false}])"
        "\r\nfunction render() end";
    json::Value args = json::Value::object({{"source_code", source}, {"name", "Rot"}});
    std::string text = h.text("run_lua_script", json::to_compact(args));
    auto sent = h.sent();
    auto& start = std::get<engine::cmd::StartEffect>(sent.at(0));
    EXPECT_EQ(text, "Lua script 'Rot' started in slot '" + start.slot_id + "'");
    EXPECT_EQ(start.slot_id.rfind("mcp-lua-", 0), 0u);
    EXPECT_EQ(start.effect_id, "lua");
    // The header gives four numbers, [1,0,0,1], for red, green, blue and alpha; the remaining two
    // channels take their defaults of 0 and 0.5. The header line ends in a carriage return and
    // line feed, which must not spoil the array.
    EXPECT_EQ(start.parameters.at("farbe"), model::ParameterValue::color(model::LinRgba{1, 0, 0, 1, 0, 0.5f}));
    EXPECT_EQ(start.parameters.at("n"), model::ParameterValue::integer(4));
    const model::EffectDefinition& definition = start.instance->definition();
    EXPECT_EQ(definition.metadata.name, "Rot");
    EXPECT_EQ(definition.metadata.author.name, "MCP");
    EXPECT_EQ(definition.metadata.tags, (std::vector<std::string>{"lua", "mcp"}));
    EXPECT_EQ(definition.parameter.size(), 2u);
    auto events = h.events->named("effekt-gestartet");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["source_code"], json::Value(source));
    EXPECT_EQ(events[0].payload["effect_id"], json::Value("lua"));

    json::Value broken = json::Value::object({{"source_code", "function render( end"}});
    ToolError failed = h.error("run_lua_script", json::to_compact(broken));
    EXPECT_EQ(failed.code, -32603);
    EXPECT_EQ(failed.message.rfind("Lua-Kompilierungsfehler: ", 0), 0u) << failed.message;
    // Validation reports a broken script as an ordinary answer, not as a tool error, while
    // `run_lua_script` fails with -32603 for the same source.
    EXPECT_EQ(h.text("validate_lua_script", json::to_compact(broken)).rfind("Validation error: ", 0), 0u);
    EXPECT_EQ(h.text("validate_lua_script", R"({"source_code":"function render() end"})"), "Script is valid");
}

TEST(EffectTools, AScriptStuckAtTopLevelDoesNotHoldTheStateLock) {
    ToolHarness h;
    std::optional<ToolOutcome> outcome;
    std::thread runner([&] { outcome = h.call("run_lua_script", R"({"source_code":"while true do end"})"); });
    // The pause gives the other thread time to get into the endless loop, so that the lock is
    // tried while the script is running. If the tool held the lock, this wait would last until the
    // script's time limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto begin = std::chrono::steady_clock::now();
    { auto locked = h.context.state->lock(); }
    const auto waited = std::chrono::steady_clock::now() - begin;
    // Joining comes before the checks: an ASSERT that returned earlier would destroy a joinable
    // thread and end the program. It also makes `outcome` ready to read without a race.
    runner.join();
    EXPECT_LT(waited, std::chrono::milliseconds(100));
    ASSERT_TRUE(outcome);
    auto* error = std::get_if<ToolError>(&*outcome);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, -32603);
    EXPECT_NE(error->message.find("time limit"), std::string::npos) << error->message;
    EXPECT_TRUE(h.sent().empty());
}

TEST(ScriptHeader, OnlyAWholeArrayInTheFirstLineDeclaresParameters) {
    const std::string array =
        R"([{"id":"speed","name":"S","param_type":{"type":"Float","config":{"default":1.5,"min":0,"max":5,"step":0.1}},"automatable":true}])";
    struct Case {
        std::string source;
        std::size_t count;
    };
    // The header may follow code on the first line, and that line may end with spaces, a carriage
    // return or the end of the text. An array that runs on into a second line, one that begins
    // there, text after the array, or an object in its place give no parameters, and no error
    // either.
    const std::vector<Case> cases = {
        {"-- @params: " + array + "\nfunction render() end", 1},
        {"x = 1 -- @params:" + array + "  \r\nfunction render() end", 1},
        {"-- @params: " + array, 1},
        {"-- @params: [{\"id\":\"speed\",\n-- \"name\":\"S\"}]\nfunction render() end", 0},
        {"-- nothing here\n-- @params: " + array, 0},
        {"-- @params: " + array + " trailing", 0},
        {"-- @params: {}", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(script_parameter_header(c.source).size(), c.count);
    }
    auto values = initial_parameter_values(script_parameter_header("-- @params: " + array));
    EXPECT_EQ(values.at("speed"), model::ParameterValue::floating(1.5));
}

}  // namespace
}  // namespace lumavant::mcp

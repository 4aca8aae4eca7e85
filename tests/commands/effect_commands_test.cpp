/*
 * Checks the effect commands from their JSON arguments to everything that leaves them: the reply,
 * the render command queued on the channel and the event recorded in the sink. Every test but the
 * last builds a CommandHarness, calls commands on it and reads the channel itself, since no render
 * loop is running. Where a command waits for the loop's answer, the call moves to another thread
 * and the test thread answers or drops the request. Slot ids end in a number from one shared
 * counter, so tests compare distances between numbers instead of fixed values.
 */
#include "commands/effect_commands.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands/effect_commands_support.h"
#include "effects/catalogue.h"
#include "util/fs.h"

namespace lumavant::commands {
namespace {

using testing::CommandHarness;
using testing::error_of;
using testing::parse;
using testing::slot_number;

// Defines an empty render function, which is all that start_lua_effect needs to accept a script in
// these tests.
constexpr const char* kScript = "function render() end";

TEST(EffectCommands, ListEffectsAnswersTheCatalogueInOrder) {
    CommandHarness h;
    // Passes null instead of an object: a command without arguments has to accept that too.
    Reply reply = h.call("list_effects", json::Value());
    ASSERT_TRUE(reply.ok);
    std::vector<effects::EffectInfo> catalogue = effects::builtin_effect_catalogue();
    // The fixed count guards the catalogue itself, because the loop below only compares the reply
    // with that same catalogue. Adding an effect means changing this number.
    ASSERT_EQ(reply.value.size(), 22u);
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        EXPECT_EQ(reply.value[i], json::Value::object({{"id", catalogue[i].id},
                                                       {"name", catalogue[i].name},
                                                       {"beschreibung", catalogue[i].beschreibung}}));
    }
    // Listing is a pure query, so the render channel stays untouched.
    EXPECT_TRUE(h.sent().empty());
}

TEST(EffectCommands, GetEffectParametersOfABuiltInEffect) {
    CommandHarness h;
    Reply reply = h.call("get_effect_parameters", R"({"effectId":"volltonfarbe"})");
    // The streamed text is evaluated only when the check fails, so error_of does not run on a good
    // reply.
    ASSERT_TRUE(reply.ok) << error_of(reply);
    ASSERT_EQ(reply.value.size(), 1u);
    const json::Value& first = reply.value[0];
    // Only the presence of the keys is checked; their values belong to the effect and may change
    // with it.
    for (const char* key : {"id", "name", "description", "group", "param_type", "automatable"})
        EXPECT_TRUE(first.contains(key)) << key;
    EXPECT_TRUE(first["param_type"].contains("type"));
    EXPECT_TRUE(first["param_type"].contains("config"));

    EXPECT_EQ(error_of(h.call("get_effect_parameters", R"({"effectId":"nope"})")), "Unbekannter Built-in-Effekt: 'nope'");
    EXPECT_TRUE(h.sent().empty());
}

TEST(EffectCommands, StartEffectSendsTheSlotAndReportsIt) {
    struct Case {
        const char* name;
        const char* args;
        std::optional<std::vector<std::string>> targets;
        json::Value event_targets;
    };
    // A missing list and a null list both mean "no list" and reach the render command as nullopt
    // and the event as null. An empty list is something else and must stay an empty list in both
    // places.
    const std::vector<Case> cases = {
        {"no target list", R"({"effectId":"volltonfarbe"})", std::nullopt, json::Value()},
        {"null target list", R"({"effectId":"volltonfarbe","targetFixtureIds":null})", std::nullopt, json::Value()},
        {"empty target list", R"({"effectId":"volltonfarbe","targetFixtureIds":[]})", std::vector<std::string>{},
         json::Value::array()},
        {"two fixtures", R"({"effectId":"volltonfarbe","targetFixtureIds":["a","b"]})",
         std::vector<std::string>{"a", "b"}, json::Value::array({"a", "b"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each row, so that only_sent and the event count see this row alone.
        CommandHarness h;
        Reply reply = h.call("start_effect", c.args);
        ASSERT_TRUE(reply.ok) << error_of(reply);
        const std::string& slot = reply.value.as_string();
        EXPECT_EQ(slot.rfind("slot-", 0), 0u) << slot;

        // The id in the reply must be the one the render command carries, because later commands
        // address the effect by it.
        auto start = h.only_sent<engine::cmd::StartEffect>();
        EXPECT_EQ(start.slot_id, slot);
        EXPECT_EQ(start.effect_id, "volltonfarbe");
        EXPECT_EQ(start.target_fixture_ids, c.targets);
        EXPECT_TRUE(start.parameters.empty());
        ASSERT_TRUE(start.instance);
        // The definition's name is the effect id, not the display name from the catalogue; the
        // last test shows where it comes from.
        EXPECT_EQ(start.instance->definition().metadata.name, "volltonfarbe");

        auto events = h.events->named("effekt-gestartet");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].payload, json::Value::object({{"effect_id", "volltonfarbe"},
                                                          {"slot_id", slot},
                                                          {"target_fixture_ids", c.event_targets}}));
        // Pins the key that comes first in the written text.
        EXPECT_EQ(json::to_compact(events[0].payload).rfind(R"({"effect_id":)", 0), 0u);
    }
}

TEST(EffectCommands, OneCounterNumbersEverySlotWhateverItsPrefix) {
    CommandHarness h;
    testing::ScratchDir dir;
    std::filesystem::path package = dir.path() / "p.hfx";
    // The package on disk is made from the command layer's own definition, so start_hfx_effect has
    // a valid file to read without a fixture in the source tree.
    ASSERT_TRUE(util::write_file_atomic(
        package, model::write_effect_definition_pretty(ipc_builtin_effect_definition("regenbogen"))));

    std::string lua1 = h.call("start_lua_effect", json::Value::object({{"sourceCode", kScript}})).value.as_string();
    std::string slot = h.call("start_effect", R"({"effectId":"volltonfarbe"})").value.as_string();
    ASSERT_TRUE(h.call("start_hfx_effect", json::Value::object({{"path", package.string()}})).ok);
    std::string lua2 = h.call("start_lua_effect", json::Value::object({{"sourceCode", kScript}})).value.as_string();

    EXPECT_EQ(lua1.rfind("lua-", 0), 0u);
    EXPECT_EQ(slot.rfind("slot-", 0), 0u);
    // Only distances are compared, so it does not matter where the counter starts. If the first
    // start gives lua-5, the others are slot-6, hfx-7 and lua-8.
    EXPECT_EQ(slot_number(slot), slot_number(lua1) + 1);
    EXPECT_EQ(slot_number(lua2), slot_number(lua1) + 3);
    std::vector<engine::RenderCommand> sent = h.sent();
    ASSERT_EQ(sent.size(), 4u);
    // The third start is the package; its id is taken from the render command, and its number lies
    // between those of its neighbours.
    EXPECT_EQ(std::get<engine::cmd::StartEffect>(sent[2]).slot_id, "hfx-" + std::to_string(slot_number(lua1) + 2));
}

TEST(EffectCommands, AFailedStartBeforeTheSendTakesNoNumberAFailedSendDoes) {
    // With room for a single command, the first start already fills the channel and the next valid
    // one must fail at the send.
    CommandHarness h({.render_loop = true, .capacity = 1});
    std::uint64_t first = slot_number(h.call("start_effect", R"({"effectId":"volltonfarbe"})").value.as_string());
    // An unknown effect and a badly typed argument both fail before a number is drawn.
    EXPECT_EQ(error_of(h.call("start_effect", R"({"effectId":"gibt-es-nicht"})")),
              "Unbekannter Built-in-Effekt: 'gibt-es-nicht'");
    EXPECT_EQ(error_of(h.call("start_effect", R"({"effectId":"volltonfarbe","targetFixtureIds":7})")),
              "invalid args `targetFixtureIds` for command `start_effect`: invalid type: integer `7`, expected a "
              "sequence");

    // The channel holds the first start: the next one fails and uses its number up.
    EXPECT_EQ(error_of(h.call("start_effect", R"({"effectId":"volltonfarbe"})")),
              "Senden des Effekts fehlgeschlagen: no available capacity");
    // Reading the channel empties it, which makes room for the last start.
    EXPECT_EQ(h.sent().size(), 1u);
    std::uint64_t next = slot_number(h.call("start_effect", R"({"effectId":"volltonfarbe"})").value.as_string());
    // If the first start got 5, the failed send used up 6 and this one gets 7. The two refusals
    // before the send left no gap.
    EXPECT_EQ(next, first + 2);
    // One event for each successful start; the failed send reported none.
    EXPECT_EQ(h.events->named("effekt-gestartet").size(), 2u);
}

TEST(EffectCommands, SetParameterSendsTheParsedValueAndReportsTheJsonAsGiven) {
    CommandHarness h;
    // valueJson is JSON text inside a JSON string and is parsed a second time by the command. Its
    // single key names the type, so {"Float": 2.5} becomes a floating value. No slot-9 was ever
    // started here: the command passes the id on without checking that it exists.
    Reply reply = h.call("set_parameter", R"({"slotId":"slot-9","id":"speed","valueJson":"{\"Float\": 2.5}"})");
    ASSERT_TRUE(reply.ok) << error_of(reply);
    EXPECT_TRUE(reply.value.is_null());
    auto set = h.only_sent<engine::cmd::SetParameter>();
    EXPECT_EQ(set.slot_id, "slot-9");
    EXPECT_EQ(set.parameter_id, "speed");
    EXPECT_EQ(set.value, model::ParameterValue::floating(2.5));
    auto events = h.events->named("parameter-geaendert");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(json::to_compact(events[0].payload), R"({"parameter_id":"speed","slot_id":"slot-9","value":{"Float":2.5}})");
}

TEST(EffectCommands, SetParameterRefusesBadValuesAndSendsNothing) {
    struct Case {
        const char* value_json;
        std::string error_prefix;
    };
    // A bare number lacks the type key, and a Float holding text has the wrong content. The last
    // two rows are not JSON at all, and there only the prefix is fixed because the reader's
    // message follows it.
    const std::vector<Case> cases = {
        {"2.5", "Parameterwert muss ein JSON-Objekt sein"},
        {"{\"Float\": \"fast\"}", "Float-Wert muss eine Zahl sein"},
        {"{\"Float\": ", "Ungueltiges JSON-Format: "},
        {"nicht json", "Ungueltiges JSON-Format: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value_json);
        CommandHarness h;
        std::string error = error_of(
            h.call("set_parameter", json::Value::object({{"slotId", "s"}, {"id", "p"}, {"valueJson", c.value_json}})));
        EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << error;
        // A refused value must leave neither a render command nor an event behind, or listeners
        // would show a value that was not set.
        EXPECT_TRUE(h.sent().empty());
        EXPECT_TRUE(h.events->events().empty());
    }
}

TEST(EffectCommands, StopEffectStopsOneSlotOrAll) {
    CommandHarness h;
    ASSERT_TRUE(h.call("stop_effect", R"({"slotId":"slot-4"})").ok);
    // only_sent drains the channel, so each of the three checks sees just the command from the
    // call before it.
    EXPECT_EQ(h.only_sent<engine::cmd::StopEffect>().slot_id, std::optional<std::string>("slot-4"));
    ASSERT_TRUE(h.call("stop_effect", R"({})").ok);
    // A missing slotId and a null one both become nullopt, the form that addresses all slots.
    EXPECT_EQ(h.only_sent<engine::cmd::StopEffect>().slot_id, std::nullopt);
    ASSERT_TRUE(h.call("stop_effect", R"({"slotId":null})").ok);
    EXPECT_EQ(h.only_sent<engine::cmd::StopEffect>().slot_id, std::nullopt);

    auto events = h.events->named("effekt-gestoppt");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(json::to_compact(events[0].payload), R"({"slot_id":"slot-4"})");
    // The event keeps the key and writes null for "all slots", so a listener can tell this from
    // one named slot.
    EXPECT_EQ(json::to_compact(events[1].payload), R"({"slot_id":null})");
}

TEST(EffectCommands, UpdateTargetFixturesSendsWithoutAnEvent) {
    CommandHarness h;
    ASSERT_TRUE(h.call("update_target_fixtures", R"({"slotId":"slot-1","targetFixtureIds":["f"]})").ok);
    auto update = h.only_sent<engine::cmd::UpdateTargetFixtures>();
    EXPECT_EQ(update.slot_id, "slot-1");
    // As with start_effect, a given list arrives as a list and a missing one as nullopt.
    EXPECT_EQ(update.target_fixture_ids, std::optional<std::vector<std::string>>({"f"}));
    ASSERT_TRUE(h.call("update_target_fixtures", R"({"slotId":"slot-1"})").ok);
    EXPECT_EQ(h.only_sent<engine::cmd::UpdateTargetFixtures>().target_fixture_ids, std::nullopt);
    EXPECT_TRUE(h.events->events().empty());
}

TEST(EffectCommands, EachFamilyKeepsItsTextWithoutARenderLoop) {
    CommandHarness h({.render_loop = false});
    // All arguments here are valid, so the error can only come from the empty render_tx. A bad
    // argument would be answered with its own text instead.
    const std::vector<std::pair<std::string, json::Value>> effect_family = {
        {"start_effect", parse(R"({"effectId":"volltonfarbe"})")},
        {"set_parameter", parse(R"({"slotId":"s","id":"p","valueJson":"{\"Float\":1}"})")},
        {"update_target_fixtures", parse(R"({"slotId":"s"})")},
        {"stop_effect", parse(R"({})")},
        {"start_lua_effect", json::Value::object({{"sourceCode", kScript}})},
    };
    for (const auto& [command, args] : effect_family)
        EXPECT_EQ(error_of(h.call(command, args)), "Render-Schleife ist nicht gestartet") << command;
    // This text lacks the "ist" of the effect family's message. The difference is intended to
    // stay, so the two must not be merged into one constant.
    EXPECT_EQ(error_of(h.call("get_active_effects")), "Render-Schleife nicht gestartet");
    EXPECT_TRUE(h.events->events().empty());
}

TEST(EffectCommands, AClosedChannelIsTheSendsCause) {
    CommandHarness h;
    // The sender is still in the state, so the commands get past the "not started" check and fail
    // at the send itself.
    h.receiver.close();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"start_effect", "Senden des Effekts fehlgeschlagen: channel closed"},
        {"set_parameter", "Senden der Parameter-Aktualisierung fehlgeschlagen: channel closed"},
        {"update_target_fixtures", "Senden der UpdateTargetFixtures-Nachricht fehlgeschlagen: channel closed"},
        {"stop_effect", "Senden der Stopp-Nachricht fehlgeschlagen: channel closed"},
        {"start_lua_effect", "Senden des Lua-Effekts fehlgeschlagen: channel closed"},
        {"get_active_effects", "Render-Nachricht fehlgeschlagen: channel closed"},
    };
    // One object with the keys of all these commands: each reads its own keys and is not disturbed
    // by the others.
    json::Value args = json::Value::object({{"effectId", "volltonfarbe"},
                                            {"slotId", "s"},
                                            {"id", "p"},
                                            {"valueJson", R"({"Float":1})"},
                                            {"sourceCode", kScript}});
    // Each text is the command's own prefix followed by the channel's cause.
    for (const auto& [command, text] : cases) EXPECT_EQ(error_of(h.call(command, args)), text) << command;
    EXPECT_TRUE(h.events->events().empty());
}

// A render loop that takes nothing (a full channel) or never answers: the task gives up after its
// limit instead of holding its thread for good.
TEST(EffectCommands, RenderLoopWaitsOfTasksAreLimited) {
    {
        CommandHarness h;
        // With no free place the request never gets into the channel, so the error names the
        // sending step.
        h.fill_channel();
        EXPECT_EQ(error_of(h.call("get_active_effects")),
                  std::string("Render-Nachricht fehlgeschlagen: ") + engine::kRenderLoopBusy);
        // The same limit reached by a command that adds no prefix: its error is the bare busy
        // text.
        EXPECT_EQ(error_of(h.call("set_master_brightness", parse(R"({"value":0.5})"))), engine::kRenderLoopBusy);
    }
    {
        // Here the request does fit into the channel but nobody takes it out, so the wait for the
        // answer runs into the limit. The harness keeps the queued request alive, and with it the
        // reply sender; otherwise the cause would be a closed channel.
        CommandHarness h;
        EXPECT_EQ(error_of(h.call("get_active_effects")),
                  std::string("Render-Antwort fehlgeschlagen: ") + engine::kRenderLoopBusy);
    }
}

// A script's top level runs without the state's lock: other commands go on meanwhile.
TEST(EffectCommands, AScriptsTopLevelDoesNotHoldTheStatesLock) {
    CommandHarness h;
    // The endless loop sits at the top level, so only the script's time limit ends the call.
    const char* looping = "parallel = true local n = 0 while true do n = n + 1 end";
    auto started = std::async(std::launch::async, [&] {
        return h.call("start_lua_effect", json::Value::object({{"sourceCode", looping}}));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the top level runs for its whole limit
    // The lock is tried on a third thread so that a held lock shows as a missed deadline instead
    // of blocking the test thread.
    auto locked = std::async(std::launch::async, [&] { (void)h.state->lock(); });
    EXPECT_EQ(locked.wait_for(std::chrono::milliseconds(300)), std::future_status::ready)
        << "the lock was held while the script ran";
    // get() waits for the command to finish, so the channel is read only after the script's call
    // has ended.
    const std::string error = error_of(started.get());
    EXPECT_NE(error.find("script exceeded its time limit"), std::string::npos) << error;
    EXPECT_TRUE(h.sent().empty());
}

// The render loop's side of get_active_effects, played by the test thread.
TEST(EffectCommands, GetActiveEffectsAsksTheRenderLoopAndWritesItsAnswer) {
    CommandHarness h;
    // The call blocks until its request is answered, so it needs a thread of its own while this
    // one plays the render loop.
    auto asked = std::async(std::launch::async, [&] { return h.call("get_active_effects"); });
    std::optional<engine::RenderCommand> request;
    while (h.receiver.try_receive(request) != util::ReceiveStatus::Received) std::this_thread::yield();
    // Points into `request`, which therefore has to stay in place until the answer is sent.
    auto* get = std::get_if<engine::cmd::GetActiveEffects>(&*request);
    ASSERT_NE(get, nullptr);
    // One effect with a target list and one without, to show that the latter is written as null
    // and not left out.
    engine::ActiveEffectInfo info{"slot-3", "volltonfarbe", std::vector<std::string>{"f1"}, {}};
    info.parameters.emplace("speed", model::ParameterValue::floating(0.5));
    engine::ActiveEffectInfo all{"lua-4", "lua", std::nullopt, {}};
    get->reply.send({info, all});

    Reply reply = asked.get();
    ASSERT_TRUE(reply.ok) << error_of(reply);
    // The answer keeps the order in which the render loop gave the effects. The field `parameters`
    // is written under the key "parameter".
    EXPECT_EQ(json::to_compact(reply.value),
              R"([{"effect_id":"volltonfarbe","parameter":{"speed":{"Float":0.5}},"slot_id":"slot-3",)"
              R"("target_fixture_ids":["f1"]},{"effect_id":"lua","parameter":{},"slot_id":"lua-4",)"
              R"("target_fixture_ids":null}])");
    EXPECT_EQ(reply.value.size(), 2u);
    EXPECT_TRUE(reply.value[1]["target_fixture_ids"].is_null());
}

TEST(EffectCommands, GetActiveEffectsWithoutAnAnswer) {
    CommandHarness h;
    // As above the call waits on its own thread, but this time the request is dropped instead of
    // answered. That destroys the reply sender, so the call ends with a closed channel rather than
    // waiting for its limit.
    auto asked = std::async(std::launch::async, [&] { return h.call("get_active_effects"); });
    std::optional<engine::RenderCommand> request;
    while (h.receiver.try_receive(request) != util::ReceiveStatus::Received) std::this_thread::yield();
    request.reset();  // the reply sender goes unanswered
    EXPECT_EQ(error_of(asked.get()), "Render-Antwort fehlgeschlagen: channel closed");
}

TEST(EffectCommands, StartLuaEffectSendsTheScriptWithItsInitialValues) {
    CommandHarness h;
    // parameterJson declares the parameters as a list, while initialParameterJson maps ids to
    // typed values; both are passed as JSON text. The null name stands for "not given" and leads
    // to the default name checked below.
    json::Value args = json::Value::object(
        {{"sourceCode", "function render() end"},
         {"name", nullptr},
         {"parameterJson", R"([{"id":"speed","name":"Speed","description":null,"group":null,)"
                           R"("param_type":{"type":"Float","config":{"default":1.0,"min":0.0,"max":5.0,"step":0.1,)"
                           R"("unit":null}},"automatable":true}])"},
         {"targetFixtureIds", json::Value::array({"f"})},
         {"initialParameterJson", R"({"speed": {"Float": 2}, "on": {"Boolean": true}})"}});
    Reply reply = h.call("start_lua_effect", args);
    ASSERT_TRUE(reply.ok) << error_of(reply);
    auto start = h.only_sent<engine::cmd::StartEffect>();
    EXPECT_EQ(start.slot_id, reply.value.as_string());
    EXPECT_EQ(start.slot_id.rfind("lua-", 0), 0u);
    EXPECT_EQ(start.effect_id, "lua");
    EXPECT_EQ(start.target_fixture_ids, std::optional<std::vector<std::string>>({"f"}));
    ASSERT_EQ(start.parameters.size(), 2u);
    // The whole number 2 under the Float key arrives as floating 2.0.
    EXPECT_EQ(start.parameters.at("speed"), model::ParameterValue::floating(2.0));
    // "on" is not declared in parameterJson and is sent all the same: initial values are not
    // matched against the declared parameters.
    EXPECT_EQ(start.parameters.at("on"), model::ParameterValue::boolean(true));
    const model::EffectDefinition& definition = start.instance->definition();
    EXPECT_EQ(definition.metadata.name, "Custom Lua Script");
    EXPECT_EQ(definition.metadata.tags, std::vector<std::string>{"lua"});
    ASSERT_EQ(definition.parameter.size(), 1u);
    EXPECT_EQ(definition.parameter[0].id, "speed");
    // Unlike start_effect, a Lua start reports no event.
    EXPECT_TRUE(h.events->events().empty());
}

TEST(EffectCommands, StartLuaEffectRefusalsTakeNoSlotNumber) {
    struct Case {
        const char* name;
        json::Value args;
        std::string error_prefix;
    };
    // Starts from arguments that would succeed and sets the extra keys over them, so each row is
    // wrong in one place only.
    auto with = [](std::initializer_list<std::pair<std::string_view, json::Value>> extra) {
        json::Value args = json::Value::object({{"sourceCode", kScript}});
        for (const auto& [key, value] : extra) args.set(key, value);
        return args;
    };
    const std::vector<Case> cases = {
        {"parameters not a list", with({{"parameterJson", "{}"}}), "Ungueltige Parameter-JSON: invalid type"},
        {"syntax error", with({{"sourceCode", "function render("}}), "Lua-Kompilierungsfehler: "},
        {"initial values not JSON", with({{"initialParameterJson", "{"}}), "Ungueltige Anfangs-Parameter-JSON: "},
        {"initial values an array", with({{"initialParameterJson", "[]"}}),
         "Anfangs-Parameter muessen ein JSON-Objekt sein"},
        {"initial value untagged", with({{"initialParameterJson", R"({"speed": 2})"}}),
         "Parameterwert muss ein JSON-Objekt sein"},
        {"source missing", json::Value::object(),
         "invalid args `sourceCode` for command `start_lua_effect`: command start_lua_effect missing required key "
         "sourceCode"},
    };
    // All rows share this harness, so a number or a render command taken by a refusal would show
    // in the checks after the loop.
    CommandHarness h;
    std::uint64_t before = slot_number(h.call("start_lua_effect", with({})).value.as_string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error = error_of(h.call("start_lua_effect", c.args));
        EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << error;
    }
    // An empty object is valid and means no initial values, whereas the empty array above is
    // refused.
    Reply empty_initial = h.call("start_lua_effect", with({{"initialParameterJson", "{}"}}));
    ASSERT_TRUE(empty_initial.ok) << error_of(empty_initial);
    // If the first start got 5, the six refusals took nothing and this one gets 6.
    EXPECT_EQ(slot_number(empty_initial.value.as_string()), before + 1);
    EXPECT_EQ(h.sent().size(), 2u);
}

// The definition is built from the id alone: id, name, description and computation all repeat
// "feuer", and the remaining fields checked here are fixed, including the creation time. Any text
// passed as an id shows up in the same places.
TEST(EffectCommands, BuiltInDefinitionOfTheCommandLayer) {
    model::EffectDefinition d = ipc_builtin_effect_definition("feuer");
    EXPECT_EQ(d.hfx_version, "1.0.0");
    EXPECT_EQ(d.id, "feuer");
    EXPECT_EQ(d.metadata.name, "feuer");
    EXPECT_EQ(d.metadata.description, "Eingebauter Effekt: feuer");
    EXPECT_EQ(d.metadata.author.name, "Lumavant");
    EXPECT_EQ(d.metadata.license, std::optional<std::string>("MIT"));
    EXPECT_EQ(d.metadata.created_at, "2025-01-01T00:00:00Z");
    EXPECT_TRUE(d.parameter.empty());
    // Has to be an ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(d.computation.as_built_in(), nullptr);
    EXPECT_EQ(d.computation.as_built_in()->effect_id, "feuer");
    EXPECT_EQ(d.capabilities.dimensions, std::vector<model::Dimension>{model::Dimension::Strip1D});
    EXPECT_TRUE(d.capabilities.animated);
}

}  // namespace
}  // namespace lumavant::commands

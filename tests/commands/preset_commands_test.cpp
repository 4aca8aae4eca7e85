/*
 * Runs the preset commands against a data folder made for each test and checks both their replies
 * and the file they leave behind. Most tests save or place a collection, call a command by name,
 * then read the list back through load_presets or compare the file's text with a copy taken
 * before. Together they fix three rules: an old file is migrated when it is loaded, a preset over
 * its bounds is refused or left out, and a refused or failed command leaves the file as it was.
 */
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "commands/project_test_support.h"
#include "json/record.h"
#include "model/cue_action.h"
#include "model/effect_definition.h"
#include "model/preset.h"

namespace lumavant::commands {
namespace {

namespace fs = std::filesystem;
using testing::DataFolderHarness;
using testing::error_of;
using testing::file_text;
using testing::FileSizeLimit;
using testing::hidden_files;
using testing::parse;
using testing::put;
using testing::text_of;

// Builds arguments that serve save_preset and, with an id, update_preset. An absent sequence or id
// leaves its key out altogether, which is not the same input as a key holding null; the test for
// null sets that key itself.
json::Value preset_args(std::string name, std::optional<std::string> sequence = std::nullopt,
                        std::optional<std::string> id = std::nullopt) {
    json::Value args = json::Value::object(
        {{"name", std::move(name)}, {"description", "Abend"}, {"slotsJson", R"([{"slot":1}])"}, {"color", "#ff8800"}});
    if (sequence) args.set("sequenceJson", *sequence);
    if (id) args.set("id", *id);
    return args;
}

// The one file behind the preset commands here. Tests write to it directly to set up old or broken
// content, and read it to see what a command really stored.
fs::path presets_path(const DataFolderHarness& h) { return h.data / "voreinstellungen.json"; }

// The list that load_presets answers, parsed from its string.
json::Value listed(DataFolderHarness& h) { return parse(text_of(h.call("load_presets"))); }

TEST(PresetCommands, AVersionOneFileMigratesToVersionTwo) {
    DataFolderHarness h;
    // The version 1 form keeps effect and parameters as two separate JSON texts and has no slots.
    put(presets_path(h), R"({"version": 1, "voreinstellungen": [
      {"id": "alt-1", "name": "Alt", "description": "d", "effekt_definition_json": "{\"a\":1}",
       "parameter_json": "{}", "color": "#00ff00", "created_at": "2024-01-01T00:00:00+00:00",
       "updated_at": "2024-01-02T00:00:00+00:00"}]})");

    const std::string answer = text_of(h.call("load_presets"));
    // Migration joins the two texts into a single slot and wraps it in an array. They are embedded
    // as JSON values, so {"a":1} loses one level of escaping, and the keys the old form lacked,
    // target_fixture_ids and sequence_json, come out as null.
    EXPECT_EQ(answer,
              R"([{"id":"alt-1","name":"Alt","description":"d",)"
              R"("slots_json":"[{\"effekt_definition\":{\"a\":1},\"parameter\":{},\"target_fixture_ids\":null}]",)"
              R"("color":"#00ff00","created_at":"2024-01-01T00:00:00+00:00","updated_at":"2024-01-02T00:00:00+00:00",)"
              R"("sequence_json":null}])");
    // Loading alone has rewritten the file: it now says version 2 and holds the same slot text the
    // reply carried.
    auto file = model::read_preset_collection(file_text(presets_path(h)));
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->version, 2u);
    ASSERT_EQ(file->voreinstellungen.size(), 1u);
    EXPECT_EQ(file->voreinstellungen[0].slots_json,
              R"([{"effekt_definition":{"a":1},"parameter":{},"target_fixture_ids":null}])");
    // Read as current from now on: the next load gives the same list.
    EXPECT_EQ(text_of(h.call("load_presets")), answer);
}

TEST(PresetCommands, SaveUpdateDeleteAndClear) {
    DataFolderHarness h;
    EXPECT_EQ(text_of(h.call("load_presets")), "[]");
    // Loading with nothing stored answers an empty list and must not create the data folder as a
    // side effect.
    EXPECT_FALSE(fs::exists(h.data));

    std::string first = text_of(h.call("save_preset", preset_args("Eins", R"({"id":"seq"})")));
    std::string second = text_of(h.call("save_preset", preset_args("Zwei")));
    EXPECT_TRUE(std::regex_match(first, std::regex(testing::kUuidPattern))) << first;
    EXPECT_NE(first, second);
    // Pins the version, the key order and the two-space indentation at the head of the file.
    EXPECT_EQ(file_text(presets_path(h)).rfind("{\n  \"version\": 2,\n  \"voreinstellungen\": [\n", 0), 0u);

    json::Value list = listed(h);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], json::Value(first));
    EXPECT_EQ(list[0]["slots_json"], json::Value(R"([{"slot":1}])"));
    EXPECT_EQ(list[0]["sequence_json"], json::Value(R"({"id":"seq"})"));
    // The second preset was saved without a sequence, and the list shows that as an explicit null.
    EXPECT_TRUE(list[1]["sequence_json"].is_null());
    EXPECT_TRUE(std::regex_match(list[0]["created_at"].as_string(), std::regex(testing::kRfc3339Pattern)));
    // A new preset gets one time for both stamps. Two separate readings of the clock could differ
    // and fail here.
    EXPECT_EQ(list[0]["created_at"], list[0]["updated_at"]);

    // An update without a sequence removes the stored one; id and creation time stay.
    Reply updated = h.call("update_preset", preset_args("Eins neu", std::nullopt, first));
    ASSERT_TRUE(updated.ok) << error_of(updated);
    EXPECT_TRUE(updated.value.is_null());
    json::Value after = listed(h);
    // The updated preset keeps its place in the list as well as its id, so index 0 still finds it.
    EXPECT_EQ(after[0]["id"], json::Value(first));
    EXPECT_EQ(after[0]["name"], json::Value("Eins neu"));
    EXPECT_TRUE(after[0]["sequence_json"].is_null());
    EXPECT_EQ(after[0]["created_at"], list[0]["created_at"]);

    // Taken after the last successful change, so the comparison below shows that an unknown id
    // leaves the file untouched for both update and delete.
    const std::string file = file_text(presets_path(h));
    EXPECT_EQ(error_of(h.call("update_preset", preset_args("x", std::nullopt, "fehlt"))),
              "Preset mit ID 'fehlt' nicht gefunden");
    EXPECT_EQ(error_of(h.call("delete_preset", json::Value::object({{"id", "fehlt"}}))),
              "Preset mit ID 'fehlt' nicht gefunden");
    EXPECT_EQ(file_text(presets_path(h)), file);

    ASSERT_TRUE(h.call("delete_preset", json::Value::object({{"id", first}})).ok);
    ASSERT_EQ(listed(h).size(), 1u);
    EXPECT_EQ(listed(h)[0]["id"], json::Value(second));

    Reply cleared = h.call("clear_presets");
    ASSERT_TRUE(cleared.ok) << error_of(cleared);
    EXPECT_TRUE(cleared.value.is_null());
    // Clearing writes an empty collection of the current version; it does not delete the file.
    EXPECT_EQ(file_text(presets_path(h)), "{\n  \"version\": 2,\n  \"voreinstellungen\": []\n}");
}

TEST(PresetCommands, AnOptionalSequenceMayBeNull) {
    DataFolderHarness h;
    json::Value args = preset_args("Eins");
    // Null counts as no sequence, while the number set further down is a type error naming the
    // argument and the command.
    args.set("sequenceJson", json::Value());
    ASSERT_TRUE(h.call("save_preset", args).ok);
    EXPECT_TRUE(listed(h)[0]["sequence_json"].is_null());
    args.set("sequenceJson", 3);
    EXPECT_EQ(error_of(h.call("save_preset", args)).rfind("invalid args `sequenceJson` for command `save_preset`: ", 0),
              0u);
}

// A show of `markers` markers as a preset's sequence text.
std::string show_of_markers(std::size_t markers) {
    std::string list;
    // Puts a comma before each marker but the first, so zero markers still give a valid empty
    // array. The markers share one id, since only their number matters here.
    for (std::size_t i = 0; i < markers; ++i)
        list += std::string(i ? "," : "") + R"({"id":"m","time_ms":0,"label":"","color":"","kind":"Cue"})";
    return R"({"id":"q","label":"Show","duration_ms":1,"segments":[],"loop_active":false,"markers":[)" + list + "]}";
}

// The user interface pushes every preset as a cue (its name the label, its show the sequence): a
// preset that set_cues would refuse is refused as it is saved or changed, and the file stays.
TEST(PresetCommands, APresetIsHeldToTheBoundsOfTheCueItBecomes) {
    DataFolderHarness h;
    // Name and markers both sit exactly on their bounds, 1024 and 10000, and must be accepted. The
    // cases below go one over, which pins the bounds as inclusive. The saved id also gives the
    // update cases a preset that exists.
    const std::string id = text_of(h.call("save_preset", preset_args(std::string(1024, 'n'), show_of_markers(10000))));
    const std::string file = file_text(presets_path(h));
    struct Case {
        std::string name;
        json::Value args;
        std::string refusal;
    };
    const std::string marker_refusal =
        "Preset-JSON ungueltig: Sequenz zu gross: sequence_json.markers hat 10001 Eintraege, erlaubt sind hoechstens "
        "10000";
    const std::string name_refusal =
        "Preset-JSON ungueltig: Preset zu gross: name hat 1025 Zeichen, erlaubt sind hoechstens 1024";
    const std::vector<Case> cases = {
        {"save: show one marker over", preset_args("Show", show_of_markers(10001)), marker_refusal},
        {"update: show one marker over", preset_args("Show", show_of_markers(10001), id), marker_refusal},
        {"save: name one over", preset_args(std::string(1025, 'n')), name_refusal},
        {"update: name one over", preset_args(std::string(1025, 'n'), std::nullopt, id), name_refusal},
    };
    for (const Case& c : cases) {
        // The presence of an id decides the command, so a case needs no separate field for it.
        const std::string command = c.args.contains("id") ? "update_preset" : "save_preset";
        EXPECT_EQ(error_of(h.call(command, c.args)), c.refusal) << c.name;
        EXPECT_TRUE(file_text(presets_path(h)) == file) << c.name;  // not EXPECT_EQ: it would print megabytes
    }
}

TEST(PresetCommands, WritePresetsReplacesTheCollectionItsVersionIncluded) {
    DataFolderHarness h;
    // An entry already in the version 2 form, with one unknown key that must not survive the
    // write.
    const std::string current =
        R"({"id": "p", "name": "n", "description": "", "slots_json": "[]", "color": "c", "created_at": "t",)"
        R"( "updated_at": "t", "unbekannt": 1})";

    // Version 1 with entries of the current form: every later command still works on them.
    Reply written =
        h.call("write_presets", json::Value::object({{"presetsJson", R"({"version": 1, "voreinstellungen": [)" +
                                                                         current + "]}"}}));
    ASSERT_TRUE(written.ok) << error_of(written);
    EXPECT_TRUE(written.value.is_null());
    // The collection is read into the model and written anew, not copied as text, so the unknown
    // key is gone.
    EXPECT_EQ(file_text(presets_path(h)).find("unbekannt"), std::string::npos);
    json::Value list = listed(h);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], json::Value("p"));
    // Save, update and delete each read the file that write_presets left. Had its version 1 been
    // kept, these entries would be taken for the old form, which has no slots_json.
    std::string added = text_of(h.call("save_preset", preset_args("Zwei")));
    ASSERT_EQ(listed(h).size(), 2u);
    ASSERT_TRUE(h.call("update_preset", preset_args("n2", std::nullopt, "p")).ok);
    ASSERT_TRUE(h.call("delete_preset", json::Value::object({{"id", added}})).ok);
    EXPECT_EQ(listed(h)[0]["name"], json::Value("n2"));

    // A text that is no collection writes nothing.
    const std::string before = file_text(presets_path(h));
    // Column 14 in the refusal is the closing brace of {"version": 2}, where the reader learns
    // that the list is missing.
    std::string refused =
        error_of(h.call("write_presets", json::Value::object({{"presetsJson", R"({"version": 2})"}})));
    EXPECT_EQ(refused, "Preset-JSON ungueltig: missing field `voreinstellungen` at line 1 column 14");
    EXPECT_EQ(file_text(presets_path(h)), before);
}

// The page writes a project's presets whole when the project opens: each one is held to the bounds
// save_preset holds it to. One over them is left out and named by its place and id; the others are
// written, so the file holds the opened project's presets and not those it held before.
TEST(PresetCommands, WritePresetsLeavesOutOnlyThePresetsOverTheBoundsOfASavedOne) {
    DataFolderHarness h;
    // Slots of 9 MiB as compact JSON, the padding in a script.
    std::vector<model::SlotSnapshot> slots(1);
    // Starts from a built-in effect so that the rest of the slot is well formed and only the
    // script's size can be the cause of the refusal.
    slots[0].effect_definition = model::make_builtin_effect_definition("regenbogen");
    slots[0].effect_definition.computation = model::ComputationModel::lua(std::string(9 << 20, '-'));
    const std::string big_slots = json::to_compact(slots);
    auto entry = [](const std::string& id, const std::string& name, const std::string& slots,
                    std::optional<std::string> sequence) {
        // One preset as it stands in a collection, with snake_case keys, unlike the camelCase
        // arguments of save_preset. Without a sequence the key is left out.
        json::Value preset = json::Value::object({{"id", id}, {"name", name}, {"description", ""}, {"slots_json", slots},
                                                  {"color", "c"}, {"created_at", "t"}, {"updated_at", "t"}});
        if (sequence) preset.set("sequence_json", *sequence);
        return preset;
    };
    // The stored ids in file order, read through load_presets.
    auto ids = [&] {
        std::vector<std::string> out;
        const json::Value list = listed(h);
        for (const json::Value& preset : list.as_array()) out.push_back(*preset["id"].get_string());
        return out;
    };
    struct Case {
        const char* what;
        std::string name;
        std::string slots;
        std::optional<std::string> sequence;
    };
    const std::vector<Case> cases = {
        {"a name of 1,025 characters", std::string(1025, 'n'), "[]", std::nullopt},
        {"a name of 10 MiB", std::string(10 << 20, 'n'), "[]", std::nullopt},
        {"a show of 10,001 markers", "Show", "[]", show_of_markers(10001)},
        {"slots of 9 MiB", "Gross", big_slots, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stands for the project opened before. Its preset must be gone after the write, which the
        // check on the ids proves. Saving it also works in later passes, on top of what the pass
        // before left.
        ASSERT_TRUE(h.call("save_preset", preset_args("Anderes Projekt")).ok);
        json::Value saved = preset_args(c.name, c.sequence);
        saved.set("slotsJson", c.slots);
        // Saving the same preset alone yields the reason text, so the test compares the two
        // commands with each other and repeats no bound.
        const std::string alone = error_of(h.call("save_preset", saved));
        // Also guards the next line: the prefix is 23 characters long, and cutting it off leaves
        // just the reason.
        ASSERT_EQ(alone.rfind("Preset-JSON ungueltig: ", 0), 0u) << alone.substr(0, 200);
        const std::string why = alone.substr(23);
        // Good and oversized presets alternate, so that neither the first refusal nor the last
        // entry decides the fate of the rest. The fourth has an id of 65 characters.
        json::Value list = json::Value::array({entry("gut", "Gut", "[]", std::nullopt), entry("zu-gross", c.name, c.slots, c.sequence),
                                               entry("auch-gut", "Auch gut", "[]", std::nullopt),
                                               entry(std::string(65, 'i'), c.name, c.slots, c.sequence)});
        const std::string presets = json::to_compact(json::Value::object({{"version", 2}, {"voreinstellungen", list}}));
        const std::string told = text_of(h.call("write_presets", json::Value::object({{"presetsJson", presets}})));
        // Places count from 1. The second preset is named with its id, but the 65-character id of
        // the fourth is not repeated, so the place alone points to it.
        const std::string expected = "Presets ausgelassen, ueber den Grenzen eines gespeicherten Presets: Preset 2 mit ID 'zu-gross': " +
                                     why + "; Preset 4: " + why;
        EXPECT_TRUE(told == expected) << told.substr(0, 300);  // not EXPECT_EQ: it could print megabytes
        EXPECT_EQ(ids(), (std::vector<std::string>{"gut", "auch-gut"}));
    }
    // Past ten left out the rest are counted.
    json::Value many = json::Value::array();
    // Twelve oversized presets, x0 to x11. The first ten are named, the last of them as place 10
    // with id x9, and the other two appear only as a number.
    for (int i = 0; i < 12; ++i) many.get_array()->push_back(entry("x" + std::to_string(i), std::string(1025, 'n'), "[]", std::nullopt));
    const std::string told = text_of(h.call("write_presets", json::Value::object({{"presetsJson", json::to_compact(json::Value::object({{"version", 2}, {"voreinstellungen", many}}))}})));
    EXPECT_NE(told.find("Preset 10 mit ID 'x9'"), std::string::npos) << told;
    EXPECT_EQ(told.find("x10"), std::string::npos) << told;
    // The last 15 characters are exactly the length of the expected ending, so nothing may follow
    // the count.
    EXPECT_EQ(told.substr(told.size() - 15), "; und 2 weitere") << told;
    // With all twelve left out the write still goes ahead and leaves an empty list, not the
    // presets of the case before.
    EXPECT_TRUE(ids().empty());
    // Within the bounds the list is written and answered as before.
    const std::string fits = R"({"version": 2, "voreinstellungen": [{"id": "p", "name": ")" + std::string(1024, 'n') +
                             R"(", "description": "", "slots_json": "[]", "color": "c", "created_at": "t", "updated_at": "t"}]})";
    Reply written = h.call("write_presets", json::Value::object({{"presetsJson", fits}}));
    ASSERT_TRUE(written.ok) << error_of(written);
    EXPECT_TRUE(written.value.is_null());
    EXPECT_EQ(ids(), (std::vector<std::string>{"p"}));
}

TEST(PresetCommands, AWriteThatFailsKeepsThePreviousFile) {
    DataFolderHarness h;
    ASSERT_TRUE(h.call("save_preset", preset_args("Eins")).ok);
    const std::string before = file_text(presets_path(h));
    // Slots of 5 MiB get past the checks made before writing, as the refusal below comes from the
    // write itself.
    json::Value large = preset_args("Gross");
    large.set("slotsJson", std::string(5 << 20, ' '));
    std::string refused;
    {
        // The limit lives only inside this block, so it covers the save and not the comparisons
        // after it. 4 MiB is less than the 5 MiB of slots, so the new file cannot be completed.
        FileSizeLimit limit(4 << 20);
        refused = error_of(h.call("save_preset", large));
    }
    EXPECT_EQ(refused.rfind("Voreinstellungen konnten nicht geschrieben werden: ", 0), 0u) << refused;
    EXPECT_EQ(file_text(presets_path(h)), before);
    // The failed attempt must not leave its partly written file in the data folder either.
    EXPECT_EQ(hidden_files(h.data), 0);
}

TEST(PresetCommands, ABrokenFileIsReportedUntilItIsReplaced) {
    DataFolderHarness h;
    // An empty file is not the same as a missing one: a missing file loads as an empty list, an
    // empty one is an error.
    put(presets_path(h), "");
    for (const char* command : {"load_presets", "save_preset", "update_preset", "delete_preset"}) {
        // One set of arguments serves all four commands, so each gets past its argument check and
        // fails on the file. Saving must fail too, because it adds to a list it cannot read.
        std::string refused = error_of(h.call(command, preset_args("n", std::nullopt, "i")));
        EXPECT_EQ(refused, "Voreinstellungen-JSON ungueltig: EOF while parsing a value at line 1 column 0") << command;
    }
    EXPECT_EQ(file_text(presets_path(h)), "");
    // Clearing does not need the old content, which makes it a way out of a broken file.
    ASSERT_TRUE(h.call("clear_presets").ok);
    EXPECT_EQ(text_of(h.call("load_presets")), "[]");
}

}  // namespace
}  // namespace lumavant::commands

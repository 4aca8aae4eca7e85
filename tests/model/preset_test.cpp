/*
 * Exercises the preset store against real files in temporary folders, comparing both the returned
 * values and the exact bytes left on disk. Most cases put or write `voreinstellungen.json` first,
 * call one load, add, update, delete, clear or replace function, then read the file again to see
 * whether it was rewritten. Results convert to bool, so a test asserts success before it
 * dereferences and failure before it reads `error()`. Stamps come from a fixed clock wherever
 * exact text is compared. No state is shared between tests, since each makes its own `TempDir`.
 */
#include "model/preset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/data_file_helpers.h"
#include "util/fs.h"
#include "util/temp_dir.h"

namespace lumavant::model {
namespace {

using lumavant::testing::TempDir;
using lumavant::testing::file_text;
using lumavant::testing::fixed_clock;
using lumavant::testing::put;

// Matches a lowercase random UUID: the third group must start with 4 (the version) and the fourth
// with 8, 9, a or b (the variant). It has no anchors, so use it with `regex_match`, which demands
// that the whole id fits.
constexpr const char* kUuidPattern = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// Builds caller input in which only the name and the sequence vary. The initializer is positional:
// name, description, slots text, color, sequence text, so reordering the members of `PresetFields`
// would silently mix up these strings.
PresetFields fields(std::string name, std::optional<std::string> sequence = std::nullopt) {
    return PresetFields{std::move(name), "Beschreibung", R"([{"slot":1}])", "#ff0000", std::move(sequence)};
}

// An older-form file with one entry that keeps its effect and its parameters as two separate JSON
// texts inside strings. The raw literal leaves the backslashes in place, so the reader has to
// unescape them and ends up with `{"a":1}`. The member `unbekannt` belongs to no record and must
// not make the load fail.
constexpr std::string_view kV1File = R"({"version": 1, "voreinstellungen": [
  {"id": "old-1", "name": "Alt", "description": "d", "effekt_definition_json": "{\"a\":1}",
   "parameter_json": "{}", "color": "#00ff00", "created_at": "2024-01-01T00:00:00+00:00",
   "updated_at": "2024-01-02T00:00:00+00:00", "unbekannt": true}
]})";

TEST(PresetFile, NoFileListsNothingAndCreatesNothing) {
    TempDir dir;
    // The folder itself is missing here, not just the file. Loading still succeeds with an empty
    // version 2 collection, and the last check proves that reading did not create the folder as a
    // side effect.
    const auto data = dir / "data";
    auto collection = load_preset_collection(data);
    ASSERT_TRUE(collection) << collection.error();
    EXPECT_EQ(collection->version, 2u);
    EXPECT_TRUE(collection->voreinstellungen.empty());
    auto list = load_preset_list_compact(data);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(*list, "[]");
    EXPECT_FALSE(std::filesystem::exists(data));
}

TEST(PresetFile, FirstSaveCreatesTheFolderAndAVersionTwoFile) {
    TempDir dir;
    // Two levels are missing, so the save has to create parents as well as the last folder.
    const auto data = dir / "a" / "b";
    // The half second in `.5` is not a form the system clock test below would accept. It must
    // reach the file unchanged, which shows that the clock's text is stored without being parsed
    // or reformatted.
    auto id = add_preset_entry(data, fields("Erster"), fixed_clock("2025-03-04T05:06:07.5+00:00"));
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(std::regex_match(*id, std::regex(kUuidPattern))) << *id;
    // Pins member order, two-space indentation and the missing newline at the end. The slots are
    // stored as a string holding JSON, hence the doubled escaping, and an absent sequence is
    // written as an explicit null. `created_at` and `updated_at` are equal on a new entry.
    EXPECT_EQ(file_text(data / "voreinstellungen.json"),
              "{\n"
              "  \"version\": 2,\n"
              "  \"voreinstellungen\": [\n"
              "    {\n"
              "      \"id\": \"" + *id + "\",\n"
              "      \"name\": \"Erster\",\n"
              "      \"description\": \"Beschreibung\",\n"
              "      \"slots_json\": \"[{\\\"slot\\\":1}]\",\n"
              "      \"color\": \"#ff0000\",\n"
              "      \"created_at\": \"2025-03-04T05:06:07.5+00:00\",\n"
              "      \"updated_at\": \"2025-03-04T05:06:07.5+00:00\",\n"
              "      \"sequence_json\": null\n"
              "    }\n"
              "  ]\n"
              "}");
    auto list = load_preset_list_compact(data);
    ASSERT_TRUE(list) << list.error();
    // The compact list is the bare array without the version wrapper, with the same member order
    // as the file and no spaces. The id is spliced in because it is random on each run.
    EXPECT_EQ(*list, R"([{"id":")" + *id +
                         R"(","name":"Erster","description":"Beschreibung","slots_json":"[{\"slot\":1}]",)"
                         R"("color":"#ff0000","created_at":"2025-03-04T05:06:07.5+00:00",)"
                         R"("updated_at":"2025-03-04T05:06:07.5+00:00","sequence_json":null}])");
}

TEST(PresetFile, SystemClockStampsAreRfc3339WithNumericOffset) {
    TempDir dir;
    auto id = add_preset_entry(dir.path(), fields("Jetzt"));
    ASSERT_TRUE(id) << id.error();
    auto collection = load_preset_collection(dir.path());
    ASSERT_TRUE(collection) << collection.error();
    const Preset& p = collection->voreinstellungen.at(0);
    // The fraction may be absent or have exactly 3, 6 or 9 digits. The offset must be spelled
    // `+00:00`; a trailing `Z` would fail.
    EXPECT_TRUE(std::regex_match(p.created_at,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
        << p.created_at;
    // Holds only if one clock reading serves both stamps, as two readings could differ in their
    // fractions.
    EXPECT_EQ(p.created_at, p.updated_at);
}

TEST(PresetFile, CurrentFileLoadsAsItIsAndIsNotRewritten) {
    TempDir dir;
    // The trailing spaces and newline are there to expose a rewrite: the writer emits neither, so
    // even saving an equal collection would change these bytes.
    const std::string text = "{\"version\": 2, \"voreinstellungen\": []}  \n";
    put(dir / "voreinstellungen.json", text);
    auto collection = load_preset_collection(dir.path());
    ASSERT_TRUE(collection) << collection.error();
    EXPECT_EQ(*collection, PresetCollection{});
    EXPECT_EQ(file_text(dir / "voreinstellungen.json"), text);
}

TEST(PresetFile, VersionOneFileIsMigratedAndRewritten) {
    TempDir dir;
    put(dir / "voreinstellungen.json", kV1File);
    auto collection = load_preset_collection(dir.path());
    ASSERT_TRUE(collection) << collection.error();
    ASSERT_EQ(collection->voreinstellungen.size(), 1u);
    const Preset& p = collection->voreinstellungen[0];
    // The two old texts become one slot object: `{"a":1}` goes under `effekt_definition`, `{}`
    // under `parameter`, and the fixture ids, which the old form lacks, become null. The other
    // members carry over, both stamps included, so a migration does not count as an update.
    EXPECT_EQ(p.slots_json, R"([{"effekt_definition":{"a":1},"parameter":{},"target_fixture_ids":null}])");
    EXPECT_EQ(p.id, "old-1");
    EXPECT_EQ(p.name, "Alt");
    EXPECT_EQ(p.description, "d");
    EXPECT_EQ(p.color, "#00ff00");
    EXPECT_EQ(p.created_at, "2024-01-01T00:00:00+00:00");
    EXPECT_EQ(p.updated_at, "2024-01-02T00:00:00+00:00");
    EXPECT_FALSE(p.sequence_json.has_value());
    EXPECT_EQ(collection->version, 2u);

    // Reads the file with the plain reader, which takes the current form, to prove that the
    // migrated result was stored and not just returned.
    auto rewritten = read_preset_collection(file_text(dir / "voreinstellungen.json"));
    ASSERT_TRUE(rewritten) << rewritten.error();
    EXPECT_EQ(*rewritten, *collection);
}

TEST(PresetFile, MigrationInsertsTheOldTextsAsTheyStand) {
    PresetV1 old{"i", "n", "d", "kein json", R"({"x": "\u00e4"})", "c", "t1", "t2"};
    EXPECT_EQ(migrate_preset_v1(old).slots_json,
              R"([{"effekt_definition":kein json,"parameter":{"x": "\u00e4"},"target_fixture_ids":null}])");
}

TEST(PresetFile, CurrentFormOfVersionOneIsTakenForTheOlderForm) {
    TempDir dir;
    // An empty list fits both forms, so the version number decides. Version 1 makes it an old
    // file, which is rewritten as version 2 even though there is no entry to convert.
    put(dir / "voreinstellungen.json", R"({"version": 1, "voreinstellungen": []})");
    auto empty = load_preset_collection(dir.path());
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->voreinstellungen.empty());
    EXPECT_EQ(file_text(dir / "voreinstellungen.json"), "{\n  \"version\": 2,\n  \"voreinstellungen\": []\n}");

}

TEST(PresetFile, CurrentEntriesUnderVersionOneStillLoad) {
    // What write_presets stores when it is handed version 1 with current presets.
    TempDir dir;
    // The entry has `slots_json` and lacks the two old effect members, so it cannot be read in the
    // older form. It is then accepted as current, with version 1 kept and no rewrite, as the
    // unchanged file text shows.
    const std::string text =
        R"({"version": 1, "voreinstellungen": [{"id": "p", "name": "n", "description": "", "slots_json": "[]",)"
        R"( "color": "c", "created_at": "t", "updated_at": "t"}]})";
    put(dir / "voreinstellungen.json", text);
    auto loaded = load_preset_collection(dir.path());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->version, 1u);
    ASSERT_EQ(loaded->voreinstellungen.size(), 1u);
    EXPECT_EQ(loaded->voreinstellungen[0].id, "p");
    EXPECT_EQ(loaded->voreinstellungen[0].slots_json, "[]");
    EXPECT_EQ(file_text(dir / "voreinstellungen.json"), text);

    // Adding keeps the stored version number as well. The file then holds two current entries
    // under version 1 and must still load the same way.
    ASSERT_TRUE(add_preset_entry(dir.path(), fields("neu")));
    auto after = load_preset_collection(dir.path());
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->version, 1u);
    EXPECT_EQ(after->voreinstellungen.size(), 2u);

    // Entries that are neither form still fail with the version-1 reader's text.
    put(dir / "voreinstellungen.json", R"({"version": 1, "voreinstellungen": [{"id": "p"}]})");
    auto failed = load_preset_collection(dir.path());
    ASSERT_FALSE(failed);
    // `rfind` with position 0 can match only at the start, so this is a prefix test that leaves
    // the line and column open.
    EXPECT_EQ(failed.error().rfind("Voreinstellungen-JSON ungueltig: missing field `name`", 0), 0u) << failed.error();
}

TEST(PresetFile, LoadErrorsKeepTheFile) {
    struct Case {
        std::string text;
        std::string error;
    };
    // For files that fit neither form the message names the older structs, even under version 2:
    // six elements are reported against `PresetV1`, not `Preset`. Columns count from 1 and point
    // at the last character consumed, so `{"version": 2}` fails at column 14, its closing brace.
    // Bytes that are not UTF-8 count as a read failure with a different prefix, not as bad JSON.
    const Case cases[] = {
        {R"({"version": 2, "voreinstellungen": []} x)", "Voreinstellungen-JSON ungueltig: trailing characters at line 1 column 40"},
        {"", "Voreinstellungen-JSON ungueltig: EOF while parsing a value at line 1 column 0"},
        {R"({"version": 2})", "Voreinstellungen-JSON ungueltig: missing field `voreinstellungen` at line 1 column 14"},
        {R"([2, [["id", "n", "d", "s", "c", "t"]]])",
         "Voreinstellungen-JSON ungueltig: invalid length 6, expected struct PresetV1 with 8 elements at line 1 column 36"},
        {"[2]", "Voreinstellungen-JSON ungueltig: invalid length 1, expected struct PresetCollectionV1 with 2 elements at line 1 column 3"},
        {"\"x\"", "Voreinstellungen-JSON ungueltig: invalid type: string \"x\", expected struct PresetCollectionV1 at line 1 column 3"},
        {"{\"version\": 2, \"voreinstellungen\": [\xff]}", "Voreinstellungen konnten nicht gelesen werden: stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        put(dir / "voreinstellungen.json", c.text);
        auto collection = load_preset_collection(dir.path());
        ASSERT_FALSE(collection) << c.text;
        EXPECT_EQ(collection.error(), c.error) << c.text;
        // Adding loads the existing list first and must stop when that fails. Carrying on with an
        // empty list would overwrite content that might still be repaired by hand.
        EXPECT_FALSE(add_preset_entry(dir.path(), fields("neu"))) << c.text;
        EXPECT_EQ(file_text(dir / "voreinstellungen.json"), c.text);
    }
}

// A file that cannot be looked at or read is not "no file": saving must not replace it with a list
// of one.
TEST(PresetFile, UnreachableFileFailsInsteadOfCountingAsEmpty) {
    TempDir dir;
    // The link points at its own name, so following it never ends and the system reports error 40,
    // ELOOP on Linux. The name exists in the folder, yet a lookup that follows links cannot
    // resolve it.
    std::filesystem::create_symlink("voreinstellungen.json", dir / "voreinstellungen.json");
    auto looped = load_preset_collection(dir.path());
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error(), "Voreinstellungen konnten nicht gelesen werden: Too many levels of symbolic links (os error 40)");
    auto saved = add_preset_entry(dir.path(), fields("neu"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), looped.error());
    // `is_symlink` looks at the link without following it, so it works on the loop. A save that
    // replaced the name would leave a regular file here.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "voreinstellungen.json"));

    TempDir other;
    // A folder under the file's name can be looked up but not read as a file, which covers a
    // failure at a later point than the loop above.
    std::filesystem::create_directory(other / "voreinstellungen.json");
    auto folder = load_preset_collection(other.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Voreinstellungen konnten nicht gelesen werden: Is a directory (os error 21)");
}

TEST(PresetFile, SequenceJsonAbsentOrNullIsNoneAndWrittenAsNull) {
    // The empty string leaves the member out and the other sets it to null. Both must give an
    // empty optional and come out as the same explicit null.
    for (std::string_view member : {"", R"(, "sequence_json": null)"}) {
        auto collection = read_preset_collection(
            std::string(R"({"version": 2, "voreinstellungen": [{"id": "p", "name": "n", "description": "",)"
                        R"( "slots_json": "[]", "color": "c", "created_at": "t", "updated_at": "t")") +
            std::string(member) + "}]}");
        ASSERT_TRUE(collection) << collection.error();
        EXPECT_FALSE(collection->voreinstellungen[0].sequence_json.has_value());
        EXPECT_NE(write_preset_list_compact(collection->voreinstellungen).find(R"("sequence_json":null})"),
                  std::string::npos);
    }
    // Records may also be written as arrays, with members in declaration order, so the eighth
    // element is the sequence.
    auto array_form = read_preset_collection(R"([2, [["p", "n", "", "[]", "c", "t", "t", "{}"]]])");
    ASSERT_TRUE(array_form) << array_form.error();
    EXPECT_EQ(array_form->voreinstellungen[0].sequence_json, std::optional<std::string>("{}"));
    auto short_preset = read_preset_collection(R"([2, [["p", "n", "", "[]", "c", "t"]]])");
    ASSERT_FALSE(short_preset);
    // This reader reports against `Preset`, while loading the same kind of array from a file names
    // `PresetV1`, because the file loader falls back to the older form.
    EXPECT_EQ(short_preset.error(), "invalid length 6, expected struct Preset with 8 elements at line 1 column 35");
    auto short_collection = read_preset_collection("[2]");
    ASSERT_FALSE(short_collection);
    EXPECT_EQ(short_collection.error(), "invalid length 1, expected struct PresetCollection with 2 elements at line 1 column 3");
}

TEST(PresetFile, UpdateChangesTheFirstOfTwoWithTheSameIdDeleteRemovesBoth) {
    TempDir dir;
    Preset a{"same", "A", "", "[]", "c", "t0", "t0", std::string("{\"seq\":1}")};
    Preset b = a;
    b.name = "B";
    Preset other{"other", "O", "", "[]", "c", "t0", "t0", std::nullopt};
    // Writing does not check for duplicate ids. The unrelated entry sits between the two, so the
    // order is `same`, `other`, `same`, and index 2 below is the second duplicate.
    ASSERT_TRUE(write_preset_collection(dir.path(), PresetCollection{2, {a, other, b}}));

    // An update replaces the name and the other given fields of the first match, keeps its id and
    // `created_at`, and takes `updated_at` from the clock.
    ASSERT_TRUE(update_preset_entry(dir.path(), "same", fields("A2"), fixed_clock("t1")));
    auto updated = load_preset_collection(dir.path());
    ASSERT_TRUE(updated) << updated.error();
    const Preset& first = updated->voreinstellungen[0];
    EXPECT_EQ(first.name, "A2");
    EXPECT_EQ(first.id, "same");
    EXPECT_EQ(first.created_at, "t0");
    EXPECT_EQ(first.updated_at, "t1");
    EXPECT_FALSE(first.sequence_json.has_value());  // an update without a sequence removes it
    EXPECT_EQ(updated->voreinstellungen[2], b);

    // Deletion removes the entries matching the id and leaves the rest, unlike the update, which
    // stops at the first.
    ASSERT_TRUE(delete_preset_entries(dir.path(), "same"));
    auto deleted = load_preset_collection(dir.path());
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->voreinstellungen, std::vector<Preset>{other});
}

TEST(PresetFile, UnknownIdChangesNothing) {
    TempDir dir;
    // Version 7 with no entries makes the later comparison sensitive to a rewrite that resets the
    // version.
    ASSERT_TRUE(write_preset_collection(dir.path(), PresetCollection{7, {}}));
    const std::string before = file_text(dir / "voreinstellungen.json");
    auto update = update_preset_entry(dir.path(), "Nope", fields("x"));
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error(), "Preset mit ID 'Nope' nicht gefunden");
    auto removal = delete_preset_entries(dir.path(), "Nope");
    ASSERT_FALSE(removal);
    EXPECT_EQ(removal.error(), "Preset mit ID 'Nope' nicht gefunden");
    EXPECT_EQ(file_text(dir / "voreinstellungen.json"), before);
}

TEST(PresetFile, ExtraKeysDisappearAtTheNextWrite) {
    TempDir dir;
    // Unknown members sit at both levels, in the collection and in the entry. They are accepted on
    // reading but have no place in the records, so the next save drops them.
    put(dir / "voreinstellungen.json",
        R"({"version": 3, "extra": 1, "voreinstellungen": [{"id": "p", "name": "n", "description": "",)"
        R"( "slots_json": "[]", "color": "c", "created_at": "t", "updated_at": "t", "liebling": true}]})");
    auto id = add_preset_entry(dir.path(), fields("zwei"), fixed_clock("t2"));
    ASSERT_TRUE(id) << id.error();
    const std::string text = file_text(dir / "voreinstellungen.json");
    EXPECT_EQ(text.find("liebling"), std::string::npos);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    auto collection = read_preset_collection(text);
    ASSERT_TRUE(collection) << collection.error();
    EXPECT_EQ(collection->version, 3u);  // the collection's version is kept
    ASSERT_EQ(collection->voreinstellungen.size(), 2u);
    EXPECT_EQ(collection->voreinstellungen[1].id, *id);
}

TEST(PresetFile, ClearAndReplaceWriteWithoutReading) {
    TempDir dir;
    // The content is not JSON, so clearing can succeed only if it does not load the file first.
    // That makes it the way out when a load keeps failing.
    put(dir / "voreinstellungen.json", "kaputt");
    ASSERT_TRUE(clear_preset_collection(dir.path()));
    EXPECT_EQ(file_text(dir / "voreinstellungen.json"), "{\n  \"version\": 2,\n  \"voreinstellungen\": []\n}");

    // The new text is parsed before anything is written, so a refusal leaves the cleared file in
    // place. The prefix differs from that of a load error, telling bad input apart from a bad
    // file.
    auto refused = replace_preset_collection(dir.path(), R"({"version": 5})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Preset-JSON ungueltig: missing field `voreinstellungen` at line 1 column 14");
    EXPECT_EQ(file_text(dir / "voreinstellungen.json"), "{\n  \"version\": 2,\n  \"voreinstellungen\": []\n}");

    // The array form is accepted as input, but the file gets the object form, with the given
    // version kept.
    ASSERT_TRUE(replace_preset_collection(dir.path(), R"([5, []])"));
    EXPECT_EQ(file_text(dir / "voreinstellungen.json"), "{\n  \"version\": 5,\n  \"voreinstellungen\": []\n}");
}

TEST(PresetFile, FolderThatCannotBeMadeIsReported) {
    TempDir dir;
    // A regular file stands where a parent folder is needed, so creating the folder fails with
    // error 20 before any preset file is touched.
    put(dir / "datei", "x");
    auto cleared = clear_preset_collection(dir / "datei" / "sub");
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(), "Verzeichnis konnte nicht erstellt werden: Not a directory (os error 20)");
}

}  // namespace
}  // namespace lumavant::model

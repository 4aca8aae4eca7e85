/*
 * Exercises the script library through its public calls against real files in temporary folders:
 * list, add, update, delete, and the two lower readers for a whole library and for a bare script
 * list. Tests either start from a file written as raw text, to control its exact bytes, or build
 * one through the library's own writer. They then compare the returned value or error text with
 * what is on disk afterwards. The common rule is that a call which fails leaves the file as it
 * was.
 */
#include "model/script_library.h"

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

// The source holds a quote and a non-ASCII letter and the parameter text is deliberately not JSON,
// so a writer that escaped wrongly or tried to parse the parameters would show up.
ScriptFields script(std::string name) {
    return ScriptFields{std::move(name), "", "function render() end -- \"ä\"", "kein JSON"};
}

// Both times are "t0", so a later "t1" can only come from the call under test.
SavedScript entry(std::string id, std::string name) {
    return SavedScript{std::move(id), std::move(name), "", "src", "[]", "t0", "t0"};
}

// Listing must not create anything. The check looks at the outer folder "x", so creating even one
// of the two missing levels would fail it; the add that follows has to create both.
TEST(ScriptLibraryFile, NoFileListsNothingAndFirstSaveCreatesAVersionOneFile) {
    TempDir dir;
    const auto data = dir / "x" / "y";
    auto list = load_script_list_compact(data);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(*list, "[]");
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));

    // A single add stamps the same clock value into created_at and updated_at.
    auto id = add_script_library_entry(data, script("Welle"), fixed_clock("2025-01-01T00:00:00.123456+00:00"));
    ASSERT_TRUE(id) << id.error();
    // The shape of a random UUID in lower case: the third group starts with the version digit 4,
    // the fourth with the variant digit 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // Pins the file byte for byte: two-space indent, quotes escaped, the umlaut left as UTF-8, and
    // no newline after the last brace.
    EXPECT_EQ(file_text(data / "skript_bibliothek.json"),
              "{\n"
              "  \"version\": 1,\n"
              "  \"skripte\": [\n"
              "    {\n"
              "      \"id\": \"" + *id + "\",\n"
              "      \"name\": \"Welle\",\n"
              "      \"description\": \"\",\n"
              "      \"source_code\": \"function render() end -- \\\"ä\\\"\",\n"
              "      \"parameter_json\": \"kein JSON\",\n"
              "      \"created_at\": \"2025-01-01T00:00:00.123456+00:00\",\n"
              "      \"updated_at\": \"2025-01-01T00:00:00.123456+00:00\"\n"
              "    }\n"
              "  ]\n"
              "}");
    // The list answer is the bare array in compact form; the version wrapper stays in the file.
    auto listed = load_script_list_compact(data);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, R"([{"id":")" + *id +
                           R"(","name":"Welle","description":"","source_code":"function render() end -- \"ä\"",)"
                           R"("parameter_json":"kein JSON","created_at":"2025-01-01T00:00:00.123456+00:00",)"
                           R"("updated_at":"2025-01-01T00:00:00.123456+00:00"}])");
}

// Starts from 7 because a writer that put back the 1 of a new file would go unnoticed with 1. The
// last delete also shows that an emptied library keeps its file, with the list printed as [].
TEST(ScriptLibraryFile, VersionIsKeptThroughEveryChange) {
    TempDir dir;
    put(dir / "skript_bibliothek.json", R"({"version": 7, "skripte": []})");
    auto library = load_script_library_file(dir.path());
    ASSERT_TRUE(library) << library.error();
    EXPECT_EQ(library->version, 7u);
    EXPECT_TRUE(library->skripte.empty());

    auto id = add_script_library_entry(dir.path(), script("a"));
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(update_script_library_entry(dir.path(), *id, script("b")));
    ASSERT_TRUE(delete_script_library_entries(dir.path(), *id));
    EXPECT_EQ(file_text(dir / "skript_bibliothek.json"), "{\n  \"version\": 7,\n  \"skripte\": []\n}");
}

// Each text is tried on its own file, and the message must match down to line and column.
TEST(ScriptLibraryFile, LoadErrorsKeepTheFile) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The column is where the reader gave up: {"version": 1} is 14 characters long, and the
    // missing list is noticed at its closing brace, column 14. Records may also come as arrays in
    // field order, so [1, [[...]]] gets as far as the inner entry and fails there for having 6 of
    // 7 elements. In the last case the byte c3 opens a two-byte UTF-8 character that the following
    // quote does not complete; that counts as a read error, not a JSON error.
    const Case cases[] = {
        {R"({"version": 1, "skripte": [{"id": "a", "name": "n", "description": "", "source_code": "",)"
         R"( "created_at": "t", "updated_at": "t"}]})",
         "Bibliothek-JSON ungueltig: missing field `parameter_json` at line 1 column 127"},
        {R"({"version": 1})", "Bibliothek-JSON ungueltig: missing field `skripte` at line 1 column 14"},
        {R"({"version": 1, "skripte": []}  x)", "Bibliothek-JSON ungueltig: trailing characters at line 1 column 32"},
        {"", "Bibliothek-JSON ungueltig: EOF while parsing a value at line 1 column 0"},
        {R"([1, [["a", "n", "d", "s", "p", "t"]]])",
         "Bibliothek-JSON ungueltig: invalid length 6, expected struct SavedScript with 7 elements at line 1 column 35"},
        {"[1]", "Bibliothek-JSON ungueltig: invalid length 1, expected struct ScriptLibrary with 2 elements at line 1 column 3"},
        {"7", "Bibliothek-JSON ungueltig: invalid type: integer `7`, expected struct ScriptLibrary at line 1 column 1"},
        {R"({"version": -1, "skripte": []})",
         "Bibliothek-JSON ungueltig: invalid value: integer `-1`, expected u32 at line 1 column 14"},
        {"{\"version\": 1, \"skripte\": [\"\xc3\"]}", "Bibliothek konnte nicht gelesen werden: stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        put(dir / "skript_bibliothek.json", c.text);
        auto library = load_script_library_file(dir.path());
        ASSERT_FALSE(library) << c.text;
        EXPECT_EQ(library.error(), c.error) << c.text;
        // Adding has to load first and give up on the same error; starting from an empty library
        // instead would overwrite every script in a file with one small mistake.
        EXPECT_FALSE(add_script_library_entry(dir.path(), script("neu"))) << c.text;
        EXPECT_EQ(file_text(dir / "skript_bibliothek.json"), c.text);
    }
}

TEST(ScriptLibraryFile, UnreachableFileFailsInsteadOfCountingAsEmpty) {
    TempDir dir;
    // The link points at itself, so opening it fails with ELOOP, 40 on Linux, although a directory
    // entry exists. That differs from a missing file, which lists as empty.
    std::filesystem::create_symlink("skript_bibliothek.json", dir / "skript_bibliothek.json");
    auto looped = load_script_library_file(dir.path());
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error(), "Bibliothek konnte nicht gelesen werden: Too many levels of symbolic links (os error 40)");
    EXPECT_FALSE(add_script_library_entry(dir.path(), script("neu")));
    // is_symlink looks at the link itself. A save that renamed a new file into place would have
    // replaced it with a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "skript_bibliothek.json"));
}

// Two entries share the id "s", with another between them: update changes the first match only,
// while delete takes both.
TEST(ScriptLibraryFile, UpdateKeepsPlaceAndCreationTimeDeleteRemovesEveryMatch) {
    TempDir dir;
    ASSERT_TRUE(write_script_library_file(dir.path(), ScriptLibrary{1, {entry("s", "A"), entry("o", "O"), entry("s", "B")}}));
    ASSERT_TRUE(update_script_library_entry(dir.path(), "s", script("A2"), fixed_clock("t1")));
    auto library = load_script_library_file(dir.path());
    ASSERT_TRUE(library) << library.error();
    EXPECT_EQ(library->skripte[0], (SavedScript{"s", "A2", "", "function render() end -- \"ä\"", "kein JSON", "t0", "t1"}));
    EXPECT_EQ(library->skripte[1], entry("o", "O"));
    EXPECT_EQ(library->skripte[2], entry("s", "B"));

    // The new entry goes to the end, so after the delete it stands behind "o".
    auto appended = add_script_library_entry(dir.path(), script("neu"));
    ASSERT_TRUE(appended) << appended.error();
    ASSERT_TRUE(delete_script_library_entries(dir.path(), "s"));
    library = load_script_library_file(dir.path());
    ASSERT_TRUE(library) << library.error();
    ASSERT_EQ(library->skripte.size(), 2u);
    EXPECT_EQ(library->skripte[0].id, "o");
    EXPECT_EQ(library->skripte[1].id, *appended);
}

// The ids differ in case only. Both calls must fail with the id as it was asked for, and the file
// must stay identical byte for byte.
TEST(ScriptLibraryFile, UnknownIdChangesNothingAndIdsCompareExactly) {
    TempDir dir;
    ASSERT_TRUE(write_script_library_file(dir.path(), ScriptLibrary{1, {entry("abc", "A")}}));
    const std::string before = file_text(dir / "skript_bibliothek.json");
    auto update = update_script_library_entry(dir.path(), "ABC", script("x"));
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error(), "Skript mit ID 'ABC' nicht gefunden");
    auto removal = delete_script_library_entries(dir.path(), "ABC");
    ASSERT_FALSE(removal);
    EXPECT_EQ(removal.error(), "Skript mit ID 'ABC' nicht gefunden");
    EXPECT_EQ(file_text(dir / "skript_bibliothek.json"), before);
}

// Unknown keys are accepted on reading, both in an entry and at the top level, but not carried
// along.
TEST(ScriptLibraryFile, ExtraKeysDisappearAtTheNextWrite) {
    TempDir dir;
    put(dir / "skript_bibliothek.json",
        R"({"version": 1, "skripte": [["a", "n", "", "src", "[]", "t", "t"], {"id": "b", "name": "m", "description": "",)"
        R"( "source_code": "", "parameter_json": "", "created_at": "t", "updated_at": "t", "favorit": true}], "x": 1})");
    // Updating "a" rewrites the whole file from the parsed library, so the untouched entry "b"
    // loses its extra key too.
    ASSERT_TRUE(update_script_library_entry(dir.path(), "a", script("n2")));
    const std::string text = file_text(dir / "skript_bibliothek.json");
    EXPECT_EQ(text.find("favorit"), std::string::npos);
    EXPECT_EQ(text.find("\"x\""), std::string::npos);
    auto library = read_script_library(text);
    ASSERT_TRUE(library) << library.error();
    EXPECT_EQ(library->skripte.size(), 2u);
}

// Unlike the file reader, which refuses trailing characters, this one must succeed with text left
// behind the closing bracket, so it can read a list that is part of something larger.
TEST(ScriptLibraryFile, SavedScriptListReaderStopsBehindTheList) {
    json::Reader r(R"([["a", "n", "d", "s", "p", "c", "u"]] , 1)");
    auto list = read_saved_script_list(r);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->at(0), (SavedScript{"a", "n", "d", "s", "p", "c", "u"}));
}

}  // namespace
}  // namespace lumavant::model

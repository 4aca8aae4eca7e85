/*
 * Sends the script library commands through a dispatcher harness and checks each outcome twice: in
 * the reply and in skript_bibliothek.json inside the harness's data folder. The tests build their
 * arguments with script_args and parse the stored file with library_file, so a command's answer is
 * compared with what reached the disk. Where a command must refuse, the file is compared as raw
 * text, which also reveals a reordering or a changed time stamp.
 */
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "commands/project_test_support.h"
#include "model/script_library.h"

namespace lumavant::commands {
namespace {

namespace fs = std::filesystem;
using testing::DataFolderHarness;
using testing::error_of;
using testing::file_text;
using testing::FileSizeLimit;
using testing::hidden_files;
using testing::put;
using testing::text_of;

// Serves both save and update: without an id the key is left out entirely rather than sent as
// null. The source is an unfinished function and the parameters are not JSON, so a command that
// parsed either would refuse these arguments.
json::Value script_args(std::string name, std::optional<std::string> id = std::nullopt) {
    json::Value args = json::Value::object({{"name", std::move(name)},
                                            {"description", "Beschreibung"},
                                            {"sourceCode", "function render( -- kaputt"},
                                            {"parameterJson", "kein json"}});
    if (id) args.set("id", *id);
    return args;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A file that does not
// parse marks the test as failed and yields an empty library, so the caller continues with zero
// scripts.
model::ScriptLibrary library_file(const DataFolderHarness& h) {
    auto library = model::read_script_library(file_text(h.data / "skript_bibliothek.json"));
    EXPECT_TRUE(library) << library.error();
    return library ? *library : model::ScriptLibrary{};
}

TEST(LibraryCommands, FirstSaveCreatesAVersionOneLibrary) {
    DataFolderHarness h;
    EXPECT_EQ(text_of(h.call("load_script_library")), "[]");
    // Loading from a folder that does not exist answers an empty list and must not create the
    // folder; only the save below does.
    EXPECT_FALSE(fs::exists(h.data));

    std::string id = text_of(h.call("save_script_to_library", script_args("Welle")));
    EXPECT_TRUE(std::regex_match(id, std::regex(testing::kUuidPattern))) << id;

    const std::string file = file_text(h.data / "skript_bibliothek.json");
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    // It pins the two-space indentation and that the version comes before the scripts.
    EXPECT_EQ(file.rfind("{\n  \"version\": 1,\n  \"skripte\": [\n", 0), 0u) << file;
    model::ScriptLibrary library = library_file(h);
    ASSERT_EQ(library.skripte.size(), 1u);
    const model::SavedScript& saved = library.skripte[0];
    EXPECT_EQ(saved.id, id);
    EXPECT_EQ(saved.name, "Welle");
    // Stored as sent: neither the script nor its parameters are checked.
    EXPECT_EQ(saved.source_code, "function render( -- kaputt");
    EXPECT_EQ(saved.parameter_json, "kein json");
    EXPECT_TRUE(std::regex_match(saved.created_at, std::regex(testing::kRfc3339Pattern))) << saved.created_at;
    EXPECT_EQ(saved.created_at, saved.updated_at);

    // The list travels as one string holding compact JSON.
    EXPECT_EQ(text_of(h.call("load_script_library")), model::write_saved_script_list_compact(library.skripte));
}

TEST(LibraryCommands, UpdateAndDeleteWorkOnTheIdAsGiven) {
    DataFolderHarness h;
    std::string first = text_of(h.call("save_script_to_library", script_args("Eins")));
    std::string second = text_of(h.call("save_script_to_library", script_args("Zwei")));
    // A copy from before the update, needed because library_file parses the file anew each time
    // and the old creation time would otherwise be gone.
    const model::SavedScript before = library_file(h).skripte[0];

    Reply updated = h.call("update_script_in_library", script_args("Eins neu", first));
    ASSERT_TRUE(updated.ok) << error_of(updated);
    // Update answers null on success, unlike save, which answers the id.
    EXPECT_TRUE(updated.value.is_null());
    model::ScriptLibrary library = library_file(h);
    ASSERT_EQ(library.skripte.size(), 2u);
    EXPECT_EQ(library.skripte[0].id, first);
    EXPECT_EQ(library.skripte[0].name, "Eins neu");
    EXPECT_EQ(library.skripte[0].created_at, before.created_at);
    EXPECT_EQ(library.skripte[1].name, "Zwei");

    // Ids are exact texts; a miss writes nothing.
    std::string upper = second;
    // The cast to unsigned char is required: toupper is undefined for negative char values. Digits
    // and hyphens of the id stay as they are, only its letters change.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string file = file_text(h.data / "skript_bibliothek.json");
    EXPECT_EQ(error_of(h.call("update_script_in_library", script_args("x", upper))),
              "Skript mit ID '" + upper + "' nicht gefunden");
    EXPECT_EQ(error_of(h.call("delete_script_from_library", json::Value::object({{"id", upper}}))),
              "Skript mit ID '" + upper + "' nicht gefunden");
    EXPECT_EQ(file_text(h.data / "skript_bibliothek.json"), file);

    Reply deleted = h.call("delete_script_from_library", json::Value::object({{"id", first}}));
    ASSERT_TRUE(deleted.ok) << error_of(deleted);
    EXPECT_TRUE(deleted.value.is_null());
    library = library_file(h);
    ASSERT_EQ(library.skripte.size(), 1u);
    EXPECT_EQ(library.skripte[0].id, second);
}

TEST(LibraryCommands, ABrokenLibraryIsReportedAndKept) {
    DataFolderHarness h;
    const fs::path path = h.data / "skript_bibliothek.json";
    // The entry is valid JSON but has nothing except an id, so reading fails at the first absent
    // field, `name`.
    put(path, R"({"version": 1, "skripte": [{"id": "a"}]})");
    // Save has to read the existing library before adding to it, so it reports the same error as
    // load instead of starting a new file over the broken one.
    for (const char* command : {"load_script_library", "save_script_to_library"}) {
        std::string refused = error_of(h.call(command, script_args("n")));
        EXPECT_EQ(refused.rfind("Bibliothek-JSON ungueltig: missing field `name`", 0), 0u) << command << ": " << refused;
    }
    EXPECT_EQ(file_text(path), R"({"version": 1, "skripte": [{"id": "a"}]})");
}

TEST(LibraryCommands, AWriteThatFailsKeepsThePreviousLibrary) {
    DataFolderHarness h;
    std::string id = text_of(h.call("save_script_to_library", script_args("Welle")));
    const std::string before = file_text(h.data / "skript_bibliothek.json");
    json::Value large = script_args("Gross");
    // 5 << 20 is 5242880 bytes, more than the 4194304 allowed below, so the script alone is too
    // big for the file, whatever the surrounding JSON adds.
    large.set("sourceCode", std::string(5 << 20, '-'));
    std::string refused;
    {
        // The limit lives only in this block, so it is gone before the checks and the load that
        // follow.
        FileSizeLimit limit(4 << 20);
        refused = error_of(h.call("save_script_to_library", large));
    }
    EXPECT_EQ(refused.rfind("Bibliothek konnte nicht geschrieben werden: ", 0), 0u) << refused;
    EXPECT_EQ(file_text(h.data / "skript_bibliothek.json"), before);
    // A failed save must not leave a partly written hidden file next to the library.
    EXPECT_EQ(hidden_files(h.data), 0);
    const std::string list = text_of(h.call("load_script_library"));
    // The library still loads after the failure: the old id is listed and the name of the refused
    // script is not.
    EXPECT_NE(list.find(id), std::string::npos) << list;
    EXPECT_EQ(list.find("Gross"), std::string::npos);
}

TEST(LibraryCommands, ArgumentsAreReadInOrderBeforeTheFile) {
    DataFolderHarness h;
    json::Value args = script_args("n", "i");
    // Two arguments are wrong at once: sourceCode is absent and parameterJson is a number. The
    // error names only sourceCode, which shows that reading stops at the first bad one.
    args.as_object().erase("sourceCode");
    args.set("parameterJson", 7);
    EXPECT_EQ(error_of(h.call("save_script_to_library", args)),
              "invalid args `sourceCode` for command `save_script_to_library`: command save_script_to_library missing "
              "required key sourceCode");
    // Several keys are absent here too, yet id is the one reported, so update reads it ahead of
    // the description and the source.
    EXPECT_EQ(error_of(h.call("update_script_in_library", json::Value::object({{"name", "n"}}))),
              "invalid args `id` for command `update_script_in_library`: command update_script_in_library missing "
              "required key id");
    EXPECT_FALSE(fs::exists(h.data));
}

}  // namespace
}  // namespace lumavant::commands

/*
 * Drives the export_theme command through a CommandHarness and checks both the reply and the file
 * left on disk. Each test gets its own ScratchDir, and export_args builds the request from the
 * theme text and a target path. One test covers the successful write, the other the refusals,
 * which must leave an existing file as it was.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/effect_commands_support.h"
#include "util/fs.h"

namespace lumavant::commands {
namespace {

namespace fs = std::filesystem;
using testing::CommandHarness;
using testing::error_of;
using testing::ScratchDir;

constexpr const char* kTheme = "{\n  \"id\": \"mein\",\n  \"name\": \"Mein Theme\",\n  \"typ\": \"dunkel\",\n"
                               "  \"farben\": {\n    \"akzent\": \"#ff8800\"\n  }\n}";

json::Value export_args(std::string_view theme, const fs::path& path) {
    return json::Value::object({{"themeJson", theme}, {"path", path.string()}});
}

// The file holds the text exactly as the page wrote it (its indentation included).
TEST(ThemeCommands, ExportWritesTheThemeAsSent) {
    CommandHarness h;
    ScratchDir dir;
    fs::path path = dir.path() / "Mein Theme.json";
    Reply exported = h.call("export_theme", export_args(kTheme, path));
    ASSERT_TRUE(exported.ok) << error_of(exported);
    EXPECT_TRUE(exported.value.is_null());
    // The fallback "<missing>" differs from kTheme, so an unreadable file fails the comparison
    // too.
    EXPECT_EQ(util::read_file(path).value_or("<missing>"), kTheme);
}

// What is not one theme record, or cannot be written, fails with its reason and keeps the old file.
TEST(ThemeCommands, ExportRefusesWhatIsNoThemeAndKeepsThePreviousFile) {
    CommandHarness h;
    ScratchDir dir;
    fs::path path = dir.path() / "t.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // first export runs.
    std::ofstream(path) << "previous";
    struct Case {
        std::string theme;
        std::string error_start;
    };
    for (const Case& c : {Case{"[1, 2]", "Ungueltiges Theme: "}, Case{"{\"id\": ", "Ungueltiges Theme: "},
                          Case{"\"text\"", "Ungueltiges Theme: "}, Case{"{} {}", "Ungueltiges Theme: "}}) {
        std::string error = error_of(h.call("export_theme", export_args(c.theme, path)));
        // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
        // parser's detail after it free.
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << c.theme << ": " << error;
    }
    EXPECT_EQ(util::read_file(path).value_or(""), "previous");

    // The parent folder is never created, so a valid theme reaches the write step and fails there.
    fs::path nowhere = dir.path() / "missing-folder" / "t.json";
    std::string error = error_of(h.call("export_theme", export_args(kTheme, nowhere)));
    EXPECT_EQ(error.rfind("Datei konnte nicht geschrieben werden: ", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(nowhere));
    EXPECT_NE(error_of(h.call("export_theme", json::Value::object({{"themeJson", kTheme}}))), "");
}

}  // namespace
}  // namespace lumavant::commands

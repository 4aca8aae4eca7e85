// Every file the studio writes, at its reader's limit - 1, the limit and the limit + 1: written when
// its reader takes it back (indented, or compact once only that fits), and then read back as it was
// written; refused in the reader's own words, with the previous file kept, when it would not be.
#include "model/read_back.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/preset.h"
#include "model/project.h"
#include "model/script_library.h"
#include "support/data_file_helpers.h"
#include "util/temp_dir.h"

namespace lumavant::model {
namespace {

using lumavant::testing::TempDir;
using lumavant::testing::file_text;
using lumavant::testing::fixed_clock;
using lumavant::testing::put;

// Makes `filler` as long as it takes for `record` to measure `bytes` (ASCII: one byte a character).
template <class T>
void pad(T& record, std::string& filler, std::size_t bytes, json::Style style) {
    filler.clear();
    filler.assign(bytes - json_text_bytes(record, style), 'x');
    ASSERT_EQ(json_text_bytes(record, style), bytes);
}

// One writer and its reader.
struct Writer {
    std::string name;
    std::string file;        // in the data folder
    std::size_t limit;       // of the reader
    bool has_forms;          // written indented or compact; else measured as it stands
    std::string refusal;     // at limit + 1
    // Writes something that measures `bytes` (in `style` when the writer has forms); `sent` is its
    // compact text, which the reader must give back.
    std::function<util::Status(const std::filesystem::path& dir, std::size_t bytes, json::Style style,
                               std::string& sent)>
        write;
    std::function<util::Result<std::string>(const std::filesystem::path& dir)> read_back;  // compact text
};

std::vector<Writer> writers() {
    return {
        {"project save", "show.lumavant", util::kMaxProjectFileBytes, true,
         "Datei konnte nicht geschrieben werden: file is larger than 33554432 bytes",
         [](const std::filesystem::path& dir, std::size_t bytes, json::Style style, std::string& sent) {
             ProjectFile project;
             pad(project, project.metadata.name, bytes, style);
             sent = json::to_compact(project);
             return save_project_file(dir / "show.lumavant", project);
         },
         [](const std::filesystem::path& dir) -> util::Result<std::string> {
             auto text = open_project_file(dir / "show.lumavant");
             if (!text) return util::err(text.error());
             return json::to_compact(*parse_project_file(*text));
         }},
        {"project autosave", "autosave.lumavant", util::kMaxProjectFileBytes, false,
         "Autosave konnte nicht geschrieben werden: file is larger than 33554432 bytes",
         [](const std::filesystem::path& dir, std::size_t bytes, json::Style, std::string& sent) -> util::Status {
             ProjectFile project;
             pad(project, project.metadata.name, bytes, json::Style::Compact);
             sent = json::to_compact(project);
             auto written = write_project_autosave(dir, sent);
             if (!written) return util::err(written.error());
             return {};
         },
         [](const std::filesystem::path& dir) { return open_project_file(dir / "autosave.lumavant"); }},
        {"presets", "voreinstellungen.json", util::kMaxPackageFileBytes, true,
         "Voreinstellungen konnten nicht geschrieben werden: file is larger than 16777216 bytes",
         [](const std::filesystem::path& dir, std::size_t bytes, json::Style style, std::string& sent) {
             PresetCollection presets;
             presets.voreinstellungen.push_back(Preset{"p1", "Look", "", "[]", "#fff", "t", "t", std::nullopt});
             pad(presets, presets.voreinstellungen[0].description, bytes, style);
             sent = json::to_compact(presets);
             return write_preset_collection(dir, presets);
         },
         [](const std::filesystem::path& dir) -> util::Result<std::string> {
             if (auto list = load_preset_list_compact(dir); !list) return util::err(list.error());
             auto presets = load_preset_collection(dir);
             if (!presets) return util::err(presets.error());
             return json::to_compact(*presets);
         }},
        // The file's own limit (256 MiB) is never the tighter: the list a window is answered is.
        {"script library", "skript_bibliothek.json", util::kMaxAnsweredJsonBytes, false,
         "Bibliothek konnte nicht geschrieben werden: list is larger than 33554432 bytes",
         [](const std::filesystem::path& dir, std::size_t bytes, json::Style, std::string& sent) {
             ScriptLibrary library;
             library.skripte.push_back(SavedScript{"s1", "Skript", "", "", "[]", "t", "t"});
             pad(library.skripte, library.skripte[0].source_code, bytes, json::Style::Compact);
             sent = json::to_compact(library.skripte);
             return write_script_library_file(dir, library);
         },
         [](const std::filesystem::path& dir) { return load_script_list_compact(dir); }},
    };
}

struct Row {
    std::ptrdiff_t from_limit;
    json::Style style;
    std::optional<json::Style> written;  // none: refused
};

TEST(ReadBack, EveryWriterAtItsReadersLimitWritesWhatReadsBackAndRefusesTheRest) {
    using json::Style;
    const std::vector<Row> with_forms = {
        {-1, Style::Indented, Style::Indented}, {0, Style::Indented, Style::Indented},
        {+1, Style::Indented, Style::Compact},  // what opens must save: compact where indented is over
        {0, Style::Compact, Style::Compact},    {+1, Style::Compact, std::nullopt},
    };
    const std::vector<Row> as_it_stands = {
        {-1, Style::Compact, Style::Compact}, {0, Style::Compact, Style::Compact}, {+1, Style::Compact, std::nullopt}};

    for (const Writer& writer : writers()) {
        for (const Row& row : writer.has_forms ? with_forms : as_it_stands) {
            SCOPED_TRACE(writer.name + " at limit " + std::to_string(row.from_limit) +
                         (row.style == Style::Indented ? " indented" : " compact"));
            TempDir dir;
            put(dir / writer.file, "previous");
            std::string sent;
            auto written = writer.write(dir.path(), writer.limit + row.from_limit, row.style, sent);
            if (!row.written) {
                ASSERT_FALSE(written);
                EXPECT_EQ(written.error(), writer.refusal);
                EXPECT_EQ(file_text(dir / writer.file), "previous");
                continue;
            }
            ASSERT_TRUE(written) << written.error();
            if (writer.has_forms) {
                EXPECT_EQ(file_text(dir / writer.file).starts_with("{\n"), row.written == Style::Indented);
            }
            auto read = writer.read_back(dir.path());
            ASSERT_TRUE(read) << read.error();
            EXPECT_TRUE(*read == sent);  // not EXPECT_EQ: a failure would print megabytes
        }
    }
}

TEST(ReadBack, PresetsThatWouldNotLoadTogetherAreRefusedAndTheListStaysUsable) {
    TempDir dir;
    auto nine_mib = [] {
        return PresetFields{"Show", std::string(std::size_t{9} << 20, 'd'), "[]", "#fff", std::nullopt};
    };
    ASSERT_TRUE(add_preset_entry(dir.path(), nine_mib(), fixed_clock("t")));
    auto second = add_preset_entry(dir.path(), nine_mib(), fixed_clock("t"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Voreinstellungen konnten nicht geschrieben werden: file is larger than 16777216 bytes");

    auto list = load_preset_collection(dir.path());
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->voreinstellungen.size(), 1u);
    EXPECT_TRUE(delete_preset_entries(dir.path(), list->voreinstellungen[0].id));
}

TEST(ReadBack, ALibraryListTooLargeForAWindowIsRefusedOnLoadAndCanStillShrink) {
    // A file made elsewhere (an older studio wrote any size): the load says why instead of answering
    // a list no window can take, and deleting entries brings the list back within its bound.
    TempDir dir;
    ScriptLibrary library;
    for (const char* id : {"a", "b", "c"})
        library.skripte.push_back(SavedScript{id, "S", "", std::string(std::size_t{12} << 20, '-'), "[]", "t", "t"});
    put(dir / "skript_bibliothek.json", json::to_pretty(library));

    auto loaded = load_script_list_compact(dir.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Bibliothek konnte nicht gelesen werden: list is larger than 33554432 bytes");
    auto added = add_script_library_entry(dir.path(), ScriptFields{"S", "", "-", "[]"}, fixed_clock("t"));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "Bibliothek konnte nicht geschrieben werden: list is larger than 33554432 bytes");

    ASSERT_TRUE(delete_script_library_entries(dir.path(), "c"));
    auto shrunk = load_script_list_compact(dir.path());
    ASSERT_TRUE(shrunk) << shrunk.error();
}

}  // namespace
}  // namespace lumavant::model

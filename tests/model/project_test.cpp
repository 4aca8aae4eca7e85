/*
 * Checks the project format in three layers: text to record and back, the version gate, and the
 * functions that open, save and autosave on disk. Nearly all inputs grow out of `project_text`,
 * which wraps a fixed metadata block and appends extra members, so expected error columns can be
 * counted from its length. Disk tests compare whole file contents before and after a refused call,
 * since a refusal must leave the old file as it was. Size and bounds limits are tried through
 * opening, saving and autosaving alike. The last tests cover the autosave copy and the list of
 * recent projects, both stored as plain text.
 */
#include "model/project.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "model/json_size.h"
#include "model/sequence_bounds.h"
#include "support/file_size_limit.h"
#include "util/fs.h"
#include "util/temp_dir.h"

namespace lumavant::model {
namespace {

using lumavant::testing::TempDir;

// This block is 88 characters long, and the columns expected in the error table depend on that.
// Changing a value or a space here shifts them.
constexpr std::string_view kMetadata =
    R"("metadata": {"name": "P", "created_at": "c", "saved_at": "s", "studio_version": "0.1.0"})";

// Yields the smallest valid project, 111 characters. `more` goes in just before the closing brace
// and must bring its own leading comma, so an added member starts at column 111.
std::string project_text(std::string_view more = "") {
    return std::string(R"({"format_version": 1, )") + std::string(kMetadata) + std::string(more) + "}";
}

// On failure the result is the error text in angle brackets, so a comparison with the expected
// content fails and shows the reason, instead of dereferencing an empty result.
std::string read_file(const std::filesystem::path& path) {
    auto text = util::read_file(path);
    return text ? *text : "<" + text.error() + ">";
}

TEST(ProjectFileJson, MinimalProjectIsWrittenWithAllTwelveMembers) {
    // The input has only `format_version` and `metadata`. The other ten members come from
    // defaults, and the writer spells them out, nulls and empty lists included, with no newline at
    // the end.
    auto project = parse_project_file(project_text());
    ASSERT_TRUE(project) << project.error();
    EXPECT_EQ(write_project_file_pretty(*project),
              "{\n"
              "  \"format_version\": 1,\n"
              "  \"metadata\": {\n"
              "    \"name\": \"P\",\n"
              "    \"created_at\": \"c\",\n"
              "    \"saved_at\": \"s\",\n"
              "    \"studio_version\": \"0.1.0\"\n"
              "  },\n"
              "  \"devices\": [],\n"
              "  \"sequences\": [],\n"
              "  \"active_sequence_id\": null,\n"
              "  \"effect\": {\n"
              "    \"active_effect_id\": null,\n"
              "    \"parameter\": {},\n"
              "    \"target_fixture_ids\": null\n"
              "  },\n"
              "  \"ui_state\": {\n"
              "    \"zoom_level\": 0.05,\n"
              "    \"scroll_offset\": 0.0,\n"
              "    \"selected_segment_ids\": []\n"
              "  },\n"
              "  \"led_layout\": {\n"
              "    \"fixture_positionen\": {},\n"
              "    \"vorschau_sichtbar\": true,\n"
              "    \"canvas\": null\n"
              "  },\n"
              "  \"voreinstellungen\": [],\n"
              "  \"cues\": [],\n"
              "  \"target_fps\": 60,\n"
              "  \"audio_settings\": {\n"
              "    \"device\": null,\n"
              "    \"gain\": 1.0,\n"
              "    \"agc\": false\n"
              "  }\n"
              "}");
}

TEST(ProjectFileJson, UntypedMembersAreWrittenInTheWritersForm) {
    // Presets, cues and effect parameters are held as generic JSON, so their content survives but
    // not its spelling. Keys come out sorted, `a` before `b`, and numbers are normalized: `2.50`
    // becomes `2.5` and `1e2` becomes `100.0`, which keeps it a floating point number. An unknown
    // member at the top level is dropped.
    auto project = parse_project_file(project_text(
        R"(, "voreinstellungen": [{"b": 1, "a": 2.50}], "cues": [[-3, 1e2, "x", null, true]],)"
        R"( "effect": {"active_effect_id": "rainbow", "parameter": {"speed": {"Float": 2.50}}, "active_slots": [1],)"
        R"( "unbekannt": 2})"));
    ASSERT_TRUE(project) << project.error();
    const std::string text = write_project_file_pretty(*project);
    EXPECT_NE(text.find("  \"voreinstellungen\": [\n    {\n      \"a\": 2.5,\n      \"b\": 1\n    }\n  ],"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  \"cues\": [\n    [\n      -3,\n      100.0,\n      \"x\",\n      null,\n      true\n    ]\n  ],"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    \"parameter\": {\n      \"speed\": {\n        \"Float\": 2.5\n      }\n    },"),
              std::string::npos)
        << text;
    // `active_slots` is written last in the effect, after `target_fixture_ids`. The expected
    // closing brace right behind it pins that order.
    EXPECT_NE(text.find("    \"target_fixture_ids\": null,\n    \"active_slots\": [\n      1\n    ]\n  },"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("unbekannt"), std::string::npos);
}

TEST(ProjectFileJson, ActiveSlotsAreKeptWholeInOrder) {
    // The first slot carries an `extra` member that no record describes. It has to survive,
    // because slots are kept as generic values, unlike unknown members of the typed records.
    const std::string slots =
        R"([{"slot_id": "slot-7", "effect_id": "rainbow", "target_fixture_ids": null,)"
        R"( "parameter_values": {"speed": {"Float": 0.1}}, "extra": [true]},)"
        R"( {"slot_id": "lua-8", "effect_id": "lua", "target_fixture_ids": ["f-1"], "parameter_values": {}}])";
    auto project = parse_project_file(project_text(R"(, "effect": {"active_slots": )" + slots + "}"));
    ASSERT_TRUE(project) << project.error();
    // The optional separates a missing list from a given one, so it is tested before the size is
    // read.
    ASSERT_TRUE(project->effect.active_slots.has_value());
    ASSERT_EQ(project->effect.active_slots->size(), 2u);
    EXPECT_EQ((*project->effect.active_slots)[0]["slot_id"], json::Value("slot-7"));
    EXPECT_EQ((*project->effect.active_slots)[0]["extra"], json::Value::array({true}));
    EXPECT_EQ((*project->effect.active_slots)[1]["target_fixture_ids"], json::Value::array({"f-1"}));

    // Written and read back: the same two entries, in order.
    auto again = parse_project_file(write_project_file_pretty(*project));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->effect.active_slots, project->effect.active_slots);

    // Without the member, or with null, nothing is held and nothing written.
    for (std::string effect : {"", R"(, "effect": {"active_slots": null})"}) {
        auto plain = parse_project_file(project_text(effect));
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_FALSE(plain->effect.active_slots.has_value());
        // Here null is not written out as it is for `target_fixture_ids`: the member is left out
        // altogether.
        EXPECT_EQ(write_project_file_pretty(*plain).find("active_slots"), std::string::npos);
    }
    // Null counts as absent, but a value of the wrong type is an error, not a silent default.
    auto refused = parse_project_file(project_text(R"(, "effect": {"active_slots": {}})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("invalid type: map, expected a sequence", 0), 0u) << refused.error();
}

TEST(ProjectFileJson, OlderSingleSelectionIsHeldButNotWritten) {
    auto project = parse_project_file(project_text(R"(, "ui_state": {"selected_segment_id": "seg-1"})"));
    ASSERT_TRUE(project) << project.error();
    // The old single id is kept in its own member and is not moved into the list. Code that wants
    // the older selection has to look at both.
    EXPECT_EQ(project->ui_state.selected_segment_id, std::optional<std::string>("seg-1"));
    EXPECT_TRUE(project->ui_state.selected_segment_ids.empty());
    const std::string text = write_project_file_pretty(*project);
    EXPECT_NE(text.find("\"selected_segment_ids\": []\n  },"), std::string::npos) << text;
    // The closing quote and colon in the search text matter: without them it would also match the
    // plural `selected_segment_ids`, which is written.
    EXPECT_EQ(text.find("\"selected_segment_id\":"), std::string::npos);
}

TEST(ProjectFileJson, ArrayFormsNeedTheirLeadingMembers) {
    // In the array form trailing members may be missing and take their defaults, but the required
    // leading ones may not. Two elements are enough for a project; the table below shows that one
    // is refused.
    auto short_form = parse_project_file(R"([0, ["n", "c", "s", "v"]])");
    ASSERT_TRUE(short_form) << short_form.error();
    EXPECT_EQ(short_form->format_version, 0u);
    EXPECT_EQ(short_form->target_fps, 60u);
    // The same rule inside nested records: an effect needs at least its first element, here a null
    // id, and audio settings given as device and gain leave `agc` at false.
    auto members = parse_project_file(project_text(R"(, "effect": [null], "audio_settings": ["Mikrofon", 0.5])"));
    ASSERT_TRUE(members) << members.error();
    EXPECT_EQ(members->effect, EffectConfiguration{});
    EXPECT_EQ(members->audio_settings.device, std::optional<std::string>("Mikrofon"));
    EXPECT_EQ(members->audio_settings.gain, 0.5f);
    EXPECT_FALSE(members->audio_settings.agc);
}

TEST(ProjectFileJson, ReadErrorsNameTheFaultAndItsPosition) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The columns can be checked by counting. `project_text` puts 110 characters before the added
    // members, so `, "target_fps": -1` ends at 128. A wrong value is reported where it ends, a
    // repeated member where its second key ends (130 for `cues`), and a missing member at the
    // closing brace of its object.
    const Case cases[] = {
        {std::string("{") + std::string(kMetadata) + "}", "missing field `format_version` at line 1 column 90"},
        {R"({"format_version": 1})", "missing field `metadata` at line 1 column 21"},
        {R"({"format_version": 1, "metadata": {"name": "n", "created_at": "c", "saved_at": "s"}})",
         "missing field `studio_version` at line 1 column 83"},
        {project_text(R"(, "target_fps": -1)"), "invalid value: integer `-1`, expected u32 at line 1 column 128"},
        {project_text(R"(, "target_fps": 30.5)"), "invalid type: floating point `30.5`, expected u32 at line 1 column 130"},
        {R"({"format_version": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
        {R"({"format_version": 1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 22"},
        {project_text(R"(, "devices": null)"), "invalid type: null, expected a sequence at line 1 column 127"},
        {project_text(R"(, "ui_state": null)"), "invalid type: null, expected struct UiState at line 1 column 128"},
        {project_text(R"(, "voreinstellungen": null)"), "invalid type: null, expected a sequence at line 1 column 136"},
        {project_text(R"(, "cues": [], "cues": [])"), "duplicate field `cues` at line 1 column 130"},
        {project_text(R"(, "active_sequence_id": 3)"), "invalid type: integer `3`, expected a string at line 1 column 135"},
        {project_text(R"(, "audio_settings": {"gain": "laut"})"),
         "invalid type: string \"laut\", expected f32 at line 1 column 145"},
        {project_text(R"(, "effect": {"parameter": []})"), "invalid type: sequence, expected a map at line 1 column 136"},
        {R"([1])", "invalid length 1, expected struct ProjectFile with 12 elements at line 1 column 3"},
        {R"([1, ["n", "c", "s"]])", "invalid length 3, expected struct ProjectMetadata with 4 elements at line 1 column 19"},
        {R"([1, ["n", "c", "s", "v"], [], [], null, []])",
         "invalid length 0, expected struct EffectConfiguration with 4 elements at line 1 column 42"},
        {project_text() + " x", "trailing characters at line 1 column 113"},
        {project_text().substr(0, 60), "EOF while parsing an object at line 1 column 60"},
        {"Projekt", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const Case& c : cases) {
        auto project = parse_project_file(c.text);
        ASSERT_FALSE(project) << c.text;
        EXPECT_EQ(project.error(), c.error) << c.text;
    }
}

// Fills every top-level member with something other than its default, so that a member lost in
// writing or reading shows up in the comparison. The `target_fps` of 0 is deliberate input: it
// must not be taken for a missing value and turned into 60.
ProjectFile sample_project() {
    const std::string text = project_text(R"(,
        "devices": [{"id": "d", "name": "Controller", "protocol": "Sacn", "connection": {"ip": "10.0.0.2", "port": 5568},
                     "fixtures": [{"id": "f", "name": "Strip", "led_type": "RGBW", "start_address": 4, "universe": 1,
                                   "led_count": 50, "color_order": [1, 0, 2, 3]}],
                     "status": {"Error": "weg"}, "fixture_gruppen": [{"id": "g", "name": "G", "fixture_ids": ["f"]}]}],
        "sequences": [{"id": "s1", "label": "Show", "duration_ms": 60000, "bpm": 120.5, "segments": [],
                       "loop_active": true, "loop_crossfade_ms": 250,
                       "tracks": [{"id": "t1", "index": 0, "name": "Spur", "color": "#6366f1"}],
                       "markers": [{"id": "m1", "time_ms": 1000, "label": "Drop", "color": "#fff", "kind": "Cue"}]}],
        "active_sequence_id": "s1",
        "effect": {"active_effect_id": "plasma", "parameter": {"hue": {"Float": 0.25}}, "target_fixture_ids": ["f"]},
        "ui_state": {"zoom_level": 0.5, "scroll_offset": 12.5, "selected_segment_ids": ["a", "b"]},
        "led_layout": {"fixture_positionen": {"f": {"x": 3, "y": 4}}, "canvas": {"breite": 20, "platzierungen": {"f": [1, 2, 90]}}},
        "voreinstellungen": [{"name": "Look", "slots": [{"n": -1}]}],
        "cues": [{"nummer": 1}],
        "target_fps": 0,
        "audio_settings": {"device": "Line In", "gain": 0.1, "agc": true})");
    auto project = parse_project_file(text);
    // A function that returns a value cannot use the `ASSERT_` macros, so this records the failure
    // and falls back to an empty project. The size checks in the calling test then stop it.
    EXPECT_TRUE(project) << project.error();
    return project ? *project : ProjectFile{};
}

TEST(ProjectFileJson, WrittenProjectReadsBackEqual) {
    const ProjectFile project = sample_project();
    ASSERT_EQ(project.devices.size(), 1u);
    ASSERT_EQ(project.sequences.size(), 1u);
    EXPECT_EQ(project.target_fps, 0u);
    // 0.1 has no exact binary form, so the float is compared with a small tolerance.
    EXPECT_FLOAT_EQ(project.audio_settings.gain, 0.1f);
    const std::string text = write_project_file_pretty(project);
    auto back = parse_project_file(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, project);
    // The gain has to be written with the shortest digits that identify the float. Widened to
    // double first, it would appear as 0.10000000149 and so on.
    EXPECT_NE(text.find("\"gain\": 0.1,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"target_fps\": 0,"), std::string::npos);
    // Writing the reread record must give identical bytes, so repeated saves of an unchanged
    // project do not alter the file.
    EXPECT_EQ(write_project_file_pretty(*back), text);
}

TEST(ProjectFileJson, NonFiniteGainIsWrittenAsNullAndDoesNotReadBack) {
    ProjectFile project;
    // JSON has no way to write NaN. The writer puts null in its place, and the reader takes null
    // for a gain as a type error, so such a project can be written but not parsed again.
    project.audio_settings.gain = std::numeric_limits<float>::quiet_NaN();
    const std::string text = write_project_file_pretty(project);
    EXPECT_NE(text.find("\"gain\": null,"), std::string::npos) << text;
    auto back = parse_project_file(text);
    ASSERT_FALSE(back);
    // The line number is left open, as it depends on the length of the indented text.
    EXPECT_NE(back.error().find("invalid type: null, expected f32 at line "), std::string::npos) << back.error();
}

TEST(ProjectFormatVersion, ZeroAndOneOpenLargerAreRefused) {
    // Version 0 passes as well as 1, so 1 is an upper bound and not a required value.
    EXPECT_TRUE(check_project_format_version(0));
    EXPECT_TRUE(check_project_format_version(1));
    auto two = check_project_format_version(2);
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error(), "Nicht unterstuetzte Format-Version: 2. Maximal unterstuetzt: 1");
}

TEST(ProjectFileOnDisk, OpenGivesTheFilesOwnTextOnceItChecksOut) {
    TempDir dir;
    // Odd spacing, a tab, an unknown member and a final newline would all vanish if the record
    // were written out again. Getting them back proves that parsing serves as a check and the
    // original text is returned.
    const std::string foreign = "{ \"format_version\" : 0,\n\t" + std::string(kMetadata) + ", \"extra\": {\"z\": 1} }\n";
    ASSERT_TRUE(util::write_file_atomic(dir / "a.lumavant", foreign));
    auto opened = open_project_file(dir / "a.lumavant");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, foreign);

    // The text is well formed apart from its version, so this is the version gate's own message,
    // without the prefix that reading errors get.
    ASSERT_TRUE(util::write_file_atomic(dir / "new.lumavant", R"({"format_version": 2, )" + std::string(kMetadata) + "}"));
    auto newer = open_project_file(dir / "new.lumavant");
    ASSERT_FALSE(newer);
    EXPECT_EQ(newer.error(), "Nicht unterstuetzte Format-Version: 2. Maximal unterstuetzt: 1");

    ASSERT_TRUE(util::write_file_atomic(dir / "bad.lumavant", "{\"format_version\": 1}"));
    auto bad = open_project_file(dir / "bad.lumavant");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Ungueltige Projektdatei: missing field `metadata` at line 1 column 21");

    // A missing project file is an error carrying the system's reason, whereas a missing preset
    // list or autosave counts as simply not there.
    auto missing = open_project_file(dir / "missing.lumavant");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Datei konnte nicht gelesen werden: No such file or directory (os error 2)");
}

TEST(ProjectFileOnDisk, SaveWritesTheRecordAndKeepsTheOldFileOnBadInput) {
    TempDir dir;
    // The path has no extension, and saving must use it as given; the check for `show.lumavant`
    // below confirms that none is appended.
    const std::filesystem::path path = dir / "show";
    const std::string input = project_text(R"(, "effect": {"active_slots": [{"a": 1}]}, "unbekannt": 1)");
    ASSERT_TRUE(save_project_file(path, input));
    const std::string saved = read_file(path);
    // Unlike opening, saving a text goes through the record: the file holds the writer's own form,
    // with slots kept and the unknown member gone.
    EXPECT_EQ(saved, write_project_file_pretty(*parse_project_file(input)));
    EXPECT_NE(saved.find("active_slots"), std::string::npos);
    EXPECT_EQ(saved.find("unbekannt"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "show.lumavant"));

    // The text breaks off after 20 characters. Since it is parsed before the file is touched, the
    // earlier save stays intact.
    auto refused = save_project_file(path, "{\"format_version\": 1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Ungueltige Projektdatei: EOF while parsing an object at line 1 column 20");
    EXPECT_EQ(read_file(path), saved);

    // Saving a project does not create missing folders, so a mistyped path gives an error instead
    // of a new folder tree.
    auto unwritable = save_project_file(dir / "no-folder" / "x.lumavant", input);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error(), "Datei konnte nicht geschrieben werden: No such file or directory (os error 2)");

    // A write that fails on the way keeps the saved file and leaves no temporary file beside it.
    {
        // A limit of 16 is far below the size of any project, so the write itself fails after the
        // checks have passed. The inner block confines the limit, so it is gone before the file is
        // read and the folder listed.
        lumavant::testing::FileSizeLimit limit(16);
        auto too_large = save_project_file(path, project_text(R"(, "unbekannt": 2)"));
        ASSERT_FALSE(too_large);
        EXPECT_EQ(too_large.error(), "Datei konnte nicht geschrieben werden: File too large (os error 27)");
    }
    EXPECT_EQ(read_file(path), saved);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    // The whole folder listing is compared, which catches leftovers under whatever name a
    // temporary file might have.
    EXPECT_EQ(names, std::vector<std::string>{"show"});
}

// A text of exactly `size` bytes that reads as a project: its bulk in a member no record knows.
std::string project_of_size(std::size_t size) {
    // Measures the project with an empty value first; the filler then makes up the difference. The
    // frame takes 126 bytes, so the full 33554432 need 33554306 letters. `size` must not be
    // smaller than the frame, because the unsigned subtraction would wrap to a huge count.
    const std::string frame = project_text(R"(, "zukunft": "")");
    return project_text(R"(, "zukunft": ")" + std::string(size - frame.size(), 'z') + "\"");
}

const std::string kTooLarge = "file is larger than 33554432 bytes";

TEST(ProjectFileOnDisk, OneSizeLimitHoldsForOpeningSavingAndTheAutosave) {
    // Ties the constant to the number spelled out in `kTooLarge`, so changing the limit fails here
    // first and not in a puzzling message comparison.
    ASSERT_EQ(util::kMaxProjectFileBytes, std::size_t{33554432});
    TempDir dir;
    // The limit is inclusive: exactly this many bytes must open, and one more must not.
    const std::string at_limit = project_of_size(util::kMaxProjectFileBytes);
    ASSERT_EQ(at_limit.size(), util::kMaxProjectFileBytes);
    ASSERT_TRUE(util::write_file_atomic(dir / "at.lumavant", at_limit));
    auto opened = open_project_file(dir / "at.lumavant");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->size(), at_limit.size());

    ASSERT_TRUE(util::write_file_atomic(dir / "over.lumavant", project_of_size(util::kMaxProjectFileBytes + 1)));
    auto over = open_project_file(dir / "over.lumavant");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "Datei konnte nicht gelesen werden: " + kTooLarge);

    // The autosave copy: at the limit written, one byte over refused with the old copy kept.
    ASSERT_TRUE(write_project_autosave(dir.path(), at_limit));
    auto autosave = write_project_autosave(dir.path(), project_of_size(util::kMaxProjectFileBytes + 1));
    ASSERT_FALSE(autosave);
    EXPECT_EQ(autosave.error(), "Autosave konnte nicht geschrieben werden: " + kTooLarge);
    // Only the size is compared, which is enough to show that the longer text did not replace the
    // copy.
    EXPECT_EQ(read_file(dir / "autosave.lumavant").size(), at_limit.size());

    // A save is measured as it will be written: indented at the limit, compact once only that fits,
    // and a byte over even compact refused with the old file kept.
    ProjectFile large;
    // The name is still empty here, so this is the fixed cost of the indented text. Each `n` needs
    // no escaping and adds exactly one byte, which brings the file to the limit.
    const std::size_t frame = json_text_bytes(large, json::Style::Indented);
    large.metadata.name = std::string(util::kMaxProjectFileBytes - frame, 'n');
    ASSERT_TRUE(save_project_file(dir / "show", large));
    EXPECT_EQ(read_file(dir / "show").size(), util::kMaxProjectFileBytes);
    // One more byte makes the indented form too large. The save must then switch to the compact
    // form instead of refusing, as the comparison with `to_compact` shows.
    large.metadata.name += 'n';
    ASSERT_TRUE(save_project_file(dir / "show", large));
    const std::string saved = read_file(dir / "show");
    EXPECT_EQ(saved, json::to_compact(large));
    // `saved` is the compact text with the current name, so adding the remaining room plus one
    // puts even the compact form a single byte over.
    large.metadata.name.append(util::kMaxProjectFileBytes - saved.size() + 1, 'n');
    auto refused = save_project_file(dir / "show", large);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Datei konnte nicht geschrieben werden: " + kTooLarge);
    EXPECT_EQ(read_file(dir / "show"), saved);
}

TEST(ProjectFileOnDisk, ASequenceBeyondItsBoundsIsRefusedEverywhere) {
    TempDir dir;
    // The harmless sequence comes first, so the index in the message must be 1. An error that
    // always named the first sequence would not pass.
    const std::string sequence = R"({"id": "q", "label": "Show", "duration_ms": 1, "segments": [], "loop_active": false})";
    // A label of 1025 characters is one above the 1024 allowed.
    const std::string big = R"({"id": "q", "label": ")" + std::string(1025, 'x') +
                            R"(", "duration_ms": 1, "segments": [], "loop_active": false})";
    const std::string project = project_text(", \"sequences\": [" + sequence + ", " + big + "]");
    const std::string why = "Sequenz zu gross: sequences[1].label hat 1025 Zeichen, erlaubt sind hoechstens 1024";

    // Written with the plain file function, which knows nothing of projects; the save function
    // would refuse this content.
    ASSERT_TRUE(util::write_file_atomic(dir / "big.lumavant", project));
    auto opened = open_project_file(dir / "big.lumavant");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Ungueltige Projektdatei: " + why);

    auto saved = save_project_file(dir / "big.lumavant", project);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Ungueltige Projektdatei: " + why);
    // The file already held this same text, so equality alone shows that it was not reformatted or
    // emptied by the refused save.
    EXPECT_EQ(read_file(dir / "big.lumavant"), project);

    auto autosave = write_project_autosave(dir.path(), project);
    ASSERT_FALSE(autosave);
    EXPECT_EQ(autosave.error(), "Autosave konnte nicht geschrieben werden: " + why);
    // No autosave existed before, and a refused one must not leave an empty or partial file
    // behind, since its mere presence would be reported as a recoverable copy.
    EXPECT_FALSE(std::filesystem::exists(dir / "autosave.lumavant"));
}

// Every door of the project file holds the same bounds: a sequence's and a cue's (its label and its
// show), each refused in the reader's words, and the file kept.
TEST(ProjectFileOnDisk, EveryDoorHoldsTheBoundsOfSequencesAndCues) {
    const std::string markers = [] {
        std::string list;
        // The loop runs to the maximum inclusive, which gives 10001 markers, one too many. The
        // comma goes before every entry but the first, because JSON allows no trailing comma.
        for (std::size_t i = 0; i <= kMaxSequenceMarkers; ++i)
            list += std::string(i ? "," : "") + R"({"id":"m","time_ms":0,"label":"","color":"","kind":"Cue"})";
        return list;
    }();
    const std::string show = R"({"id":"q","label":"Show","duration_ms":1,"segments":[],"loop_active":false,"markers":[)" +
                             markers + "]}";
    struct Case {
        std::string name;
        std::string more;  // the project's members beyond its metadata
        std::string why;
    };
    // Each reason names the path to the fault. A show inside a cue is measured like a sequence of
    // the project and keeps the same wording, but under `cues[1].action.sequence`. Placing the
    // fault in the second element shows that the check goes on past a good first one.
    const std::vector<Case> cases = {
        {"second sequence's markers", R"(, "sequences": [{"id":"a","label":"A","duration_ms":1,"segments":[],"loop_active":false}, )" +
                                          show + "]",
         "Sequenz zu gross: sequences[1].markers hat 10001 Eintraege, erlaubt sind hoechstens 10000"},
        {"cue's show", R"(, "cues": [{"number":"1","action":{"kind":"look","slots":[]}}, {"number":"2","action":{"kind":"show","sequence":)" +
                           show + "}}]",
         "Sequenz zu gross: cues[1].action.sequence.markers hat 10001 Eintraege, erlaubt sind hoechstens 10000"},
        {"cue's label", R"(, "cues": [{"number":"1","label":")" + std::string(1025, 'l') + R"(","action":{"kind":"look","slots":[]}}])",
         "Cue zu gross: cues[0].label hat 1025 Zeichen, erlaubt sind hoechstens 1024"},
    };
    for (const Case& c : cases) {
        // Adds the case name to any failure inside the loop, as the project text is far too long
        // to print.
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string project = project_text(c.more);
        ASSERT_TRUE(util::write_file_atomic(dir / "p.lumavant", project));
        auto opened = open_project_file(dir / "p.lumavant");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "Ungueltige Projektdatei: " + c.why);

        // Parsing alone does not apply the bounds, so a record beyond them can exist in memory.
        // That is why saving a record has to check again and cannot rely on the reader.
        auto record = parse_project_file(project);
        ASSERT_TRUE(record) << record.error();
        // Runs both ways of saving, from text and from a record. They must refuse with the same
        // words, and both have run by the time the first result is looked at.
        for (auto saved : {save_project_file(dir / "p.lumavant", project), save_project_file(dir / "p.lumavant", *record)}) {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error(), "Ungueltige Projektdatei: " + c.why);
        }
        EXPECT_EQ(read_file(dir / "p.lumavant"), project);

        // The autosave checks the same bounds but puts its own prefix in front of the reason.
        auto autosave = write_project_autosave(dir.path(), project);
        ASSERT_FALSE(autosave);
        EXPECT_EQ(autosave.error(), "Autosave konnte nicht geschrieben werden: " + c.why);
        EXPECT_FALSE(std::filesystem::exists(dir / "autosave.lumavant"));
    }
}

// What opens can be saved: a compact project whose indented text would be over the limit.
TEST(ProjectFileOnDisk, ACompactProjectThatOpensSavesAndOpensAgain) {
    TempDir dir;
    std::string cues;
    cues.reserve(std::size_t{16} << 20);
    // Two million entries of 7 bytes with their separating commas come to 15999999 bytes, about
    // half the limit. Indented, each entry takes three lines and 26 bytes, about 52 million in
    // total, which is well over it.
    for (std::size_t i = 0; i < 2000000; ++i) cues += i ? R"(,{"a":0})" : R"({"a":0})";
    std::string project = project_text(", \"cues\": [" + cues + "]");
    // Removes the spaces that `project_text` puts between members. None of the string values
    // contains a space, so the content stays the same.
    std::erase(project, ' ');
    ASSERT_GT(project.size(), std::size_t{15} << 20);
    ASSERT_TRUE(util::write_file_atomic(dir / "p.lumavant", project));
    auto opened = open_project_file(dir / "p.lumavant");
    ASSERT_TRUE(opened) << opened.error();
    auto record = parse_project_file(*opened);
    ASSERT_TRUE(record) << record.error();
    // Confirms that the premise holds: if the indented form did fit, the save below would never
    // need the compact one.
    ASSERT_GT(json_text_bytes(*record, json::Style::Indented), util::kMaxProjectFileBytes);

    ASSERT_TRUE(save_project_file(dir / "p.lumavant", *record));
    auto again = open_project_file(dir / "p.lumavant");
    ASSERT_TRUE(again) << again.error();
    // Compares inside `EXPECT_TRUE` because `EXPECT_EQ` would try to print both records, with two
    // million cues each, on a mismatch.
    EXPECT_TRUE(*parse_project_file(*again) == *record);
}

TEST(ProjectCompanionFiles, AutosaveKeepsTheTextAsSent) {
    TempDir dir;
    const std::filesystem::path data = dir / "data" / "deeper";
    // Two levels of result: the outer one tells whether the lookup worked, the inner one whether a
    // copy exists. A missing folder counts as no copy, not as an error.
    auto none = check_project_autosave(data);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());

    // Lacks the version and the metadata, so it would not open as a project. The autosave stores
    // it all the same, byte for byte, because it does not demand a complete project.
    const std::string sent = R"({"effect": {"active_slots": [1]}, "not even": "a project")";
    auto written = write_project_autosave(data, sent);
    ASSERT_TRUE(written) << written.error();
    // The folders did not exist before, so the write must have created both levels. It returns the
    // path of the copy, the same string that the check reports afterwards.
    EXPECT_EQ(*written, (data / "autosave.lumavant").string());
    EXPECT_EQ(read_file(data / "autosave.lumavant"), sent);
    auto found = check_project_autosave(data);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, std::optional<std::string>(*written));

    EXPECT_TRUE(delete_project_autosave(data));
    EXPECT_FALSE(std::filesystem::exists(data / "autosave.lumavant"));
    // Deleting again succeeds with nothing left to remove, so callers need not check for a copy
    // first.
    EXPECT_TRUE(delete_project_autosave(data));
}

TEST(ProjectCompanionFiles, RecentProjectsAreStoredAsText) {
    TempDir dir;
    auto empty = load_recent_projects(dir.path());
    ASSERT_TRUE(empty) << empty.error();
    // With no file yet, the result is the text of an empty JSON array, which a caller can parse
    // like a stored list, and nothing is created on disk.
    EXPECT_EQ(*empty, "[]");
    EXPECT_FALSE(std::filesystem::exists(dir / "letzte_projekte.json"));

    // The uneven spacing shows that the list is returned as it was saved. The folder `sub` is new,
    // so saving has to create it.
    const std::string list = "[ {\"path\": \"/x.lumavant\"} ]";
    ASSERT_TRUE(save_recent_projects(dir / "sub", list));
    auto loaded = load_recent_projects(dir / "sub");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, list);
}

}  // namespace
}  // namespace lumavant::model

/*
 * Drives the commands that save, open and autosave projects, set their devices and keep the list
 * of recent ones, along with the failures that the data-folder commands share. Each test has a
 * harness of its own, calls commands by name and checks the reply together with what is on disk,
 * in the state or among the events. A saved project is parsed and written anew, whereas opening
 * answers the file's own text. The thread through the tests is that a refused or interrupted
 * command leaves the previous file, device list or folder unchanged.
 */
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/project_test_support.h"
#include "json/writer.h"
#include "logging/capture.h"
#include "model/project.h"
#include "support/umlauts.h"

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

// A fixed past time, so a stamp renewed by a save is sure to differ from it.
constexpr const char* kOldStamp = "2024-05-01T10:00:00+00:00";

// A minimal project with room for more. The extra text goes in after the metadata object and must
// start with its own comma. The name is inserted without escaping, so it must not contain quotes
// or backslashes.
std::string project_text(std::string name = "Show", std::string_view more = "") {
    return R"({"format_version": 1, "metadata": {"name": ")" + name + R"(", "created_at": ")" + kOldStamp +
           R"(", "saved_at": ")" + kOldStamp + R"(", "studio_version": "1.0.13"})" + std::string(more) + "}";
}

json::Value save_args(const std::string& project, const fs::path& path) {
    return json::Value::object({{"projectJson", project}, {"path", path.string()}});
}

// Searching backwards from position 0 compares only the start of the text, so a long text is not
// scanned.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

TEST(ProjectCommands, SaveDropsUnknownKeysAndStampsTheSaveTime) {
    DataFolderHarness h;
    const fs::path path = h.root / "show.lumavant";
    // Has an unknown key at the top level and another inside effect, because dropping them must
    // work at both depths.
    const std::string sent = project_text(
        "Show", R"(, "effect": {"active_effect_id": "regenbogen", "aktive_slots": [1, 2]}, "zukunft": {"x": 1})");

    Reply saved = h.call("save_project", save_args(sent, path));
    ASSERT_TRUE(saved.ok) << error_of(saved);
    EXPECT_TRUE(saved.value.is_null());

    const std::string written = file_text(path);
    EXPECT_TRUE(starts_with(written, "{\n  \"format_version\": 1,\n  \"metadata\": {\n")) << written;
    EXPECT_EQ(written.find("zukunft"), std::string::npos) << written;
    EXPECT_EQ(written.find("aktive_slots"), std::string::npos) << written;
    // The written text ends with its closing brace, without a final newline.
    EXPECT_NE(written.back(), '\n');
    auto project = model::parse_project_file(written);
    ASSERT_TRUE(project) << project.error();
    // Only saved_at is renewed. The creation time and the studio version below must come back as
    // they were sent.
    EXPECT_NE(project->metadata.saved_at, kOldStamp);
    EXPECT_TRUE(std::regex_match(project->metadata.saved_at, std::regex(testing::kRfc3339Pattern)))
        << project->metadata.saved_at;
    EXPECT_EQ(project->metadata.created_at, kOldStamp);
    EXPECT_EQ(project->metadata.studio_version, "1.0.13");
    EXPECT_EQ(project->effect.active_effect_id, "regenbogen");

    // Opening answers the saved text as it stands.
    EXPECT_EQ(text_of(h.call("load_project", json::Value::object({{"path", path.string()}}))), written);
}

TEST(ProjectCommands, ASaveThatFailsLeavesThePreviousFile) {
    DataFolderHarness h;
    const fs::path path = h.root / "show.lumavant";
    // This is not a project itself, which shows that saving never needs to read the file it
    // replaces.
    const std::string previous = "vorher";
    struct Case {
        std::string name;
        std::string project;
        std::string error_prefix;
    };
    // The first four fail while the text is being read, the last two on a bound after it has been
    // read. Column 21 is the closing brace of {"format_version": 1}, where the missing field is
    // noticed.
    const std::vector<Case> cases = {
        {"not JSON", "kein json", "Ungueltige Projektdatei: "},
        {"no metadata", R"({"format_version": 1})",
         "Ungueltige Projektdatei: missing field `metadata` at line 1 column 21"},
        {"trailing text", project_text() + " x", "Ungueltige Projektdatei: trailing characters"},
        {"null devices", project_text("Show", R"(, "devices": null)"), "Ungueltige Projektdatei: invalid type: null"},
        // What opening would refuse is not written either.
        {"sequence label over its bound",
         project_text("Show", R"(, "sequences": [{"id": "q", "label": ")" + std::string(1025, 'x') +
                                  R"(", "duration_ms": 1, "segments": [], "loop_active": false}])"),
         "Ungueltige Projektdatei: Sequenz zu gross: sequences[0].label hat 1025 Zeichen, erlaubt sind hoechstens 1024"},
        {"cue label over its bound",
         project_text("Show", R"(, "cues": [{"number": "1", "label": ")" + std::string(1025, 'x') +
                                  R"(", "action": {"kind": "look", "slots": []}}])"),
         "Ungueltige Projektdatei: Cue zu gross: cues[0].label hat 1025 Zeichen, erlaubt sind hoechstens 1024"},
    };
    for (const Case& c : cases) {
        // Written afresh in each pass, so one case that did overwrite the file could not disturb
        // the next.
        put(path, previous);
        EXPECT_TRUE(starts_with(error_of(h.call("save_project", save_args(c.project, path))), c.error_prefix))
            << c.name;
        EXPECT_EQ(file_text(path), previous) << c.name;
    }

    // A folder that cannot take the file: a file whose parent is a regular file.
    const fs::path under_file = path / "show.lumavant";
    // Here the project is valid and only the place is wrong, so the error is about writing and not
    // about the project's content.
    std::string refused = error_of(h.call("save_project", save_args(project_text(), under_file)));
    EXPECT_TRUE(starts_with(refused, "Datei konnte nicht geschrieben werden: ")) << refused;
    EXPECT_EQ(file_text(path), previous);

    // A write cut short (the file-size limit) keeps the old file whole and leaves no temporary file.
    std::string large;
    {
        FileSizeLimit limit(4 << 20);
        // A name of 5 MiB makes the text larger than the 4 MiB limit. It must not break any bound
        // of its own, or the refusal would come before the write.
        large = project_text(std::string(5 << 20, 'x'));
        refused = error_of(h.call("save_project", save_args(large, path)));
    }
    EXPECT_TRUE(starts_with(refused, "Datei konnte nicht geschrieben werden: ")) << refused;
    EXPECT_EQ(file_text(path), previous);
    // Looks in the folder of the target file, where a leftover would be seen next to the project.
    EXPECT_EQ(hidden_files(h.root.path()), 0);
    // Without the limit the same project saves.
    EXPECT_TRUE(h.call("save_project", save_args(large, path)).ok);
}

// `n` tracks as the elements of a JSON array.
std::string many_tracks(int n) {
    // The ids run from t0 to one below the count. The caller adds the brackets around the list.
    std::string tracks;
    for (int i = 0; i < n; ++i) {
        if (i > 0) tracks += ',';
        tracks += R"({"id":"t)" + std::to_string(i) + R"(","index":0,"name":"","color":""})";
    }
    return tracks;
}

TEST(ProjectCommands, LoadChecksTheTextAndTheVersion) {
    DataFolderHarness h;
    const fs::path path = h.root / "show.lumavant";
    // One table for successes and failures. The flag decides whether the answer is compared whole
    // or only by its start.
    struct Case {
        std::string name;
        std::optional<std::string> file;  // none: no file
        std::string answer;               // the file's text on success, else the error (or its start)
        bool ok;
    };
    // Mixes a tab, uneven spaces, an unknown key in first place and a final newline. Writing the
    // project anew would change them all.
    const std::string odd = "{ \"zukunft\" : [1,2],\n\t\"format_version\":1, \"metadata\": {\"name\": \"n\", "
                            "\"created_at\": \"c\", \"saved_at\": \"s\", \"studio_version\": \"v\"}}\n";
    // Metadata is given as an array here, which is read in field order, so four short strings are
    // enough. Version 0 opens and 2 does not, so the check only sets an upper limit. In the
    // oversized case the filler alone is 33554432 bytes, exactly the limit, and the JSON around it
    // pushes the file over.
    const std::vector<Case> cases = {
        {"unknown keys and another layout come back byte for byte", odd, odd, true},
        {"version 0 opens", R"({"format_version": 0, "metadata": ["n", "c", "s", "v"]})",
         R"({"format_version": 0, "metadata": ["n", "c", "s", "v"]})", true},
        {"version 2 is refused", R"({"format_version": 2, "metadata": ["n", "c", "s", "v"]})",
         "Nicht unterstuetzte Format-Version: 2. Maximal unterstuetzt: 1", false},
        {"not a project", R"({"format_version": 1})",
         "Ungueltige Projektdatei: missing field `metadata` at line 1 column 21", false},
        {"not UTF-8", "{\"format_version\": 1, \"x\": \"\xff\"}",
         "Datei konnte nicht gelesen werden: stream did not contain valid UTF-8", false},
        {"no file", std::nullopt, "Datei konnte nicht gelesen werden: ", false},
        {"larger than a reply can carry",
         R"({"format_version": 1, "metadata": ["n", "c", "s", "v"], "zukunft": ")" + std::string(32 << 20, 'z') + "\"}",
         "Datei konnte nicht gelesen werden: file is larger than 33554432 bytes", false},
        {"a sequence beyond its bounds",
         R"({"format_version": 1, "metadata": ["n", "c", "s", "v"], "sequences": [{"id": "q", "label": "l",)"
         R"( "duration_ms": 1, "segments": [], "loop_active": false, "tracks": [)" + many_tracks(1001) + "]}]}",
         "Ungueltige Projektdatei: Sequenz zu gross: sequences[0].tracks hat 1001 Eintraege, erlaubt sind hoechstens 1000",
         false},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        // In the first pass there is nothing to remove. The error code overload keeps that from
        // throwing, and removing first makes sure the case without a file really has none.
        fs::remove(path, ignored);
        if (c.file) put(path, *c.file);
        Reply reply = h.call("load_project", json::Value::object({{"path", path.string()}}));
        if (c.ok) {
            // Success means the same bytes as the file, not just an equal project.
            EXPECT_EQ(text_of(reply), c.answer) << c.name;
        } else {
            // Comparing the start lets the table leave out the system's own words about a missing
            // file.
            EXPECT_TRUE(starts_with(error_of(reply), c.answer)) << c.name << ": " << error_of(reply);
        }
    }
}

// A project opened in this run makes the soundtracks it names readable, its presets' shows'
// included; one only saved does not.
TEST(ProjectCommands, LoadingAProjectLetsItsSoundtracksBeRead) {
    DataFolderHarness h;
    const fs::path song = h.root / "song.wav";
    const fs::path other = h.root / "other.wav";
    const fs::path preset_song = h.root / "preset song.wav";
    // The length of 16 is needed because the text contains zero bytes: four for RIFF, four for the
    // size and eight for the rest. Without it the string would end at the first zero, after five
    // bytes.
    const std::string wav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
    put(song, wav);
    put(other, wav);
    put(preset_song, wav);
    const fs::path path = h.root / "show.lumavant";
    // The path goes through the JSON writer, so separators and quotes in it are escaped as a JSON
    // string needs.
    auto show = [](const fs::path& soundtrack) {
        return R"({"id": "s1", "label": "Show", "duration_ms": 60000, "bpm": 120,)"
               R"( "segments": [], "loop_active": false, "markers": [], "soundtrack": {"path": )" +
               json::to_compact(json::Value(soundtrack.string())) +
               R"(, "name": "song.wav", "offset_ms": 0, "duration_ms": 1000, "muted": false}})";
    };
    // A preset keeps its show as text inside JSON, so that show is encoded a second time as a
    // string. The preset before it has a sequence that cannot be read; it must neither stop the
    // project from opening nor hide the soundtrack of the one after it.
    const std::string sequence =
        ", \"sequences\": [" + show(song) + "], \"voreinstellungen\": [" +
        R"({"id": "p0", "name": "Kaputt", "sequence_json": "{not a sequence"},)" +
        R"({"id": "p1", "name": "Intro", "description": "", "slots_json": "[]", "color": "#ff0000",)" +
        R"( "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z", "sequence_json": )" +
        json::to_compact(json::Value(show(preset_song))) + "}]";
    auto read = [&](const fs::path& file) { return h.call("read_audio_file", json::Value::object({{"path", file.string()}})); };

    Reply saved = h.call("save_project", save_args(project_text("Show", sequence), path));
    ASSERT_TRUE(saved.ok) << error_of(saved);
    // Saving names the song but does not open it up. The file exists, yet the answer is the same
    // as for a missing one.
    EXPECT_EQ(error_of(read(song)), "Audiodatei nicht gefunden");
    // The same path that was saved is now opened, and this step alone changes the outcome for the
    // two songs.
    ASSERT_TRUE(h.call("load_project", json::Value::object({{"path", path.string()}})).ok);
    Reply bytes = read(song);
    ASSERT_TRUE(bytes.ok) << error_of(bytes);
    EXPECT_EQ(bytes.bytes, wav);
    Reply preset_bytes = read(preset_song);
    ASSERT_TRUE(preset_bytes.ok) << error_of(preset_bytes);
    EXPECT_EQ(preset_bytes.bytes, wav);
    // This file lies in the same folder as the others but no show names it, so access goes by file
    // and not by folder.
    EXPECT_EQ(error_of(read(other)), "Audiodatei nicht gefunden");
}

// Neither device is disconnected here: one says connected and the other carries an error. Both
// forms of status must be replaced when the list is taken over.
constexpr const char* kDevices =
    R"([{"id":"d1","name":"Links","protocol":"ArtNet","connection":{"ip":"10.0.0.5","port":6454},"fixtures":[],)"
    R"("status":"Connected"},)"
    R"({"id":"d2","name":"Rechts","protocol":"Sacn","connection":{"ip":"10.0.0.6","port":5568},"fixtures":[],)"
    R"("status":{"Error":"kaputt"}}])";

TEST(ProjectCommands, ProjectDevicesReplaceTheListDisconnected) {
    DataFolderHarness h;
    Reply set = h.call("set_project_devices", json::Value::object({{"devicesJson", kDevices}}));
    ASSERT_TRUE(set.ok) << error_of(set);
    EXPECT_TRUE(set.value.is_null());
    {
        // The lock is held only in this block and is given back before the test goes on to further
        // commands.
        auto locked = h.state->lock();
        ASSERT_EQ(locked->devices.size(), 2u);
        EXPECT_EQ(locked->devices[0].id, "d1");
        EXPECT_EQ(locked->devices[1].id, "d2");
        // A status stored in a project says nothing about the present, so each device starts out
        // disconnected, whatever the text said.
        for (const model::Device& device : locked->devices)
            EXPECT_EQ(device.status, model::DeviceStatus::disconnected()) << device.id;
    }
    auto events = h.events->named("geraete-aktualisiert");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].payload.is_null());
    // With the check above this means one event in total for the whole list, not one for each
    // device.
    EXPECT_EQ(h.events->events().size(), 1u);

    // A list that does not read changes nothing and tells nobody.
    h.events->clear();
    // In turn: an array cut short, text after the array, an object where a list is expected, and a
    // device with nothing but an id.
    for (std::string bad : {"[", "[] x", "{}", R"([{"id":"d3"}])"}) {
        std::string refused = error_of(h.call("set_project_devices", json::Value::object({{"devicesJson", bad}})));
        EXPECT_TRUE(starts_with(refused, "Ungueltige Devicee-Daten: ")) << bad << ": " << refused;
        // Still the two devices from before, so the new list is read completely before the old one
        // is replaced.
        EXPECT_EQ(h.state->lock()->devices.size(), 2u) << bad;
    }
    EXPECT_TRUE(h.events->events().empty());
}

TEST(ProjectCommands, AutosaveCopyIsKeptAsSentAndFoundByPath) {
    DataFolderHarness h;
    const std::string expected_path = (h.data / "autosave.lumavant").string();
    // No copy is a normal answer: the reply is null, and the next line checks that it is not an
    // error.
    EXPECT_TRUE(h.call("check_project_autosave").value.is_null());
    EXPECT_TRUE(h.call("check_project_autosave").ok);

    // Not read as a project: any text, unknown keys and all.
    const std::string copy = R"({"kein": "projekt")";
    // The answer is the path of the copy, the same one that the check command gives afterwards.
    EXPECT_EQ(text_of(h.call("project_autosave", json::Value::object({{"projectJson", copy}}))), expected_path);
    EXPECT_EQ(file_text(h.data / "autosave.lumavant"), copy);
    EXPECT_EQ(text_of(h.call("check_project_autosave")), expected_path);

    // A copy that cannot be written keeps the one before.
    {
        // 5 MiB of spaces exceed this limit, so the write breaks off partway. The copy made
        // earlier has to survive it.
        FileSizeLimit limit(4 << 20);
        std::string refused =
            error_of(h.call("project_autosave", json::Value::object({{"projectJson", std::string(5 << 20, ' ')}})));
        EXPECT_TRUE(starts_with(refused, "Autosave konnte nicht geschrieben werden: ")) << refused;
    }
    EXPECT_EQ(file_text(h.data / "autosave.lumavant"), copy);
    // Nothing but the finished copy may remain, as with a saved project.
    EXPECT_EQ(hidden_files(h.data), 0);

    for (int i = 0; i < 2; ++i) {  // the second delete finds nothing and still succeeds
        Reply deleted = h.call("delete_project_autosave");
        ASSERT_TRUE(deleted.ok) << error_of(deleted);
        EXPECT_TRUE(deleted.value.is_null());
        EXPECT_FALSE(fs::exists(h.data / "autosave.lumavant"));
        EXPECT_TRUE(h.call("check_project_autosave").value.is_null());
    }
}

// A project whose one cue has a number of `chars` two-byte characters.
std::string project_with_cue_number(std::size_t chars) {
    // Two-byte characters tell a bound in characters from one in bytes: 1024 of them take 2048
    // bytes and must still pass.
    return project_text("Show", R"(, "cues": [{"number": ")" + lumavant::testing::umlauts(chars) +
                                    R"(", "label": "", "action": {"kind": "look", "slots": []}}])");
}

// Saving, opening and autosaving hold a cue's number to its bound, as set_cues does; a refusal keeps
// the file there was.
TEST(ProjectCommands, EveryProjectDoorHoldsACuesNumberToItsBound) {
    DataFolderHarness h;
    const fs::path path = h.root / "show.lumavant";
    const fs::path copy = h.data / "autosave.lumavant";
    // The pair around the bound: 1024 characters are accepted by all three commands, 1025 by none.
    const std::string at_bound = project_with_cue_number(1024);
    const std::string over = project_with_cue_number(1025);
    const std::string refusal = "Cue zu gross: cues[0].number hat 1025 Zeichen, erlaubt sind hoechstens 1024";

    ASSERT_TRUE(h.call("save_project", save_args(at_bound, path)).ok);
    // Read from disk and not taken from what was sent, because saving rewrites the text and renews
    // its stamp.
    const std::string saved = file_text(path);
    EXPECT_EQ(text_of(h.call("load_project", json::Value::object({{"path", path.string()}}))), saved);
    ASSERT_TRUE(h.call("project_autosave", json::Value::object({{"projectJson", at_bound}})).ok);

    // The reason is the same text for each command, and only the prefix tells which one refused.
    EXPECT_EQ(error_of(h.call("save_project", save_args(over, path))), "Ungueltige Projektdatei: " + refusal);
    EXPECT_TRUE(file_text(path) == saved);  // not EXPECT_EQ: it would print kilobytes
    EXPECT_EQ(error_of(h.call("project_autosave", json::Value::object({{"projectJson", over}}))),
              "Autosave konnte nicht geschrieben werden: " + refusal);
    // The autosave copy can be compared with the text that was sent, since it is stored without
    // being rewritten.
    EXPECT_TRUE(file_text(copy) == at_bound);

    const fs::path written_elsewhere = h.root / "over.lumavant";
    // Placed on disk directly, because save_project would refuse this text and so opening could
    // not be tested with it.
    put(written_elsewhere, over);
    EXPECT_EQ(error_of(h.call("load_project", json::Value::object({{"path", written_elsewhere.string()}}))),
              "Ungueltige Projektdatei: " + refusal);
}

// An autosave runs on a timer with nobody waiting for its answer: each refusal leaves one error line
// in the log with its reason and none of the document; the same reason again right after is counted
// into the next line, a new reason has its own.
TEST(ProjectCommands, ARefusedAutosaveIsLoggedOnce) {
    DataFolderHarness h;
    // Must exist before the first autosave, so that the lines logged from here on can be looked
    // up.
    logging::ScopedCapture capture;
    auto autosave = [&](const std::string& project) {
        return h.call("project_autosave", json::Value::object({{"projectJson", project}}));
    };
    // Searches the captured lines anew at each call, so later checks see lines added since.
    auto refusals = [&] { return capture.find(logging::Level::Error, "project autosave refused: "); };

    // An accepted copy logs no refusal. It also creates the file that is removed further down.
    ASSERT_TRUE(autosave(project_with_cue_number(10)).ok);
    EXPECT_TRUE(refusals().empty());

    const std::string over = project_with_cue_number(1025);
    const std::string bound_refusal = error_of(autosave(over));
    ASSERT_FALSE(bound_refusal.empty());
    ASSERT_EQ(refusals().size(), 1u);
    // The log line carries exactly the reply's text after its own prefix, so both tell the same
    // reason.
    EXPECT_EQ(refusals()[0].message, "project autosave refused: " + bound_refusal);
    EXPECT_EQ(refusals()[0].target, "lumavant_studio_lib::commands::project_commands");
    // The cue's number is made of umlauts, so two in a row would show that part of the document
    // got into the log.
    EXPECT_EQ(refusals()[0].message.find(lumavant::testing::umlauts(2)), std::string::npos);
    // The command still fails for its caller; only the log line is held back, and the count stays
    // at one.
    EXPECT_FALSE(autosave(over).ok);
    EXPECT_EQ(refusals().size(), 1u);

    // A failed write: the copy's place is taken by a folder.
    fs::remove(h.data / "autosave.lumavant");
    // The folder is given a content of its own, so it can neither be replaced by a file nor be
    // removed as an empty folder.
    fs::create_directories(h.data / "autosave.lumavant" / "inside");
    // This project is within its bounds, so the refusal can only come from the write.
    const std::string write_refusal = error_of(autosave(project_text()));
    EXPECT_TRUE(starts_with(write_refusal, "Autosave konnte nicht geschrieben werden: ")) << write_refusal;
    // The new reason is logged at once, although it follows closely on the first one.
    ASSERT_EQ(refusals().size(), 2u);
    EXPECT_EQ(refusals()[1].message, "project autosave refused: " + write_refusal);
    EXPECT_EQ(capture.find(logging::Level::Error, "").size(), 2u);  // nothing else logged as an error
}

TEST(ProjectCommands, RecentProjectsAreTheUserInterfacesText) {
    DataFolderHarness h;
    // As with presets, asking for a list that was never saved answers an empty one and leaves the
    // folder uncreated.
    EXPECT_EQ(text_of(h.call("load_recent_projects")), "[]");
    EXPECT_FALSE(fs::exists(h.data));
    // The text is deliberately not JSON. It is stored and handed back unread, so its form is a
    // matter for the page alone.
    Reply saved = h.call("save_recent_projects", json::Value::object({{"listJson", "nicht { json"}}));
    ASSERT_TRUE(saved.ok) << error_of(saved);
    EXPECT_TRUE(saved.value.is_null());
    EXPECT_EQ(text_of(h.call("load_recent_projects")), "nicht { json");
    EXPECT_EQ(file_text(h.data / "letzte_projekte.json"), "nicht { json");
}

TEST(ProjectCommands, FolderThatCannotBeMadeIsReported) {
    DataFolderHarness h;
    // A regular file takes the folder's place, so the folder can be neither found nor created.
    put(h.data, "eine Datei, kein Ordner");
    struct Case {
        std::string command;
        json::Value args;
    };
    // These commands write, and each has to make sure of the folder first. Their arguments are
    // valid, so nothing else can fail before that step.
    const std::vector<Case> cases = {
        {"project_autosave", json::Value::object({{"projectJson", "{}"}})},
        {"save_recent_projects", json::Value::object({{"listJson", "[]"}})},
        {"clear_presets", json::Value::object()},
        {"write_presets", json::Value::object({{"presetsJson", R"({"version": 2, "voreinstellungen": []})"}})},
    };
    for (const Case& c : cases) {
        std::string refused = error_of(h.call(c.command, c.args));
        EXPECT_TRUE(starts_with(refused, "Verzeichnis konnte nicht erstellt werden: ")) << c.command << ": " << refused;
    }
    // The file in the way must not be removed or overwritten to make room for the folder.
    EXPECT_EQ(file_text(h.data), "eine Datei, kein Ordner");
}

// Every command that keeps a file in the data folder fails alike when there is no such folder.
TEST(ProjectCommands, UnknownDataFolderIsReportedByEveryDataFileCommand) {
    DataFolderHarness h(/*data_folder_known=*/false);
    // Carries the arguments for saving, updating and deleting a script at once. Keys that a
    // command does not ask for do no harm, and a complete set makes sure that the data folder is
    // what fails. The preset below works the same way.
    const json::Value script = json::Value::object(
        {{"id", "i"}, {"name", "n"}, {"description", "d"}, {"sourceCode", "s"}, {"parameterJson", "[]"}});
    const json::Value preset =
        json::Value::object({{"id", "i"}, {"name", "n"}, {"description", "d"}, {"slotsJson", "[]"}, {"color", "c"}});
    struct Case {
        std::string command;
        json::Value args;
    };
    // A new command that keeps a file in the data folder belongs in this list. Reading, checking
    // and deleting are included, because even they must report the unknown folder and not answer
    // as if nothing were stored.
    const std::vector<Case> cases = {
        {"project_autosave", json::Value::object({{"projectJson", "{}"}})},
        {"check_project_autosave", json::Value::object()},
        {"delete_project_autosave", json::Value::object()},
        {"load_recent_projects", json::Value::object()},
        {"save_recent_projects", json::Value::object({{"listJson", "[]"}})},
        {"load_script_library", json::Value::object()},
        {"save_script_to_library", script},
        {"update_script_in_library", script},
        {"delete_script_from_library", script},
        {"load_presets", json::Value::object()},
        {"save_preset", preset},
        {"update_preset", preset},
        {"delete_preset", preset},
        {"clear_presets", json::Value::object()},
        {"write_presets", json::Value::object({{"presetsJson", R"({"version": 2, "voreinstellungen": []})"}})},
    };
    for (const Case& c : cases) {
        // The whole text is compared, including the reason at its end, so a command with wording
        // of its own would fail.
        EXPECT_EQ(error_of(h.call(c.command, c.args)), "App-Datenverzeichnis konnte nicht ermittelt werden: kein Zuhause")
            << c.command;
    }
}

// Arguments are read before any work: a missing or mistyped one fails with the dispatcher's text and
// no file is touched.
TEST(ProjectCommands, ArgumentsAreCheckedBeforeAnyFileIsTouched) {
    DataFolderHarness h;
    struct Case {
        std::string command;
        json::Value args;
        std::string error;
    };
    // Covers a missing key, a number and a null. For a required text null is a type error, unlike
    // the optional sequence of a preset, where it means none.
    const std::vector<Case> cases = {
        {"save_project", json::Value::object({{"path", "x"}}),
         "invalid args `projectJson` for command `save_project`: command save_project missing required key projectJson"},
        {"project_autosave", json::Value::object({{"projectJson", 5}}),
         "invalid args `projectJson` for command `project_autosave`: invalid type: integer `5`, expected a string"},
        {"save_recent_projects", json::Value::object(),
         "invalid args `listJson` for command `save_recent_projects`: command save_recent_projects missing required "
         "key listJson"},
        {"set_project_devices", json::Value::object({{"devicesJson", json::Value()}}),
         "invalid args `devicesJson` for command `set_project_devices`: invalid type: null, expected a string"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(h.call(c.command, c.args)), c.error) << c.command;
    // The folder itself is missing too, so no command got as far as preparing its write.
    EXPECT_FALSE(fs::exists(h.data));
    // The refused device list must not announce a change either.
    EXPECT_TRUE(h.events->events().empty());
}

}  // namespace
}  // namespace lumavant::commands

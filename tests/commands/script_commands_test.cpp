/*
 * Drives the .hfx package commands through a CommandHarness and checks three things: the reply,
 * the render commands that reached the channel, and the files left on disk. A package travels as
 * JSON text, from create_hfx_from_script to export_hfx, onto disk, and back through import_hfx or
 * into start_hfx_effect, which turns it into an engine StartEffect. Tests share no state, since
 * harnesses and scratch folders are built inside them. Refusals are matched against German message
 * texts, so a changed wording in the commands has to be changed here too.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/effect_commands.h"
#include "commands/effect_commands_support.h"
#include "model/effect_definition.h"
#include "util/fs.h"

namespace lumavant::commands {
namespace {

namespace fs = std::filesystem;
using testing::CommandHarness;
using testing::error_of;
using testing::ScratchDir;
using testing::slot_number;

// An array with one entry, which is why the test below expects exactly one parameter. It stays
// text because parameterJson is a string that holds JSON, not a nested JSON value.
constexpr const char* kSpeedParameter =
    R"([{"id":"speed","name":"Speed","description":null,"group":null,"param_type":{"type":"Float",)"
    R"("config":{"default":1.0,"min":0.0,"max":5.0,"step":0.1,"unit":null}},"automatable":true}])";

// Without an argument the key parameterJson is left out altogether rather than set to null, so
// those calls exercise the command with the argument missing.
json::Value create_args(std::optional<std::string> parameter_json = std::nullopt) {
    json::Value args = json::Value::object(
        {{"name", "Welle"}, {"description", "Eine Welle"}, {"sourceCode", "function render() end"}});
    if (parameter_json) args.set("parameterJson", *parameter_json);
    return args;
}

// A failed read is recorded as a test failure and yields an empty string, so the caller's
// comparison still runs and reports its own mismatch.
std::string read(const fs::path& path) {
    auto text = util::read_file(path);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
}

// Binary mode stores the bytes as given, including the invalid UTF-8 one used below. The temporary
// stream is closed at the end of the statement, so the file is complete before a command opens it.
// An existing file is replaced.
void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(ScriptCommands, CreateHfxFromScriptMakesANewScriptPackage) {
    CommandHarness h;
    // The same arguments twice: whatever differs between the two packages was generated by the
    // command, which the comparison of ids below relies on.
    Reply first = h.call("create_hfx_from_script", create_args());
    Reply second = h.call("create_hfx_from_script", create_args());
    ASSERT_TRUE(first.ok) << error_of(first);
    ASSERT_TRUE(second.ok);

    const std::string& text = first.value.as_string();
    // Checks the raw text because parsing would hide the layout: one member per line, indented by
    // two spaces.
    EXPECT_NE(text.find("\n  \"hfx_version\": \"1.0.0\",\n"), std::string::npos) << text;
    auto definition = model::parse_effect_definition_json(text);
    ASSERT_TRUE(definition) << definition.error();
    EXPECT_EQ(definition->metadata.name, "Welle");
    EXPECT_EQ(definition->metadata.description, "Eine Welle");
    EXPECT_EQ(definition->metadata.author.name, "User");
    EXPECT_EQ(definition->metadata.tags, std::vector<std::string>{"skript"});
    EXPECT_EQ(definition->metadata.created_at, definition->metadata.updated_at);
    EXPECT_TRUE(definition->parameter.empty());
    ASSERT_NE(definition->computation.as_lua(), nullptr);
    EXPECT_EQ(definition->computation.as_lua()->source_code, "function render() end");
    // 36 is the length of a UUID in its hyphenated form, 32 digits and 4 hyphens. Apart from the
    // length, only the difference between the two packages' ids is checked.
    EXPECT_EQ(definition->id.size(), 36u);
    EXPECT_NE(definition->id, model::parse_effect_definition_json(second.value.as_string())->id);

    Reply with_parameters = h.call("create_hfx_from_script", create_args(kSpeedParameter));
    ASSERT_TRUE(with_parameters.ok) << error_of(with_parameters);
    EXPECT_EQ(model::parse_effect_definition_json(with_parameters.value.as_string())->parameter.size(), 1u);

    // Valid JSON of the wrong shape: an object where a list of parameters is expected.
    std::string refused = error_of(h.call("create_hfx_from_script", create_args(R"({"id":"x"})")));
    // rfind with position 0 can match only at index 0, so comparing its result with 0 means
    // "starts with". The same idiom is used for the other error prefixes.
    EXPECT_EQ(refused.rfind("Ungueltige Parameter-JSON: ", 0), 0u) << refused;
    EXPECT_NE(refused.find(" at line 1 column "), std::string::npos) << refused;
    EXPECT_TRUE(h.sent().empty());
}

TEST(ScriptCommands, ACreatedPackageExportsAndImportsByteForByte) {
    CommandHarness h;
    ScratchDir dir;
    fs::path path = dir.path() / "welle.hfx";
    // Copied into a string of its own, because the Reply it comes from is a temporary that ends
    // with this statement.
    std::string created = h.call("create_hfx_from_script", create_args(kSpeedParameter)).value.as_string();

    Reply exported = h.call("export_hfx", json::Value::object({{"definitionJson", created}, {"path", path.string()}}));
    ASSERT_TRUE(exported.ok) << error_of(exported);
    EXPECT_TRUE(exported.value.is_null());
    // Equality of the whole text also rules out an added final newline or reordered members.
    EXPECT_EQ(read(path), created);

    Reply imported = h.call("import_hfx", json::Value::object({{"path", path.string()}}));
    ASSERT_TRUE(imported.ok) << error_of(imported);
    EXPECT_EQ(imported.value.as_string(), read(path));
}

TEST(ScriptCommands, ImportAnswersTheFileUnchanged) {
    CommandHarness h;
    ScratchDir dir;
    fs::path path = dir.path() / "hand.hfx";
    // Compact, keys in another order, white space around it.
    std::string text =
        "\n\n" + json::to_compact(model::effect_definition_to_json_value(ipc_builtin_effect_definition("x"))) + "  \n";
    // Secures the premise of the test: right after the two newlines, at offset 2, the object opens
    // without any indentation and with capabilities as its first key. If the compact form changed,
    // the test would stop here instead of comparing a text that no longer differs from the written
    // layout.
    ASSERT_EQ(text.find("{\"capabilities\":"), 2u);
    write(path, text);
    Reply imported = h.call("import_hfx", json::Value::object({{"path", path.string()}}));
    ASSERT_TRUE(imported.ok) << error_of(imported);
    EXPECT_EQ(imported.value.as_string(), text);
}

TEST(ScriptCommands, ImportAndStartRefuseWhatIsNotAPackage) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
        std::string error_prefix;
    };
    // The first two cases fail while the file is read and the other three while its text is
    // parsed, hence the two families of prefixes. The byte 0xff cannot occur in UTF-8. The last
    // case is a complete package followed by more text, so a parser that stopped after the first
    // value would accept it.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, "Datei konnte nicht gelesen werden: "},
        {"not UTF-8", std::string("{\"id\": \"\xff\"}"), "Datei konnte nicht gelesen werden: "},
        {"not JSON", std::string("hfx"), "Ungueltige .hfx-Datei: "},
        {"missing field", std::string(R"({"hfx_version":"1.0.0","id":"x"})"),
         "Ungueltige .hfx-Datei: missing field `metadata`"},
        {"trailing text", model::write_effect_definition_pretty(ipc_builtin_effect_definition("x")) + " x",
         "Ungueltige .hfx-Datei: trailing characters"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each case, so the check for sent commands covers just the two calls
        // made below.
        CommandHarness h;
        // The case name becomes the file name, which keeps the cases apart in the one shared
        // folder. The "no file" path is never written.
        fs::path path = dir.path() / (std::string(c.name) + ".hfx");
        if (c.content) write(path, *c.content);
        json::Value args = json::Value::object({{"path", path.string()}});
        for (const char* command : {"import_hfx", "start_hfx_effect"}) {
            std::string error = error_of(h.call(command, args));
            EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << command << ": " << error;
        }
        EXPECT_TRUE(h.sent().empty());
    }
}

// Paths that would block the command thread, exhaust memory, or open another file than named.
TEST(ScriptCommands, PathsThatAreNotSmallRegularFilesAreRefusedAtOnce) {
    ScratchDir dir;
    // A valid package, so that a path cut off at its NUL byte would open this file and succeed
    // instead of being refused.
    const fs::path good = dir.path() / "good.hfx";
    write(good, model::write_effect_definition_pretty(ipc_builtin_effect_definition("volltonfarbe")));
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here: a command that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.hfx").c_str(), 0600), 0);
    {
        std::ofstream(dir.path() / "sparse.hfx");
        // The stream above only creates the empty file that resize_file needs. 17 << 20 is
        // 17825792 bytes, one MiB over the limit of 16777216, reached without writing any data
        // from here.
        fs::resize_file(dir.path() / "sparse.hfx", std::uintmax_t{17} << 20);
    }
    struct Case {
        std::string path;
        std::string cause;
        std::vector<const char*> commands;
    };
    // load_project is absent from the sparse case because 17 MiB is within its own cap. The NUL
    // suffix is built with an explicit length of 5, the NUL and the four characters of ".png";
    // without it the string would end at the NUL and the plain good path would be tested.
    const std::vector<Case> cases = {
        {(dir.path() / "pipe.hfx").string(), "not a regular file", {"import_hfx", "start_hfx_effect", "load_project"}},
        {"/dev/zero", "not a regular file", {"import_hfx", "start_hfx_effect", "load_project"}},
        // Packages are capped at 16 MiB, projects at 256 MiB.
        {(dir.path() / "sparse.hfx").string(), "file is larger than 16777216 bytes", {"import_hfx", "start_hfx_effect"}},
        {good.string() + std::string("\0.png", 5), "path contains a NUL byte",
         {"import_hfx", "start_hfx_effect", "load_project"}},
    };
    for (const auto& [path, cause, commands] : cases) {
        CommandHarness h;
        json::Value args = json::Value::object({{"path", path}});
        for (const char* command : commands) {
            const std::string error = error_of(h.call(command, args));
            // The full message is compared here, not only its start, so the cause must follow the
            // prefix with nothing after it.
            EXPECT_EQ(error, "Datei konnte nicht gelesen werden: " + cause) << command << " " << path;
        }
        EXPECT_TRUE(h.sent().empty());
    }
}

TEST(ScriptCommands, ARefusedExportKeepsThePreviousFile) {
    CommandHarness h;
    ScratchDir dir;
    fs::path path = dir.path() / "alt.hfx";
    write(path, "previous");

    // Parses as JSON but its metadata is empty, so the refusal has to come before the target is
    // touched for the old content to survive.
    std::string incomplete = R"({"hfx_version":"1.0.0","id":"x","metadata":{}})";
    std::string error =
        error_of(h.call("export_hfx", json::Value::object({{"definitionJson", incomplete}, {"path", path.string()}})));
    EXPECT_EQ(error.rfind("Ungueltige Effekt-Definition: ", 0), 0u) << error;
    EXPECT_EQ(read(path), "previous");

    std::string valid = model::write_effect_definition_pretty(ipc_builtin_effect_definition("regenbogen"));
    // The definition is valid this time and only the parent folder is missing; export does not
    // create it.
    fs::path nowhere = dir.path() / "missing-folder" / "p.hfx";
    error = error_of(h.call("export_hfx", json::Value::object({{"definitionJson", valid}, {"path", nowhere.string()}})));
    EXPECT_EQ(error.rfind("Datei konnte nicht geschrieben werden: ", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(nowhere));
    // Only the package itself is left in the folder: no temporary file stays behind.
    std::size_t entries = 0;
    // The iterator also lists names that start with a dot, so a left-over hidden temporary file
    // would raise the count above one.
    for (const auto& entry : fs::directory_iterator(dir.path())) entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1u);
}

TEST(ScriptCommands, StartHfxEffectPlaysThePackageUnderTheIdHfx) {
    CommandHarness h;
    ScratchDir dir;
    fs::path builtin = dir.path() / "builtin.hfx";
    model::EffectDefinition rainbow = ipc_builtin_effect_definition("regenbogen");
    // Renamed so that the answer shows which name is used: the one in the file, not the one the
    // built-in effect came with.
    rainbow.metadata.name = "Mein Regenbogen";
    write(builtin, model::write_effect_definition_pretty(rainbow));
    fs::path script = dir.path() / "script.hfx";
    write(script, h.call("create_hfx_from_script", create_args()).value.as_string());

    Reply started = h.call("start_hfx_effect", json::Value::object({{"path", builtin.string()}}));
    ASSERT_TRUE(started.ok) << error_of(started);
    EXPECT_EQ(started.value, json::Value("Mein Regenbogen"));
    auto start = h.only_sent<engine::cmd::StartEffect>();
    EXPECT_EQ(start.slot_id.rfind("hfx-", 0), 0u);
    // The effect id is the constant "hfx" whatever id the package has. No parameters are sent
    // along; the effect comes as a ready instance that carries its own definition.
    EXPECT_EQ(start.effect_id, "hfx");
    EXPECT_EQ(start.target_fixture_ids, std::nullopt);
    EXPECT_TRUE(start.parameters.empty());
    ASSERT_TRUE(start.instance);
    EXPECT_FALSE(start.instance->definition().parameter.empty()) << "the effect's own parameter table";

    Reply lua = h.call("start_hfx_effect", json::Value::object({{"path", script.string()}}));
    ASSERT_TRUE(lua.ok) << error_of(lua);
    EXPECT_EQ(lua.value, json::Value("Welle"));
    // Both kinds of package draw slot numbers from one counter, so the Lua start gets the number
    // right after the built-in one.
    EXPECT_EQ(slot_number(h.only_sent<engine::cmd::StartEffect>().slot_id), slot_number(start.slot_id) + 1);
    EXPECT_TRUE(h.events->events().empty());
}

TEST(ScriptCommands, StartHfxEffectRefusals) {
    ScratchDir dir;
    fs::path unknown = dir.path() / "unknown.hfx";
    write(unknown, model::write_effect_definition_pretty(ipc_builtin_effect_definition("gibt-es-nicht")));
    fs::path known = dir.path() / "known.hfx";
    write(known, model::write_effect_definition_pretty(ipc_builtin_effect_definition("volltonfarbe")));
    json::Value known_args = json::Value::object({{"path", known.string()}});

    // Room for one command only. The start_effect below fills the channel and is not taken out, so
    // the next send has to fail.
    CommandHarness h({.render_loop = true, .capacity = 1});
    std::uint64_t first = slot_number(h.call("start_effect", R"({"effectId":"volltonfarbe"})").value.as_string());
    // Refused for its unknown effect although the channel is full as well: the lookup comes before
    // the send.
    EXPECT_EQ(error_of(h.call("start_hfx_effect", json::Value::object({{"path", unknown.string()}}))),
              "Unbekannter Built-in-Effekt: 'gibt-es-nicht'");
    EXPECT_EQ(error_of(h.call("start_hfx_effect", known_args)), "Senden des Effekts fehlgeschlagen: no available capacity");
    // Takes the waiting command out, so the last start finds room again.
    h.sent();
    // The two refused starts together used up one slot number: if the first start got 5, this one
    // gets 7.
    EXPECT_EQ(slot_number(h.call("start_effect", R"({"effectId":"volltonfarbe"})").value.as_string()), first + 2);

    CommandHarness without({.render_loop = false});
    // The package is valid, so only the missing render loop can be the reason. The wording
    // contains "ist", unlike the text the sequence commands use for the same state.
    EXPECT_EQ(error_of(without.call("start_hfx_effect", known_args)), "Render-Schleife ist nicht gestartet");
}

}  // namespace
}  // namespace lumavant::commands

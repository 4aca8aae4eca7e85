/*
 * Drives the control settings and cue commands through a CommandHarness and checks both the reply
 * and what is left behind: the state under the harness's lock and control.json in a temporary
 * directory. The settings tests capture the settings text or the stored hash, issue a command and
 * compare again, so a refused command must leave the captured value as it was. The cue tests hand
 * over a whole list as JSON text, then fire a cue by its number or read the list back from the
 * state. Each TempDir is declared before its harness, so the directory outlives it.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/effect_commands_support.h"
#include "state/control_settings.h"
#include "util/crypto.h"
#include "util/fs.h"
#include "util/temp_dir.h"

namespace lumavant::commands {
namespace {

using testing::CommandHarness;
using testing::error_of;

CommandHarness harness_in(const std::filesystem::path& dir) { return CommandHarness(CommandHarness::Options{}, dir); }

// The settings arrive as one JSON text inside a string value, and the tests compare that text
// verbatim, so key order and spacing count too.
std::string settings_text(CommandHarness& h) {
    Reply reply = h.call("control_get_settings");
    EXPECT_TRUE(reply.ok);
    const std::string* text = reply.value.get_string();
    return text ? *text : "";
}

// Reads the hash from the state because the settings text tells no more than whether one is set.
// What lock() returns is a temporary that ends with this statement, so the next command finds the
// state free.
std::string stored_hash(CommandHarness& h) { return h.state->lock()->control_config->password_hash(); }

TEST(ControlSettingsCommands, StartWithTheDefaults) {
    lumavant::testing::TempDir dir;
    CommandHarness h = harness_in(dir.path());
    EXPECT_EQ(settings_text(h), R"({"rest":{"enabled":false,"port":9848,"bind":"127.0.0.1","password_set":false},)"
                                R"("osc":{"enabled":false,"port":9000,"bind":"127.0.0.1"}})");
    // Neither building the harness nor reading the settings may write the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "control.json"));
}

TEST(ControlSettingsCommands, AnUpdateIsSavedAndKeepsAnUnnamedToken) {
    lumavant::testing::TempDir dir;
    CommandHarness h = harness_in(dir.path());
    ASSERT_TRUE(h.call("control_set_rest_token", R"({"token":"Kept-As-Is!"})").ok);
    std::string hash = stored_hash(h);
    // Stopping here matters for the prefix search below: an empty hash would give an empty search
    // text, which is found at position 0 of any text.
    ASSERT_EQ(hash.size(), 97u);
    // The UI learns that a token is set, never its hash.
    std::string shown = settings_text(h);
    EXPECT_NE(shown.find(R"("password_set":true)"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("password_hash"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(hash.substr(0, 16)), std::string::npos) << shown;
    EXPECT_TRUE(util::verify_salted_hash(hash, "Kept-As-Is!"));
    // The same token in lower case must fail, so nothing may fold the case before hashing.
    EXPECT_FALSE(util::verify_salted_hash(hash, "kept-as-is!"));

    // settingsJson is a JSON text within the JSON arguments, hence the escaped quotes. The "osc"
    // part is left out and the update is still taken.
    ASSERT_TRUE(h.call("control_update_settings", R"({"settingsJson":"{\"rest\":{\"enabled\":true,\"port\":0}}"})").ok);
    EXPECT_EQ(stored_hash(h), hash);  // no "password_hash": the token stays
    auto file = util::read_text_file(dir / "control.json");
    ASSERT_TRUE(file);
    // Reading the file back with the state's own parser shows that what was written can be loaded
    // again, with port 0 kept as given.
    auto saved = state::read_control_config(*file);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->rest.enabled);
    EXPECT_EQ(saved->rest.port, 0);
    EXPECT_EQ(saved->rest.password_hash, hash);
    // The file holds the hash, so the plain token must not turn up anywhere in it.
    EXPECT_FALSE(file->find("Kept-As-Is!") != std::string::npos);

    // Here "password_hash" is named but empty, and that clears the token, whereas leaving the key
    // out kept it above.
    ASSERT_TRUE(h.call("control_update_settings",
                       R"({"settingsJson":"{\"rest\":{\"enabled\":true,\"port\":0,\"password_hash\":\"\"}}"})").ok);
    EXPECT_EQ(stored_hash(h), "");

    ASSERT_TRUE(h.call("control_set_rest_token", R"({"token":"x"})").ok);
    std::string first = stored_hash(h);
    ASSERT_TRUE(h.call("control_set_rest_token", R"({"token":"x"})").ok);
    EXPECT_NE(stored_hash(h), first);  // a new salt each time
    // An empty token is not hashed like other texts; it removes the stored hash.
    ASSERT_TRUE(h.call("control_set_rest_token", R"({"token":""})").ok);
    EXPECT_EQ(stored_hash(h), "");
    // 1024 characters is the longest token that is taken; the next test shows 1025 being refused.
    const std::string longest(1024, 'k');
    ASSERT_TRUE(h.call("control_set_rest_token", json::Value::object({{"token", longest}})).ok);
    EXPECT_TRUE(util::verify_salted_hash(stored_hash(h), longest));
}

TEST(ControlSettingsCommands, RefusalsAndFailedSavesChangeNothing) {
    lumavant::testing::TempDir dir;
    CommandHarness h = harness_in(dir.path());
    std::string before = settings_text(h);
    // The tests pin just the fixed start of such messages and leave the detail after the colon
    // open.
    std::string invalid = error_of(h.call("control_update_settings", R"({"settingsJson":"not json"})"));
    EXPECT_TRUE(invalid.starts_with("Control-Settings-JSON ungueltig: ")) << invalid;
    EXPECT_EQ(settings_text(h), before);

    // Tokens no client could send (the header checks refuse blanks and bytes above 0x7E).
    for (const char* token : {"Sesam-öffne-dich", "Passwört-1", "a b", " lead", "tab\t"}) {
        // The cases cover bytes above 0x7E, a blank inside, a leading blank and a trailing tab.
        // The last two show that a token is refused as it stands and not trimmed into a valid one.
        json::Value args = json::Value::object({{"token", token}});
        EXPECT_EQ(error_of(h.call("control_set_rest_token", args)),
                  "Token darf nur sichtbare ASCII-Zeichen enthalten (keine Leerzeichen, keine Umlaute)")
            << token;
        EXPECT_EQ(settings_text(h), before);
    }

    // A token no header can carry (headers are bounded at 16 KiB).
    for (std::size_t length : {1025u, 17000u}) {
        // 1025 is one over the limit, and 17000 is more than the 16384 bytes a header may have.
        json::Value args = json::Value::object({{"token", std::string(length, 'k')}});
        EXPECT_EQ(error_of(h.call("control_set_rest_token", args)), "Token darf hoechstens 1024 Zeichen lang sein")
            << length;
        EXPECT_EQ(settings_text(h), before);
    }

    // Settings that are not an object, or that name a bind no server could listen on.
    for (const char* settings : {"[]", R"([[true,9848],[true,9000]])", R"({"rest":{"enabled":true,"port":1,"bind":"x y"}})"}) {
        // The first two cases fail on their shape, being arrays even where the values inside would
        // fit, and the third on its bind although the object has the right form.
        json::Value args = json::Value::object({{"settingsJson", settings}});
        std::string refused = error_of(h.call("control_update_settings", args));
        EXPECT_TRUE(refused.starts_with("Control-Settings-JSON ungueltig: ")) << settings << ": " << refused;
        EXPECT_EQ(settings_text(h), before);
        EXPECT_FALSE(std::filesystem::exists(dir / "control.json"));
    }

    // A directory under the file's name makes the save itself fail while the arguments are valid.
    // It has to come after the loop above, which expects that nothing of that name exists.
    std::filesystem::create_directory(dir / "control.json");  // cannot be replaced by a file
    std::string failed = error_of(h.call("control_set_rest_token", R"({"token":"t"})"));
    EXPECT_TRUE(failed.starts_with("Failed to save control config: ")) << failed;
    // The token was valid, but since it could not be saved it must not stay in memory either.
    EXPECT_EQ(stored_hash(h), "");
    std::string update = error_of(
        h.call("control_update_settings", R"({"settingsJson":"{\"rest\":{\"enabled\":true,\"port\":1}}"})"));
    EXPECT_TRUE(update.starts_with("Failed to save control config: ")) << update;
    EXPECT_EQ(settings_text(h), before);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "control.json"));
}

TEST(CueCommands, SetCuesAndTriggerThem) {
    CommandHarness h;
    // The quotes are escaped because this text is pasted into cuesJson, which is a string within
    // the arguments.
    std::string look = R"({\"kind\":\"look\",\"slots\":[]})";
    ASSERT_TRUE(h.call("set_cues", R"({"cuesJson":"[{\"number\":\"1\",\"label\":\"Dark\",\"action\":)" + look +
                                       R"(}]"})")
                    .ok);
    // The id is matched against the cue's number, and the reply is the label of the cue that
    // fired.
    Reply fired = h.call("trigger_cue", R"({"id":"1"})");
    ASSERT_TRUE(fired.ok);
    EXPECT_EQ(json::to_compact(fired.value), R"("Dark")");
    EXPECT_EQ(h.sent().size(), 1u);
    ASSERT_EQ(h.events->named("cue-triggered").size(), 1u);

    // The number is a JSON number here instead of a text, and that gets the list refused. The
    // missing label is not the reason: the next test leaves one out in an accepted list.
    std::string bad = error_of(h.call("set_cues", R"({"cuesJson":"[{\"number\":1,\"action\":)" + look + R"(}]"})"));
    EXPECT_TRUE(bad.starts_with("Cue-JSON ungueltig: ")) << bad;
    EXPECT_EQ(h.state->lock()->cues.size(), 1u);  // the list stays
    EXPECT_EQ(error_of(h.call("trigger_cue", R"({"id":"2"})")), "Cue '2' not found");
}

// The cues' own bounds: number and label are texts of the sequence bounds, a show is held to all of them.
TEST(CueCommands, SetCuesHoldsNumbersLabelsAndShowsToTheSequenceBounds) {
    CommandHarness h;
    // Builds the arguments for two cues: a look with the given number and label, and a show
    // numbered "2", without a label, whose sequence has the given count of markers. Writing the
    // list with to_compact saves escaping it by hand.
    auto cue_list = [](const std::string& number, const std::string& label, std::size_t markers) {
        json::Array marker_list;
        for (std::size_t i = 0; i < markers; ++i)
            marker_list.push_back(json::Value::object({{"id", "m"}, {"time_ms", 0}, {"label", ""}, {"color", ""}, {"kind", "Cue"}}));
        json::Value sequence = json::Value::object({{"id", "q"}, {"label", "Show"}, {"duration_ms", 1},
                                                    {"segments", json::Array{}}, {"loop_active", false},
                                                    {"markers", std::move(marker_list)}});
        json::Value look = json::Value::object({{"kind", "look"}, {"slots", json::Array{}}});
        json::Value show = json::Value::object({{"kind", "show"}, {"sequence", std::move(sequence)}});
        json::Array cues = {json::Value::object({{"number", number}, {"label", label}, {"action", std::move(look)}}),
                            json::Value::object({{"number", "2"}, {"action", std::move(show)}})};
        return json::Value::object({{"cuesJson", json::to_compact(json::Value(std::move(cues)))}});
    };
    struct Case {
        std::string name;
        std::string number;
        std::string label;
        std::size_t markers;
        std::string refusal;  // empty: taken
    };
    // This is one character of two bytes in UTF-8. The 1024 repeats below make 2048 bytes and are
    // still accepted, so the bound counts characters, not bytes.
    const std::string umlaut = "\xc3\xa4";
    std::string at_bound;
    for (int i = 0; i < 1024; ++i) at_bound += umlaut;
    // The accepted case must come first, because the refused ones check that its list is still in
    // place. Each refused case puts one value over its bound, and the message names that value by
    // its path in the list.
    const std::vector<Case> cases = {
        {"all at their bounds", at_bound, at_bound, 10000, ""},
        {"number one over", at_bound + "x", "", 1,
         "Cue-JSON ungueltig: Cue zu gross: cues[0].number hat 1025 Zeichen, erlaubt sind hoechstens 1024"},
        {"label one over", "1", at_bound + "x", 1,
         "Cue-JSON ungueltig: Cue zu gross: cues[0].label hat 1025 Zeichen, erlaubt sind hoechstens 1024"},
        {"show one marker over", "1", "", 10001,
         "Cue-JSON ungueltig: Sequenz zu gross: cues[1].action.sequence.markers hat 10001 Eintraege, erlaubt sind "
         "hoechstens 10000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply = h.call("set_cues", cue_list(c.number, c.label, c.markers));
        if (c.refusal.empty()) {
            // The streamed text is evaluated on failure alone, which matters because error_of
            // itself expects a failed reply.
            ASSERT_TRUE(reply.ok) << error_of(reply);
            continue;
        }
        EXPECT_EQ(error_of(reply), c.refusal);
        // The list set before stays.
        auto locked = h.state->lock();
        // The lock is taken after the call and ends with this pass of the loop, so the next
        // command can take it.
        ASSERT_EQ(locked->cues.size(), 2u);
        EXPECT_TRUE(locked->cues[0].number == at_bound);  // not EXPECT_EQ: it would print kilobytes
        EXPECT_TRUE(locked->cues[0].label == at_bound);
    }
}

}  // namespace
}  // namespace lumavant::commands

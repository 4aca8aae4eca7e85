/*
 * Checks how the settings of the REST and OSC servers are read, updated, written and kept in
 * control.json. Reading is strict about the fields it knows and lenient about unknown ones; an
 * update goes through the same rules, then also checks the bind addresses and carries over a
 * password hash it was not given. Loading turns a failure into defaults plus a logged warning,
 * whereas saving returns its error to the caller. The file tests work in their own temporary
 * folders and capture the log, so one load's warnings must be cleared before the next is judged.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "state/control_settings.h"
#include "logging/capture.h"
#include "util/fs.h"
#include "util/temp_dir.h"

namespace lumavant::state {
namespace {

using logging::Level;

// Replaces the whole file with the bytes as given, valid or not. The stream closes on return, so a
// load straight afterwards sees the complete content.
void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(ControlConfigReading, AppliesTheReadingRules) {
    struct Case {
        const char* text;
        bool ok;
        // Compared only when ok is true; the refused cases leave it at the defaults.
        ControlConfig expected;
    };
    // Port 0 is accepted as it stands, and the fields the text leaves out, such as bind and the
    // whole osc section, keep their defaults.
    ControlConfig rest_on;
    rest_on.rest.enabled = true;
    rest_on.rest.port = 0;
    ControlConfig full;
    full.rest = RestConfig{true, 8080, "0.0.0.0", "ab:cd"};
    full.osc = OscConfig{true, 9001, "localhost"};
    // Either section may be missing, but one that is present needs both "enabled" and "port".
    // "bind" may be left out but not be null, and a repeated key is an error instead of the last
    // one winning. 65536 is one more than a 16-bit port can hold.
    const std::vector<Case> cases = {
        {"{}", true, ControlConfig{}},
        {R"({"rest":{"enabled":true,"port":0}})", true, rest_on},
        {R"({"rest":{"enabled":true,"port":8080,"bind":"0.0.0.0","password_hash":"ab:cd"},
            "osc":{"enabled":true,"port":9001,"bind":"localhost"}})", true, full},
        {R"({"rest":{"enabled":true,"port":0,"extra":[1,{"x":2}]},"other":null})", true, rest_on},
        {R"({"rest":{"port":1}})", false, {}},                            // no "enabled"
        {R"({"osc":{"enabled":false}})", false, {}},                      // no "port"
        {R"({"rest":{"enabled":true,"port":65536}})", false, {}},         // port out of range
        {R"({"rest":{"enabled":true,"port":-1}})", false, {}},
        {R"({"rest":{"enabled":"yes","port":1}})", false, {}},            // wrong type
        {R"({"rest":{"enabled":true,"port":1,"bind":null}})", false, {}},
        {R"({"rest":{"enabled":true,"enabled":false,"port":1}})", false, {}},  // duplicate
        {R"({"rest":{"enabled":true,"port":1}} x)", false, {}},
        {"null", false, {}},
        {"", false, {}},
        {"[]", false, {}},  // one object at each level, not the records' array forms
        {R"([[true,9848],[true,9000]])", false, {}},
        {R"({"rest":[true,9848]})", false, {}},
        {R"({"osc":[true,9000,"0.0.0.0"]})", false, {}},
    };
    for (const Case& c : cases) {
        auto read = read_control_config(c.text);
        // A mismatch ends the test here, since the value of a failed read must not be taken below.
        ASSERT_EQ(read.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*read, c.expected) << c.text;
        }
    }
}

// The second argument is the hash in force. It fills in for a missing "password_hash", even when
// the whole rest section is missing, while an explicit empty text clears it. Absent and empty must
// therefore stay distinct until the update has been read.
TEST(ControlConfigReading, AnUpdateWithoutAHashKeepsTheOneInForce) {
    auto kept = read_control_config_update(R"({"rest":{"enabled":true,"port":1}})", "11:22");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->rest.password_hash, "11:22");
    auto no_rest = read_control_config_update(R"({"osc":{"enabled":true,"port":2}})", "11:22");
    ASSERT_TRUE(no_rest);
    EXPECT_EQ(no_rest->rest.password_hash, "11:22");
    EXPECT_EQ(no_rest->osc.port, 2);
    auto cleared = read_control_config_update(R"({"rest":{"enabled":true,"port":1,"password_hash":""}})", "11:22");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->rest.password_hash, "");
    // Having a hash to carry over does not relax the other rules: "enabled" is still required.
    EXPECT_FALSE(read_control_config_update(R"({"rest":{"port":1}})", "11:22"));
}

// An update is a settings object whose binds can be listened on: an array (the record's array
// form) or a bind that is no address is refused when it is saved, not found at the next start.
TEST(ControlConfigReading, AnUpdateIsAnObjectWithAddressesToBindTo) {
    const struct {
        const char* text;
        // The full message is compared, so its wording, quoting and position are part of what must
        // stay the same. For an array, the column counts the characters before its bracket: 8
        // after {"rest": and 7 after {"osc":, but 0 at the top level.
        const char* error;  // empty: accepted
    } cases[] = {
        {R"({"rest":{"enabled":true,"port":1,"bind":"0.0.0.0"},"osc":{"enabled":true,"port":2,"bind":"::1"}})", ""},
        {R"({"rest":{"enabled":true,"port":1,"bind":"localhost"},"osc":{"enabled":true,"port":2,"bind":"studio-7.local"}})", ""},
        {R"({"rest":{"enabled":true,"port":1,"bind":"::"},"osc":{"enabled":true,"port":2,"bind":"fe80::1"}})", ""},
        {"[]", "invalid type: sequence, expected struct ControlConfig at line 1 column 0"},
        {R"([[true,9848]])", "invalid type: sequence, expected struct ControlConfig at line 1 column 0"},
        {R"({"rest":[true,9848]})", "invalid type: sequence, expected struct RestConfig at line 1 column 8"},
        {R"({"osc":[true,9000,"0.0.0.0"]})", "invalid type: sequence, expected struct OscConfig at line 1 column 7"},
        {R"({"rest":{"enabled":true,"port":1,"bind":"not an address"}})",
         R"(invalid value: string "not an address", expected an IP address or a host name in `rest.bind`)"},
        {R"({"rest":{"enabled":true,"port":1,"bind":""}})",
         R"(invalid value: string "", expected an IP address or a host name in `rest.bind`)"},
        {R"({"rest":{"enabled":true,"port":1,"bind":"127.0.0.1:9848"}})",
         R"(invalid value: string "127.0.0.1:9848", expected an IP address or a host name in `rest.bind`)"},
        {R"({"osc":{"enabled":true,"port":1,"bind":"10.0.0.256"}})",
         R"(invalid value: string "10.0.0.256", expected an IP address or a host name in `osc.bind`)"},
        {R"({"osc":{"enabled":true,"port":1,"bind":"-studio"}})",
         R"(invalid value: string "-studio", expected an IP address or a host name in `osc.bind`)"},
        {R"({"osc":{"enabled":true,"port":1,"bind":"[::1]"}})",
         R"(invalid value: string "[::1]", expected an IP address or a host name in `osc.bind`)"},
        // A NUL would end the text the system reads an address from: what is before it must not pass.
        {R"({"rest":{"enabled":true,"port":1,"bind":"127.0.0.1\u0000x"}})",
         R"(invalid value: string "127.0.0.1\u0000x", expected an IP address or a host name in `rest.bind`)"},
        {R"({"osc":{"enabled":true,"port":1,"bind":"::1\u0000"}})",
         R"(invalid value: string "::1\u0000", expected an IP address or a host name in `osc.bind`)"},
    };
    for (const auto& c : cases) {
        auto read = read_control_config_update(c.text, "");
        if (*c.error == '\0') {
            // The message after << is evaluated only when the check fails, so error() is not
            // called on a successful read.
            EXPECT_TRUE(read) << c.text << ": " << read.error();
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error(), c.error) << c.text;
        }
    }
}

TEST(ControlConfigWriting, WritesTheIndentedFormWithoutAFinalLineBreak) {
    // Key order, two-space indent and the empty hash are all part of the expected text. By default
    // both servers are off and bound to loopback.
    EXPECT_EQ(control_config_pretty(ControlConfig{}),
              "{\n"
              "  \"rest\": {\n"
              "    \"enabled\": false,\n"
              "    \"port\": 9848,\n"
              "    \"bind\": \"127.0.0.1\",\n"
              "    \"password_hash\": \"\"\n"
              "  },\n"
              "  \"osc\": {\n"
              "    \"enabled\": false,\n"
              "    \"port\": 9000,\n"
              "    \"bind\": \"127.0.0.1\"\n"
              "  }\n"
              "}");
    EXPECT_EQ(control_config_compact(ControlConfig{}),
              R"({"rest":{"enabled":false,"port":9848,"bind":"127.0.0.1","password_hash":""},)"
              R"("osc":{"enabled":false,"port":9000,"bind":"127.0.0.1"}})");
}

// A missing file is normal and stays silent, content that breaks the rules warns "invalid", and
// bytes that are no text warn "Failed to read". All three return the defaults.
TEST(ControlConfigFile, LoadsDefaultsWithTheRightWarnings) {
    testing::TempDir dir;
    logging::ScopedCapture capture;

    EXPECT_EQ(load_control_config(dir.path()), ControlConfig{});  // no file
    EXPECT_TRUE(capture.records().empty());
    // Loading does not write the defaults out.
    EXPECT_FALSE(std::filesystem::exists(dir / "control.json"));

    write(dir / "control.json", "{}");
    EXPECT_EQ(load_control_config(dir.path()), ControlConfig{});
    EXPECT_TRUE(capture.records().empty());

    // One bad section discards the whole file: osc is valid here, yet it too comes back as the
    // default because rest lacks "enabled".
    write(dir / "control.json", R"({"rest":{"port":1},"osc":{"enabled":true,"port":5}})");
    EXPECT_EQ(load_control_config(dir.path()), ControlConfig{});
    EXPECT_TRUE(capture.contains(Level::Warn, "Control config invalid, using defaults: "));

    // Without this, the warning from the load above would still be among the records checked
    // below.
    capture.clear();
    // The byte FF cannot occur in UTF-8, so the file fails as text before its JSON is judged. A
    // raw literal would not turn \xff into that byte.
    write(dir / "control.json", "{\"rest\":{\"enabled\":true,\"port\":1,\"bind\":\"\xff\"}}");
    EXPECT_EQ(load_control_config(dir.path()), ControlConfig{});
    EXPECT_TRUE(capture.contains(Level::Warn, "Failed to read control config: "));
    for (const auto& record : capture.records()) EXPECT_EQ(record.target, "lumavant_studio_lib::control::config");

    // The same folder loads normally once the file is valid; the earlier failures leave nothing
    // behind.
    write(dir / "control.json", R"({"rest":{"enabled":true,"port":7}})");
    EXPECT_EQ(load_control_config(dir.path()).rest.port, 7);
}

TEST(ControlConfigFile, SavesAtomicallyAndPrivately) {
    testing::TempDir dir;
    ControlConfig config;
    config.rest.password_hash = "aa:bb";
    // This folder does not exist yet: the save has to create it, and with the private mode checked
    // below.
    std::filesystem::path folder = dir / "data";
    ASSERT_TRUE(save_control_config(folder, config));
    auto text = util::read_text_file(folder / "control.json");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, control_config_pretty(config));
    // What was written reads back as the same settings, hash included.
    EXPECT_EQ(*read_control_config(*text), config);
    struct stat file_info{};
    ASSERT_EQ(::stat((folder / "control.json").c_str(), &file_info), 0);
    // The mask drops the file type bits. The file holds the password hash, so only its owner may
    // read or write it.
    EXPECT_EQ(file_info.st_mode & 0777, 0600u);
    struct stat folder_info{};
    ASSERT_EQ(::stat(folder.c_str(), &folder_info), 0);
    // The owner alone may enter or list the folder, since a directory needs the execute bit to be
    // entered.
    EXPECT_EQ(folder_info.st_mode & 0777, 0700u);

    // A folder where the file should be: the error, and the folder stays.
    testing::TempDir blocked;
    // A folder under the file's name blocks the save even for root, whom a read-only mode would
    // not stop.
    std::filesystem::create_directory(blocked / "control.json");
    auto failed = save_control_config(blocked.path(), config);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Failed to save control config: ")) << failed.error();
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "control.json"));
}

}  // namespace
}  // namespace lumavant::state

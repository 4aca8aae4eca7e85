/*
 * Checks the commands that read and change the MCP settings. The settings are visible in three
 * places that must agree: the status reply, the configuration in the shared state and mcp.json in
 * the data folder. A successful update has to show up in all of them, and a refused or failed one
 * in none. The status says only whether a password is set, so the tests read the stored hash
 * directly from the state.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/effect_commands_support.h"
#include "logging/capture.h"
#include "state/mcp_settings.h"
#include "util/crypto.h"
#include "util/fs.h"
#include "util/temp_dir.h"

namespace lumavant::commands {
namespace {

using logging::Level;
using state::McpConfig;

using commands::Reply;
using commands::testing::CommandHarness;
using commands::testing::error_of;

// A failed reply marks the test as failed but still returns its text, so the caller's comparison
// shows the error message next to the expected status.
std::string status_text(const Reply& reply) {
    EXPECT_TRUE(reply.ok) << commands::reply_value_text(reply);
    return commands::reply_value_text(reply);
}

// The temporary from lock() lives until the end of the return statement, so the hash is copied
// into the result while it is still held.
std::string stored_hash(CommandHarness& h) { return h.state->lock()->mcp_config->password_hash(); }

TEST(McpSettingsCommands, AnUpdateIsSavedAndAnsweredWithTheNewStatus) {
    lumavant::testing::TempDir dir;
    CommandHarness h(CommandHarness::Options{}, dir.path());
    logging::ScopedCapture capture;
    // With no mcp.json in the folder the defaults apply. The url is derived from the port, so it
    // changes with it below.
    EXPECT_EQ(status_text(h.call("mcp_get_status")),
              R"({"enabled":false,"port":9847,"password_set":false,"url":"http://127.0.0.1:9847/mcp"})");

    EXPECT_EQ(status_text(h.call("mcp_update_settings", R"({"update":{"enabled":true,"port":1024,"password":"pw"}})")),
              R"({"enabled":true,"port":1024,"password_set":true,"url":"http://127.0.0.1:1024/mcp"})");
    std::string hash = stored_hash(h);
    // Sixteen characters, a colon at index 16 and 64 more characters make 81.
    ASSERT_EQ(hash.size(), 81u);
    EXPECT_EQ(hash[16], ':');
    EXPECT_TRUE(util::verify_salted_hash(hash, "pw"));
    auto file = util::read_text_file(dir / "mcp.json");
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, mcp_config_pretty(McpConfig{true, 1024, hash}));
    // The mask limits the comparison to the permission bits for owner, group and others. The file
    // contains the password hash, so nobody but the owner may read or write it.
    EXPECT_EQ(std::filesystem::status(dir / "mcp.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto info = capture.find(Level::Info, "MCP settings updated");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].message, "MCP settings updated (enabled=true, port=1024, password=set)");
    EXPECT_EQ(info[0].target, "lumavant_studio_lib::commands::mcp_commands");
    // The password must not reach the log in any record. The search is not misled by the regular
    // message, since the word password does not contain the letters pw in sequence.
    for (const auto& record : capture.records()) EXPECT_EQ(record.message.find("pw"), std::string::npos);

    // The same password again gets a fresh salt; both hashes accept it.
    ASSERT_TRUE(h.call("mcp_update_settings", R"({"update":{"password":"pw"}})").ok);
    EXPECT_NE(stored_hash(h), hash);
    EXPECT_TRUE(util::verify_salted_hash(stored_hash(h), "pw"));

    // Missing and null members keep their settings; an empty password clears it.
    capture.clear();
    // Enabled stays true from the first update, 65535 is the highest port accepted, and the
    // unknown member `other` is ignored rather than refused.
    EXPECT_EQ(status_text(h.call("mcp_update_settings",
                                 R"({"update":{"enabled":null,"port":65535,"password":"","other":1}})")),
              R"({"enabled":true,"port":65535,"password_set":false,"url":"http://127.0.0.1:65535/mcp"})");
    EXPECT_EQ(stored_hash(h), "");
    EXPECT_TRUE(capture.contains(Level::Info, "MCP settings updated (enabled=true, port=65535, password=none)"));
    // 1024 characters is the longest password accepted; the next test refuses 1025.
    const std::string longest(1024, 'p');
    ASSERT_TRUE(h.call("mcp_update_settings", json::Value::object({{"update", json::Value::object({{"password", longest}})}})).ok);
    EXPECT_TRUE(util::verify_salted_hash(stored_hash(h), longest));
}

TEST(McpSettingsCommands, AFailedUpdateChangesNeitherMemoryNorFile) {
    lumavant::testing::TempDir dir;
    CommandHarness h(CommandHarness::Options{}, dir.path());
    // Starts from a port and a password that differ from the defaults, so a refused update that
    // reset the settings would be noticed too.
    ASSERT_TRUE(h.call("mcp_update_settings", R"({"update":{"port":2000,"password":"old"}})").ok);
    std::string before = status_text(h.call("mcp_get_status"));
    std::string hash = stored_hash(h);
    auto file_before = util::read_text_file(dir / "mcp.json");
    ASSERT_TRUE(file_before);

    struct Case {
        const char* args;
        const char* error_start;
    };
    // Ports 1023 and 0 are readable numbers outside the range and get the range message, while
    // 65536 and -1 already fail as arguments. An array is refused even if its items would fit the
    // fields in order.
    const Case refused[] = {
        {R"({"update":{"enabled":true,"port":1023}})", "Port must be between 1024 and 65535"},
        {R"({"update":{"enabled":true,"port":0,"password":"new"}})", "Port must be between 1024 and 65535"},
        {R"({"update":{"port":65536}})", "invalid args `update` for command `mcp_update_settings`: "},
        {R"({"update":{"port":-1}})", "invalid args `update` for command `mcp_update_settings`: "},
        {R"({"update":{"enabled":"yes"}})", "invalid args `update` for command `mcp_update_settings`: "},
        {R"({})", "invalid args `update` for command `mcp_update_settings`: "},
        {R"({"update":{"password":"Passwört-1"}})", "Password must consist of visible ASCII characters"},
        {R"({"update":{"password":"two words"}})", "Password must consist of visible ASCII characters"},
        {R"({"update":[]})",
         "invalid args `update` for command `mcp_update_settings`: invalid type: sequence, expected struct McpUpdate"},
        {R"({"update":[true,2001]})",
         "invalid args `update` for command `mcp_update_settings`: invalid type: sequence, expected struct McpUpdate"},
    };
    for (const Case& c : refused) {
        std::string error = error_of(h.call("mcp_update_settings", c.args));
        // Only the start is compared, so the details after a general prefix may vary from case to
        // case.
        EXPECT_TRUE(error.starts_with(c.error_start)) << c.args << ": " << error;
        EXPECT_EQ(status_text(h.call("mcp_get_status")), before) << c.args;
        // Matters most for the case with port 0, which also brings a new password: the bad port
        // must keep that from being stored as well.
        EXPECT_EQ(stored_hash(h), hash);
        EXPECT_EQ(*util::read_text_file(dir / "mcp.json"), *file_before);
    }
    // A password no header can carry (headers are bounded at 16 KiB).
    for (std::size_t length : {1025u, 20000u}) {
        // 1025 is one past the limit and 20000 is beyond 16 KiB, or 16384 bytes; both get the same
        // answer.
        json::Value args = json::Value::object({{"update", json::Value::object({{"password", std::string(length, 'p')}})}});
        EXPECT_EQ(error_of(h.call("mcp_update_settings", args)), "Password must be at most 1024 characters long")
            << length;
        EXPECT_EQ(stored_hash(h), hash);
        EXPECT_EQ(*util::read_text_file(dir / "mcp.json"), *file_before);
    }

    // mcp.json cannot be replaced: the settings stay, the old password stays in force.
    ASSERT_TRUE(std::filesystem::remove(dir / "mcp.json"));
    // A folder in the file's place makes the save fail, because a file cannot be written or
    // renamed over it. Unlike removed write permission, this also stops a test run by root.
    std::filesystem::create_directory(dir / "mcp.json");
    std::string failed = error_of(h.call("mcp_update_settings", R"({"update":{"enabled":true,"password":""}})"));
    EXPECT_TRUE(failed.starts_with("Failed to save MCP config: ")) << failed;
    // The update would have enabled the server and cleared the password. Neither shows, so a
    // failed save leaves no change in memory.
    EXPECT_EQ(status_text(h.call("mcp_get_status")), before);
    EXPECT_EQ(stored_hash(h), hash);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "mcp.json"));
}

TEST(McpSettingsCommands, WithoutADataFolderNothingChanges) {
    // This harness only supplies the shared state. The command runs on a second application that
    // uses the same state but whose data folder hook fails.
    CommandHarness h;
    state::Application::Hooks hooks;
    hooks.data_dir = []() -> util::Result<std::filesystem::path> { return util::err("no home"); };
    auto app = std::make_shared<state::Application>(std::move(hooks));
    app->manage_app_state(h.state);
    // Both executors run their jobs at once on the calling thread, so the reply is set by the time
    // invoke returns.
    commands::Dispatcher dispatcher(app, [](std::function<void()> job) { job(); },
                                    [](std::function<void()> job) { job(); });
    commands::register_all_commands(dispatcher);
    commands::Invocation invocation;
    invocation.command = "mcp_update_settings";
    invocation.args = commands::testing::parse(R"({"update":{"enabled":true}})");
    // Optional, so that a command that never answers is told apart from one that answers with an
    // error.
    std::optional<Reply> reply;
    dispatcher.invoke(std::move(invocation), [&](Reply r) { reply = std::move(r); });
    ASSERT_TRUE(reply);
    EXPECT_EQ(error_of(*reply), "App data directory not found: no home");
    // Read from the state both applications share: the update asked for true, but without a folder
    // to save to the setting stays false.
    EXPECT_FALSE(h.state->lock()->mcp_config->copy().enabled);
}

}  // namespace
}  // namespace lumavant::commands

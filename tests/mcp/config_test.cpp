/*
 * Checks how the MCP settings pass between `mcp.json`, memory and the settings commands. The first
 * tests call the parser, the writer and the loader directly; the later ones send commands through
 * a harness and compare three views of the same settings: the status reply, the hash held under
 * the state lock and the file on disk. Tests that save work in a temporary folder of their own, so
 * a file from one can't reach another. Log output is captured because some outcomes, such as the
 * reason for falling back to the defaults, show only there.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/effect_commands_support.h"
#include "logging/capture.h"
#include "mcp/config.h"
#include "mcp/guards.h"
#include "util/fs.h"
#include "util/temp_dir.h"

namespace lumavant::mcp {
namespace {

using logging::Level;

TEST(McpConfigFile, TheDefaultsAreWrittenInFiveLinesWithoutAFinalLineFeed) {
    // The exact text matters, since a saved file is later compared byte for byte with this output.
    // The status form leaves the hash out, gives only `password_set`, and builds its url from the
    // port.
    EXPECT_EQ(mcp_config_pretty(McpConfig{}), "{\n  \"enabled\": false,\n  \"port\": 9847,\n  \"password_hash\": \"\"\n}");
    EXPECT_EQ(mcp_status_compact(mcp_status(McpConfig{})),
              R"({"enabled":false,"port":9847,"password_set":false,"url":"http://127.0.0.1:9847/mcp"})");
}

// A text is read whole or refused whole: one bad member discards the good ones beside it.
// `password_hash` may be missing but not null, and unknown members are ignored. A port must be a
// whole number from 0 to 65535, so 65536, -1 and 9847.5 fail here, while the narrower range from
// 1024 belongs to the update command further down. A repeated key or text after the closing brace
// also refuses the whole.
TEST(McpConfigFile, ReadsWhatIsValidAndRefusesTheRestWhole) {
    struct Case {
        const char* text;
        bool valid;
        McpConfig expected;
    };
    const Case cases[] = {
        {R"({"enabled":true,"port":9900})", true, {true, 9900, ""}},
        {R"(  {"enabled":false,"port":1,"password_hash":"ab:cd","other":[1,{"x":2}]}  )", true, {false, 1, "ab:cd"}},
        {R"({"port":0,"enabled":true})", true, {true, 0, ""}},  // no range applied: used as it stands
        {R"({"enabled":true})", false, {}},                      // port is required
        {R"({"port":9847})", false, {}},
        {R"({"enabled":true,"port":9847,"password_hash":null})", false, {}},
        {R"({"enabled":"true","port":9847})", false, {}},
        {R"({"enabled":true,"port":65536})", false, {}},
        {R"({"enabled":true,"port":-1})", false, {}},
        {R"({"enabled":true,"port":9847.5})", false, {}},
        {R"({"enabled":true,"port":9847,"enabled":false})", false, {}},
        {R"({"enabled":true,"port":9847} x)", false, {}},
        {R"({"Enabled":true,"port":9847})", false, {}},  // no other names for the keys
        {"", false, {}},
    };
    for (const Case& c : cases) {
        auto read = read_mcp_config(c.text);
        EXPECT_EQ(read.has_value(), c.valid) << c.text;
        if (read && c.valid) {
            EXPECT_EQ(*read, c.expected) << c.text;
        }
    }
}

TEST(McpConfigFile, LoadFallsBackToTheDefaultsWithOneWarning) {
    lumavant::testing::TempDir dir;
    logging::ScopedCapture capture;
    EXPECT_EQ(load_mcp_config(dir.path()), McpConfig{});  // no file: silently
    EXPECT_TRUE(capture.records().empty());

    ASSERT_TRUE(util::write_file_atomic(dir / "mcp.json", R"({"enabled":true})"));
    EXPECT_EQ(load_mcp_config(dir.path()), McpConfig{});
    auto invalid = capture.find(Level::Warn, "MCP config invalid, using defaults: ");
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_NE(invalid[0].message.find("missing field `port`"), std::string::npos) << invalid[0].message;
    EXPECT_EQ(invalid[0].target, "lumavant_studio_lib::mcp::config");

    capture.clear();
    // The byte 0xff can't occur in UTF-8, so this file fails as text before its JSON is judged,
    // and the warning begins `Failed to read` instead of `MCP config invalid`.
    ASSERT_TRUE(util::write_file_atomic(dir / "mcp.json", std::string("{\"enabled\":true,\"port\":1,\xff}")));
    EXPECT_EQ(load_mcp_config(dir.path()), McpConfig{});
    EXPECT_TRUE(capture.contains(Level::Warn, "Failed to read MCP config: "));

    ASSERT_TRUE(util::write_file_atomic(dir / "mcp.json", R"({"enabled":true,"port":9901})"));
    EXPECT_EQ(load_mcp_config(dir.path()), (McpConfig{true, 9901, ""}));
}

using commands::Reply;
using commands::testing::CommandHarness;
using commands::testing::error_of;

std::string status_text(const Reply& reply) {
    // EXPECT, because ASSERT's bare return doesn't compile in a function with a result. A failed
    // reply still hands back its text, so the caller's comparison shows what came instead.
    EXPECT_TRUE(reply.ok) << commands::reply_value_text(reply);
    return commands::reply_value_text(reply);
}

std::string stored_hash(CommandHarness& h) { return h.state->lock()->mcp_config->password_hash(); }

TEST(McpSettingsCommands, AnUpdateIsSavedAndAnsweredWithTheNewStatus) {
    lumavant::testing::TempDir dir;
    CommandHarness h(CommandHarness::Options{}, dir.path());
    logging::ScopedCapture capture;
    EXPECT_EQ(status_text(h.call("mcp_get_status")),
              R"({"enabled":false,"port":9847,"password_set":false,"url":"http://127.0.0.1:9847/mcp"})");

    EXPECT_EQ(status_text(h.call("mcp_update_settings", R"({"update":{"enabled":true,"port":1024,"password":"pw"}})")),
              R"({"enabled":true,"port":1024,"password_set":true,"url":"http://127.0.0.1:1024/mcp"})");
    std::string hash = stored_hash(h);
    // 16 characters of salt, a colon and 64 of digest make 81. ASSERT stops the test here, before
    // a shorter string is indexed at position 16.
    ASSERT_EQ(hash.size(), 81u);
    EXPECT_EQ(hash[16], ':');
    EXPECT_TRUE(verify_bearer_token(hash, "pw"));
    auto file = util::read_text_file(dir / "mcp.json");
    ASSERT_TRUE(file);
    // Rebuilding the file text from the hash in memory shows that file and state hold the same
    // salt and digest, not two hashes made separately.
    EXPECT_EQ(*file, mcp_config_pretty(McpConfig{true, 1024, hash}));
    // `perms::all` masks off the set-id and sticky bits; what is left must be mode 0600, since the
    // file holds the password hash.
    EXPECT_EQ(std::filesystem::status(dir / "mcp.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto info = capture.find(Level::Info, "MCP settings updated");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].message, "MCP settings updated (enabled=true, port=1024, password=set)");
    EXPECT_EQ(info[0].target, "lumavant_studio_lib::commands::mcp_commands");
    for (const auto& record : capture.records()) EXPECT_EQ(record.message.find("pw"), std::string::npos);

    // The same password again gets a fresh salt; both hashes accept it.
    ASSERT_TRUE(h.call("mcp_update_settings", R"({"update":{"password":"pw"}})").ok);
    EXPECT_NE(stored_hash(h), hash);
    EXPECT_TRUE(verify_bearer_token(stored_hash(h), "pw"));

    // Missing and null members keep their settings; an empty password clears it.
    capture.clear();
    EXPECT_EQ(status_text(h.call("mcp_update_settings",
                                 R"({"update":{"enabled":null,"port":65535,"password":"","other":1}})")),
              R"({"enabled":true,"port":65535,"password_set":false,"url":"http://127.0.0.1:65535/mcp"})");
    EXPECT_EQ(stored_hash(h), "");
    EXPECT_TRUE(capture.contains(Level::Info, "MCP settings updated (enabled=true, port=65535, password=none)"));
}

TEST(McpSettingsCommands, AFailedUpdateChangesNeitherMemoryNorFile) {
    lumavant::testing::TempDir dir;
    CommandHarness h(CommandHarness::Options{}, dir.path());
    // Start from settings that differ from the defaults, so that a fall back to the defaults would
    // be noticed as well as a partly applied update.
    ASSERT_TRUE(h.call("mcp_update_settings", R"({"update":{"port":2000,"password":"old"}})").ok);
    std::string before = status_text(h.call("mcp_get_status"));
    std::string hash = stored_hash(h);
    auto file_before = util::read_text_file(dir / "mcp.json");
    ASSERT_TRUE(file_before);

    struct Case {
        const char* args;
        const char* error_start;
    };
    // There are two kinds of refusal. 65536, -1 and "yes" don't fit the argument types and give
    // `invalid args`; 0 and 1023 fit and then fail the range check. Rows that pair a bad port with
    // a good `enabled` or `password` show that the good half isn't kept.
    const Case refused[] = {
        {R"({"update":{"enabled":true,"port":1023}})", "Port must be between 1024 and 65535"},
        {R"({"update":{"enabled":true,"port":0,"password":"new"}})", "Port must be between 1024 and 65535"},
        {R"({"update":{"port":65536}})", "invalid args `update` for command `mcp_update_settings`: "},
        {R"({"update":{"port":-1}})", "invalid args `update` for command `mcp_update_settings`: "},
        {R"({"update":{"enabled":"yes"}})", "invalid args `update` for command `mcp_update_settings`: "},
        {R"({})", "invalid args `update` for command `mcp_update_settings`: "},
    };
    for (const Case& c : refused) {
        std::string error = error_of(h.call("mcp_update_settings", c.args));
        EXPECT_TRUE(error.starts_with(c.error_start)) << c.args << ": " << error;
        EXPECT_EQ(status_text(h.call("mcp_get_status")), before) << c.args;
        EXPECT_EQ(stored_hash(h), hash);
        EXPECT_EQ(*util::read_text_file(dir / "mcp.json"), *file_before);
    }

    // mcp.json cannot be replaced: the settings stay, the old password stays in force.
    ASSERT_TRUE(std::filesystem::remove(dir / "mcp.json"));
    // A directory in the file's place makes the save fail. The update asks for a new `enabled` and
    // a cleared password, so changing memory before the save has succeeded would show in the
    // checks below.
    std::filesystem::create_directory(dir / "mcp.json");
    std::string failed = error_of(h.call("mcp_update_settings", R"({"update":{"enabled":true,"password":""}})"));
    EXPECT_TRUE(failed.starts_with("Failed to save MCP config: ")) << failed;
    EXPECT_EQ(status_text(h.call("mcp_get_status")), before);
    EXPECT_EQ(stored_hash(h), hash);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "mcp.json"));
}

// The failing `data_dir` hook needs an Application of its own, so the dispatcher is assembled by
// hand here around the harness's state.
TEST(McpSettingsCommands, WithoutADataFolderNothingChanges) {
    CommandHarness h;
    app::Application::Hooks hooks;
    hooks.data_dir = []() -> util::Result<std::filesystem::path> { return util::err("no home"); };
    auto app = std::make_shared<app::Application>(std::move(hooks));
    app->manage_app_state(h.state);
    // Both executors run their job at once on the calling thread, so `reply` is filled by the time
    // `invoke` returns and no waiting is needed.
    commands::Dispatcher dispatcher(app, [](std::function<void()> job) { job(); },
                                    [](std::function<void()> job) { job(); });
    commands::register_all_commands(dispatcher);
    commands::Invocation invocation;
    invocation.command = "mcp_update_settings";
    invocation.args = commands::testing::parse(R"({"update":{"enabled":true}})");
    std::optional<Reply> reply;
    dispatcher.invoke(std::move(invocation), [&](Reply r) { reply = std::move(r); });
    ASSERT_TRUE(reply);
    EXPECT_EQ(error_of(*reply), "App data directory not found: no home");
    EXPECT_FALSE(h.state->lock()->mcp_config->copy().enabled);
}

}  // namespace
}  // namespace lumavant::mcp

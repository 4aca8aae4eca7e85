/*
 * Checks the MCP server's settings: their written form, the status derived from them, and how
 * mcp.json is read and loaded. The reader either accepts one whole object or refuses it, and
 * loading builds on that by answering a refusal with the defaults and a warning. The load test
 * reuses one folder and one log capture, so its steps depend on their order and on clearing the
 * log in between.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "logging/capture.h"
#include "state/mcp_settings.h"
#include "util/fs.h"
#include "util/temp_dir.h"

namespace lumavant::state {
namespace {

using logging::Level;

TEST(McpConfigFile, TheDefaultsAreWrittenInFiveLinesWithoutAFinalLineFeed) {
    EXPECT_EQ(mcp_config_pretty(McpConfig{}), "{\n  \"enabled\": false,\n  \"port\": 9847,\n  \"password_hash\": \"\"\n}");
    // The status reports password_set in place of the hash, false for an empty one, and builds the
    // URL from the port.
    EXPECT_EQ(mcp_status_compact(mcp_status(McpConfig{})),
              R"({"enabled":false,"port":9847,"password_set":false,"url":"http://127.0.0.1:9847/mcp"})");
}

TEST(McpConfigFile, ReadsWhatIsValidAndRefusesTheRestWhole) {
    struct Case {
        const char* text;
        bool valid;
        McpConfig expected;
    };
    // Both "enabled" and "port" are required, and surrounding spaces and unknown keys are ignored.
    // A port must be a whole number that fits 16 bits, so 65536, -1 and 9847.5 fail.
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
        {R"([true, 9865, ""])", false, {}},  // one object only, not the record's array form
        {R"( [true,9865])", false, {}},
        {"[]", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        auto read = read_mcp_config(c.text);
        EXPECT_EQ(read.has_value(), c.valid) << c.text;
        // The check above does not stop the test, so this guard keeps a failed read from being
        // dereferenced.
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
    // Nothing is salvaged from an invalid file: "enabled" was true in it, yet the result is the
    // plain defaults.
    EXPECT_EQ(load_mcp_config(dir.path()), McpConfig{});
    auto invalid = capture.find(Level::Warn, "MCP config invalid, using defaults: ");
    // Must stop the test on a wrong count, because the lines below index the first record.
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_NE(invalid[0].message.find("missing field `port`"), std::string::npos) << invalid[0].message;
    EXPECT_EQ(invalid[0].target, "lumavant_studio_lib::mcp::config");

    capture.clear();
    // FF is not valid UTF-8, so this fails as unreadable text, with a different warning from that
    // for bad JSON.
    ASSERT_TRUE(util::write_file_atomic(dir / "mcp.json", std::string("{\"enabled\":true,\"port\":1,\xff}")));
    EXPECT_EQ(load_mcp_config(dir.path()), McpConfig{});
    EXPECT_TRUE(capture.contains(Level::Warn, "Failed to read MCP config: "));

    capture.clear();
    ASSERT_TRUE(util::write_file_atomic(dir / "mcp.json", R"([true, 9865, ""])"));
    EXPECT_EQ(load_mcp_config(dir.path()), McpConfig{});
    EXPECT_EQ(capture.find(Level::Warn, "MCP config invalid, using defaults: invalid type: sequence").size(), 1u);

    // The next load takes up a corrected file.
    ASSERT_TRUE(util::write_file_atomic(dir / "mcp.json", R"({"enabled":true,"port":9901})"));
    EXPECT_EQ(load_mcp_config(dir.path()), (McpConfig{true, 9901, ""}));
}

}  // namespace
}  // namespace lumavant::state

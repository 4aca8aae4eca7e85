/*
 * Checks the Lua script guide as text and as code. The first test looks at its line ends and the
 * order of its headings, and that the get_script_guide tool gives the same text; the second
 * compares it with the markdown file in the source tree. The third cuts out the Lua examples with
 * lua_blocks, validates each through the tool and then renders it, so an example that no longer
 * runs fails here.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/effect_instance.h"
#include "effects/lua/script_host.h"
#include "mcp/lua_guide.h"
#include "mcp/script_definition.h"
#include "model/effect_definition.h"
#include "tool_harness.h"
#include "util/fs.h"

namespace lumavant::mcp {
namespace {

// The bodies of the guide's ```lua blocks, with LF line ends.
std::vector<std::string> lua_blocks(std::string_view guide) {
    // Carriage returns are dropped first, so that the fence can be searched for with a plain line
    // feed after it.
    std::string text;
    for (char c : guide) {
        if (c != '\r') text.push_back(c);
    }
    std::vector<std::string> blocks;
    std::size_t at = 0;
    while ((at = text.find("```lua\n", at)) != std::string::npos) {
        // 7 is the length of the opening fence with its line feed. From "```lua\nx = 1\n```" the
        // block is "x = 1\n", its last line feed included.
        const std::size_t begin = at + 7;
        const std::size_t end = text.find("```", begin);
        blocks.push_back(text.substr(begin, end - begin));
        // Going on behind the closing fence keeps it from being read as the start of another
        // block.
        at = end + 3;
    }
    return blocks;
}

TEST(LuaGuide, IsMarkdownWithCrLfAndItsSectionsInOrder) {
    std::string_view guide = lua_script_guide();
    // rfind with position 0 can only match at the very start, so this is a test for a prefix.
    EXPECT_EQ(guide.rfind("You are an LED effect generator for Lumavant Studio.", 0), 0u);
    for (std::size_t i = 0; i < guide.size(); ++i) {
        if (guide[i] == '\n') {
            // Guards the look at the byte before: a line feed at index 0 would have none.
            ASSERT_GT(i, 0u);
            ASSERT_EQ(guide[i - 1], '\r') << "bare line feed at " << i;
        }
    }
    const std::vector<std::string> sections = {
        "## Language", "## IMPORTANT: The render() function", "## IMPORTANT: Division always returns float",
        "## Setting LEDs", "## Available Variables",
        "## Multi-core rendering (`parallel`) — for heavy effects on large rigs", "## 2D Matrix Position Access",
        "## Audio Variables (Microphone Input)", "### Audio-Reactive Example: Bass Pulse",
        "### Audio-Reactive Example: Beat Flash", "## Parameters (Dynamic Values)", "### Parameter Definition Format",
        "### Available Parameter Types", "### Example with parameters", "## Available Math Functions",
        "## Persistent State", "## LED Model", "### 1D Strip", "### 2D Matrix", "## Rules", "## Examples",
        "### 1D: Animated rainbow gradient", "### 2D: Concentric rings", "### 2D: Spiral",
        "### 2D: Multi-source ring waves", "### 1D: Running dot with persistence"};
    std::size_t at = 0;
    for (const std::string& heading : sections) {
        // The line ends on both sides make the heading match a whole line, not part of a longer
        // one. Searching from the last match on is what checks the order.
        const std::size_t found = guide.find("\r\n" + heading + "\r\n", at);
        ASSERT_NE(found, std::string_view::npos) << heading;
        // One step past the match is enough to not find it again, and leaves the heading's closing
        // CR LF to serve as the opening one of a heading right below.
        at = found + 1;
    }
    // The tool takes no notice of arguments it does not know.
    testing::ToolHarness h(testing::RenderLoopKind::None);
    EXPECT_EQ(h.text("get_script_guide", R"({"ignored":true})"), std::string(guide));
}

// The answer is the guide file's bytes with every line end made CR LF: editing lua_guide.md edits
// the answer, and nothing else does.
TEST(LuaGuide, TheAnswerIsTheGuideFileWithCrLf) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(LUMAVANT_TEST_DATA_DIR).parent_path().parent_path().parent_path();
    auto text = util::read_file(root / "src" / "mcp" / "lua_guide.md");
    ASSERT_TRUE(text) << text.error();
    std::string expected;
    for (std::size_t i = 0; i < text->size(); ++i) {
        const char c = (*text)[i];
        // A CR before an LF is skipped and written again with the LF, so "a\r\nb\n" becomes
        // "a\r\nb\r\n" and the file may be checked out with either line end. A CR standing alone
        // is kept.
        if (c == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
        if (c == '\n') expected.push_back('\r');
        expected.push_back(c);
    }
    EXPECT_EQ(std::string(lua_script_guide()), expected);
}

TEST(LuaGuide, EveryScriptValidatesAndRendersSixtyFrames) {
    const std::vector<std::string> blocks = lua_blocks(lua_script_guide());
    // Keeps the loop below from passing on too few blocks, should the fences in the guide change.
    EXPECT_EQ(blocks.size(), 13u);
    testing::ToolHarness h(testing::RenderLoopKind::None);
    for (const std::string& script : blocks) {
        SCOPED_TRACE(script);
        json::Value args = json::Value::object({{"source_code", script}});
        EXPECT_EQ(h.text("validate_lua_script", json::to_compact(args)), "Script is valid");

        model::ParameterDefinitions parameters = script_parameter_header(script);
        // The initial values have to be taken before the definitions are moved into the effect
        // definition below.
        model::ParameterMap values = initial_parameter_values(parameters);
        auto made = effects::instantiate_lua_effect(
            model::make_mcp_lua_effect_definition(std::nullopt, script, std::move(parameters)));
        ASSERT_TRUE(made) << made.error();
        std::vector<model::LinRgba> output(64);
        effects::RenderContext context;
        context.led_count = output.size();
        // One instance renders all the frames, a second of time in steps of a sixtieth: frame 30
        // is at 0.5 seconds. Errors are taken after each frame, so a failure names the frame it
        // came from.
        for (std::uint64_t frame = 0; frame < 60; ++frame) {
            context.frame = frame;
            context.delta = 1.0 / 60.0;
            context.time = static_cast<double>(frame) / 60.0;
            (*made)->render(context, values, output);
            auto error = (*made)->take_error();
            ASSERT_FALSE(error) << "frame " << frame << ": " << *error;
        }
    }
    // The seventh block is the guide's example with parameters; its header must yield both
    // definitions. Putting a block before it in the guide shifts this index.
    EXPECT_NE(blocks[6].find("-- @params: ["), std::string::npos);
    EXPECT_EQ(script_parameter_header(blocks[6]).size(), 2u);
}

}  // namespace
}  // namespace lumavant::mcp

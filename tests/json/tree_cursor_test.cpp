// Tree mode and text mode name what they found in the same words; only the position differs.
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"

namespace {

using namespace lumavant;

struct Found {
    std::string text;
    std::string found;
    std::size_t column;  // where the text reader stands after the value it looked at
};

TEST(JsonTreeCursor, WrongTypeNamesWhatItFoundAsTheTextDoes) {
    const Found cases[] = {
        {"null", "null", 4},
        {"true", "boolean `true`", 4},
        {"false", "boolean `false`", 5},
        {"7", "integer `7`", 1},
        {"-7", "integer `-7`", 2},
        {"18446744073709551615", "integer `18446744073709551615`", 20},
        {"-0", "floating point `-0.0`", 2},
        {"1.5", "floating point `1.5`", 3},
        {R"("a\tb\u0001\u007f\u0085é")", R"(string "a\tb\u{1}\u{7f}\u{85}é")", 26},
        {"[1]", "sequence", 0},
        {"{}", "map", 0},
    };
    for (const auto& c : cases) {
        const std::string expected = "invalid type: " + c.found + ", expected a thing";
        json::Reader text(c.text);
        EXPECT_EQ(text.wrong_type("a thing").message, expected + " at line 1 column " + std::to_string(c.column))
            << c.text;
        auto value = json::parse_value(c.text);
        ASSERT_TRUE(value) << c.text;
        json::Reader tree = json::Reader::over(*value);
        EXPECT_EQ(tree.wrong_type("a thing").message, expected) << c.text;
    }
}

}  // namespace

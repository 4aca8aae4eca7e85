// The writers' exact bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"

namespace {

using namespace lumavant;

TEST(JsonWriter, StringEscapes) {
    std::string s = "\"\\/\b\f\n\r\t";
    s += std::string("\x00\x01\x1b\x1f\x7f", 5);
    s += " é😀";
    EXPECT_EQ(json::to_compact(json::Value(s)),
              "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0000\\u0001\\u001b\\u001f\x7f é😀\"");
    // Keys are escaped the same way.
    EXPECT_EQ(json::to_compact(json::Value::object({{"a\"b", 1}})), R"({"a\"b":1})");
}

TEST(JsonWriter, IndentedLayout) {
    auto v = json::parse_value(R"({"b":[],"a":{},"c":[1,{"x":null,"y":[[]]}],"d":"s"})");
    ASSERT_TRUE(v);
    EXPECT_EQ(json::to_pretty(*v),
              "{\n"
              "  \"a\": {},\n"
              "  \"b\": [],\n"
              "  \"c\": [\n"
              "    1,\n"
              "    {\n"
              "      \"x\": null,\n"
              "      \"y\": [\n"
              "        []\n"
              "      ]\n"
              "    }\n"
              "  ],\n"
              "  \"d\": \"s\"\n"
              "}");
    EXPECT_EQ(json::to_compact(*v), R"({"a":{},"b":[],"c":[1,{"x":null,"y":[[]]}],"d":"s"})");
}

TEST(JsonWriter, EmptyAndScalarDocuments) {
    EXPECT_EQ(json::to_pretty(json::Value::array()), "[]");
    EXPECT_EQ(json::to_pretty(json::Value::object()), "{}");
    EXPECT_EQ(json::to_pretty(json::Value()), "null");
    EXPECT_EQ(json::to_pretty(json::Value(true)), "true");
    EXPECT_EQ(json::to_pretty(json::Value::array({json::Value::array()})), "[\n  []\n]");
}

TEST(JsonWriter, WritingIntoAnExistingText) {
    std::string out = "prefix:";
    json::Writer w(out, json::Style::Indented);
    w.begin_array();
    w.f32(0.1f);
    w.f64(0.1f);
    w.i64(-3);
    w.boolean(false);
    w.end_array();
    EXPECT_EQ(out, "prefix:[\n  0.1,\n  0.10000000149011612,\n  -3,\n  false\n]");
}

// The writer gathers text in a buffer of its own: pieces of every length around its size, escapes at
// every place, and indentation deeper than the buffer come out as if written straight.
TEST(JsonWriter, TextOfEveryLengthAroundTheBufferComesOutWhole) {
    std::string out;
    std::string expected = "[";
    {
        json::Writer w(out);
        w.begin_array();
        std::size_t n = 0;
        for (std::size_t length : {0u, 1u, 15u, 16u, 1000u, 1022u, 1023u, 1024u, 1025u, 4093u, 4094u, 4095u, 4096u,
                                   4097u, 9000u}) {
            for (std::size_t escape_at : {std::size_t{0}, length / 2, length}) {
                std::string s(length, 'a' + static_cast<char>(n % 26));
                std::string escaped = s;
                if (escape_at < length) {
                    s[escape_at] = '\n';
                    escaped.replace(escape_at, 1, "\\n");
                }
                w.string(s);
                expected += (n++ ? ",\"" : "\"") + escaped + "\"";
            }
        }
        w.end_array();
    }
    expected += "]";
    EXPECT_EQ(out, expected);

    // 2,100 arrays inside one another: their deepest lines are longer than the buffer.
    constexpr std::size_t depth = 2100;
    std::string pretty;
    {
        json::Writer w(pretty, json::Style::Indented);
        for (std::size_t i = 0; i < depth; ++i) w.begin_array();
        w.u64(7);
        for (std::size_t i = 0; i < depth; ++i) w.end_array();
    }
    std::string want;
    for (std::size_t i = 0; i < depth; ++i) want += (i ? "\n" + std::string(2 * i, ' ') : "") + "[";
    want += "\n" + std::string(2 * depth, ' ') + "7";
    for (std::size_t i = depth; i-- > 0;) want += "\n" + std::string(2 * i, ' ') + "]";
    EXPECT_EQ(pretty, want);
}

// Each complete top-level value is in the string as soon as it is written, so a caller's own text
// between values stays in its place; an unfinished value reaches the string when the writer goes.
TEST(JsonWriter, EachTopLevelValueIsInTheStringAtOnce) {
    std::string out;
    {
        json::Writer w(out);
        w.u64(1);
        EXPECT_EQ(out, "1");
        out += ' ';
        w.begin_object();
        w.key("k");
        w.string("v");
        w.end_object();
        EXPECT_EQ(out, R"(1 {"k":"v"})");
        out += ' ';
        w.begin_array();
        w.boolean(true);
    }
    EXPECT_EQ(out, R"(1 {"k":"v"} [true)");
}

}  // namespace

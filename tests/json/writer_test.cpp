// The writers' exact bytes.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace

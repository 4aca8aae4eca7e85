// The nesting budget: 127 containers inside one another read, the 128th fails before the stack can
// run out, in every kind of read (values, buffers, records, skipped members).
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"

namespace {

using namespace lumavant;

// With the default brackets the opening one of level n stands at column n, so the 128th is
// reported at column 128.
std::string nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

// Each level opens with five characters, so level n starts at column 5(n - 1) + 1: the 128th brace
// is at 127 * 5 + 1 = 636.
std::string nested_objects(std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(depth, '}');
    return s;
}

// The smallest record that will do: any key but "id" is unknown to its table and has to be
// skipped.
struct Holder {
    std::string id;
};

TEST(JsonNesting, ValuesAndBuffers) {
    EXPECT_TRUE(json::parse_value(nested(127)));
    EXPECT_EQ(json::parse_value(nested(128)).error(), "recursion limit exceeded at line 1 column 128");
    EXPECT_TRUE(json::parse_value(nested_objects(127)));
    EXPECT_EQ(json::parse_value(nested_objects(128)).error(), "recursion limit exceeded at line 1 column 636");
    json::Content c;
    const std::string ok_text = nested(127), deep_text = nested(128);
    json::Reader ok(ok_text);
    EXPECT_TRUE(ok.read_content(c));
    json::Reader deep(deep_text);
    EXPECT_EQ(deep.read_content(c).error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonNesting, SkippedMembersCountToo) {
    static const json::RecordTable<Holder> table("Holder", json::required("id", &Holder::id));
    auto read = [](const std::string& text) {
        json::Reader r(text);
        Holder h;
        auto s = table.read(r, h);
        return s ? std::string("ok") : s.error();
    };
    // The record's object is the first level.
    EXPECT_EQ(read("{\"id\":\"a\",\"x\":" + nested(126) + "}"), "ok");
    // The text before the brackets is 14 characters long, and the record itself uses one level.
    // The 127th bracket is therefore the 128th container, at column 14 + 127 = 141.
    EXPECT_EQ(read("{\"id\":\"a\",\"x\":" + nested(127) + "}"), "recursion limit exceeded at line 1 column 141");
    // The budget is given back as containers close.
    std::string many = "{\"id\":\"a\"";
    // Fifty members of 126 levels each would overrun the budget at the second one if closed
    // containers still counted.
    for (int i = 0; i < 50; ++i) many += ",\"x" + std::to_string(i) + "\":" + nested(126);
    EXPECT_EQ(read(many + "}"), "ok");
}

TEST(JsonNesting, DeepInputDoesNotRunTheStackOut) {
    // About a million brackets that are never closed: the error must be the limit, met at the
    // 128th, and not the missing end.
    const std::string deep(1 << 20, '[');
    EXPECT_EQ(json::parse_value(deep).error(), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_EQ(json::parse_value(objects).error(), "recursion limit exceeded at line 1 column 636");
    json::Reader r(deep);
    EXPECT_FALSE(r.skip());
    static const json::RecordTable<Holder> table("Holder", json::required("id", &Holder::id));
    // Five characters come before the brackets and the record is level one, so the limit is met at
    // column 5 + 127 = 132.
    const std::string member = "{\"x\":" + deep;
    json::Reader rr(member);
    Holder h;
    EXPECT_EQ(table.read(rr, h).error(), "recursion limit exceeded at line 1 column 132");
}

}  // namespace

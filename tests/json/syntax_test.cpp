// Malformed JSON text: the fixed texts and where each puts its line and column.
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"

namespace {

using namespace lumavant;

// One input and the exact message it must give. The table of whole documents and the table of
// skipped members both use it.
struct Case {
    std::string text;
    std::string error;
};

// Text that parses by mistake gives "(no error)", which equals none of the expected messages, so
// the case fails with a readable difference.
std::string parse_error(const std::string& text) {
    auto v = json::parse_value(text);
    return v ? "(no error)" : v.error();
}

TEST(JsonSyntax, FixedTextsWithPositions) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":}", "expected value at line 1 column 6"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trUe", "expected ident at line 1 column 3"},
        {"falsy", "expected ident at line 1 column 5"},
        {"x", "expected value at line 1 column 1"},
        {"\f1", "expected value at line 1 column 1"},
        {"\v1", "expected value at line 1 column 1"},
        {"'a'", "expected value at line 1 column 1"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\", "EOF while parsing a string at line 1 column 3"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\x1f\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},  // an encoded surrogate
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},      // overlong
        {"\"\xff\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"[1]]", "trailing characters at line 1 column 4"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"--1", "invalid number at line 1 column 2"},
        {"+1", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"-01", "invalid number at line 1 column 3"},
        {".5", "expected value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"[1.]", "invalid number at line 1 column 4"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ea", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"[1e99999999999]", "number out of range at line 1 column 13"},
        {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
        {"{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
        {"[\r\n1,\r\n2\r\n", "EOF while parsing a list at line 4 column 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_error(c.text), c.error) << "input: " << c.text;
    }
}

TEST(JsonSyntax, WhiteSpaceIsSpaceTabLineFeedAndReturn) {
    // Each of the four characters stands before and after every token, and after the document's
    // end. Form feed and vertical tab are refused in the table above.
    auto v = json::parse_value(" \t\r\n[ \t\r\n1 \t\r\n, \t\r\n2 \t\r\n] \t\r\n");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(json::to_compact(*v), "[1,2]");
}

// Strings and white space are scanned many bytes at a time: whatever stands at any place, in the
// first block or beyond it, is found there.
TEST(JsonSyntax, ScansFindWhatStandsAtEveryPlace) {
    // p is the number of plain bytes before the byte of interest, so that byte moves through every
    // offset from 0 to 40 within the string's content.
    for (std::size_t p = 0; p <= 40; ++p) {
        SCOPED_TRACE(p);
        const std::string plain(p, 'a');
        // The opening quote is column 1 and the plain bytes follow, so the next byte is at p + 2:
        // with p = 3 it is column 5.
        const std::string column = std::to_string(p + 2);
        // Folds the three outcomes into one string, so that decoded content and error messages can
        // be compared in the same way.
        auto read = [](const std::string& text) {
            auto v = json::parse_value(text);
            return v && v->is_string() ? v->as_string() : v ? "(not a string)" : v.error();
        };
        EXPECT_EQ(read("\"" + plain + "\""), plain);
        EXPECT_EQ(read("\"" + plain + "\\n" + plain + "\""), plain + "\n" + plain);
        // A two-byte character also gets split across a block boundary at some p, and must still
        // come out whole.
        EXPECT_EQ(read("\"" + plain + "\xc3\xa9" + plain + "\""), plain + "\xc3\xa9" + plain);
        EXPECT_EQ(read("\"" + plain + "\x01" + plain + "\""),
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column);
        // Without a closing quote the text ends after the opening quote and p bytes, hence p + 1.
        EXPECT_EQ(read("\"" + plain), "EOF while parsing a string at line 1 column " + std::to_string(p + 1));

        // Keys go through the same lengths as values; p = 0 gives an empty key, which is allowed.
        auto object = json::parse_value("{\"" + plain + "\":" + std::string(p, ' ') + "1}");
        ASSERT_TRUE(object) << object.error();
        EXPECT_EQ(json::to_compact(*object), "{\"" + plain + "\":1}");
        // The line feed stands between p spaces and p tabs, so it too moves through every offset.
        // With p = 0 the gap is a lone line feed.
        const std::string gap = std::string(p, ' ') + "\n" + std::string(p, '\t');
        auto array = json::parse_value("[" + gap + "1" + gap + "," + gap + "2" + gap + "]" + gap);
        ASSERT_TRUE(array) << array.error();
        EXPECT_EQ(json::to_compact(*array), "[1,2]");
    }
}

TEST(JsonSyntax, StringEscapesAndSurrogatePairsDecode) {
    // In the raw string the backslashes reach the parser as written, so the parser decodes the
    // escapes, not the compiler.
    auto v = json::parse_value(R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u20ac", "\ud83d\ude00", "\u0000", "é€😀"])");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ((*v)[0].as_string(), "\"\\/\b\f\n\r\t");
    EXPECT_EQ((*v)[1].as_string(), "A\xc3\xa9\xe2\x82\xac");
    // The pair d83d, de00 joins to 0x10000 + 0x3d * 0x400 + 0x200 = 0x1f600, which takes four
    // bytes in UTF-8.
    EXPECT_EQ((*v)[2].as_string(), "\xf0\x9f\x98\x80");
    // The length is given because a plain "\0" literal would convert to an empty string.
    EXPECT_EQ((*v)[3].as_string(), std::string(1, '\0'));
    EXPECT_EQ((*v)[4].as_string(), "é€😀");
}

TEST(JsonSyntax, SkippedValuesMustStillBeValid) {
    // An unknown member is skipped whatever it holds, but its value must be well formed.
    struct Rec {
        std::string id;
    };
    // The table knows "id" alone, so "x" and "z" in the texts below take the path for unknown
    // members.
    static const json::RecordTable<Rec> table("Rec", json::required("id", &Rec::id));
    auto read = [](const std::string& text) {
        json::Reader r(text);
        Rec rec;
        auto s = table.read(r, rec);
        // The end of the text is checked after a successful read; otherwise the record's own error
        // is kept.
        if (s) s = r.finish();
        return s ? "ok:" + rec.id : s.error();
    };
    EXPECT_EQ(read(R"({"x":[1,{"y":[true,null,"\u00e9",-2.5e-3]}],"id":"a"})"), "ok:a");
    // A skipped number is checked for its form but not its range: 1e999 passes here, while 1e400
    // read as a value is out of range.
    EXPECT_EQ(read(R"({"x":{"deep":{"er":[[],{}]}},"id":"a","z":1e999})"), "ok:a");
    // Columns count from the start of the whole document, not of the skipped value. Some words
    // differ from those for values that are kept: a comma before a closing brace gives "key must
    // be a string" here, not "trailing comma". In the fifth case that brace is the thirteenth
    // byte.
    const Case cases[] = {
        {R"({"x":[1,}],"id":"a"})", "expected value at line 1 column 9"},
        {R"({"x":[1 2],"id":"a"})", "expected `,` or `]` at line 1 column 9"},
        {R"({"x":{"a" 1},"id":"a"})", "expected `:` at line 1 column 11"},
        {R"({"x":{1:1},"id":"a"})", "key must be a string at line 1 column 7"},
        {R"({"x":{"a":1,},"id":"a"})", "key must be a string at line 1 column 13"},
        {R"({"x":tru,"id":"a"})", "expected ident at line 1 column 9"},
        {R"({"x":"a\q","id":"a"})", "invalid escape at line 1 column 9"},
        {"{\"x\":\"a\x01\",\"id\":\"a\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        {R"({"x":01,"id":"a"})", "invalid number at line 1 column 7"},
        {R"({"x":1.,"id":"a"})", "invalid number at line 1 column 8"},
        {R"({"x":-,"id":"a"})", "invalid number at line 1 column 7"},
        {R"({"x":[1)", "EOF while parsing a list at line 1 column 7"},
        {R"({"x":{"a":1)", "EOF while parsing an object at line 1 column 11"},
        {R"({"x":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"x":})", "expected value at line 1 column 6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.text), c.error) << "input: " << c.text;
    }
}

}  // namespace

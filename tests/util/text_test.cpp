/*
 * Checks the byte-wise text helpers with tables of examples. They know ASCII only: bytes of 0x80
 * and above pass through unchanged and match only themselves, so UTF-8 text is not damaged. The
 * rows favour the neighbours of each accepted range, where a wrong comparison would show.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace lumavant::util;

TEST(Trim, DropsOnlyTheGivenBytesAtBothEnds) {
    struct Case {
        std::string_view text;
        std::string_view strip;
        std::string_view expected;
    };
    // Which bytes go is decided by the second argument: kBlanks leaves line ends alone, so nothing
    // is cut from a text that starts with CR and ends with LF. The NUL row gives its length, as a
    // view made from the bare literal would be empty.
    const Case cases[] = {
        {"  a b  ", kBlanks, "a b"},
        {"\t a\t", kBlanks, "a"},
        {"\r\n a \n", kBlanks, "\r\n a \n"},
        {" \t\n\v\f\ra b\r\f\v\n\t ", kAsciiWhiteSpace, "a b"},
        {"abc", kAsciiWhiteSpace, "abc"},
        {"", kAsciiWhiteSpace, ""},
        {" \t \n", kAsciiWhiteSpace, ""},
        {"   ", kBlanks, ""},
        // No byte of 0x80 or above is white space: a no-break space (C2 A0) stays.
        {"\xC2\xA0x\xC2\xA0", kAsciiWhiteSpace, "\xC2\xA0x\xC2\xA0"},
        {std::string_view("\0x\0", 3), kAsciiWhiteSpace, std::string_view("\0x\0", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim(c.text, c.strip), c.expected) << '"' << c.text << '"';
    }
}

TEST(AsciiLower, LowersOnlyAsciiCapitals) {
    struct Case {
        std::string_view text;
        std::string_view lowered;
    };
    const Case cases[] = {
        {"", ""},
        {"ABCXYZ", "abcxyz"},
        {"Hello, World 09", "hello, world 09"},
        {"@[`{", "@[`{"},  // the neighbours of 'A'..'Z' and 'a'..'z'
        {"\xC3\x84rger.PNG", "\xC3\x84rger.png"},
        {"\xC4\xD6\xDC", "\xC4\xD6\xDC"},  // Latin-1 capitals are not ASCII
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ascii_lower(c.text), c.lowered) << c.text;
    }
    // These are evaluated by the compiler, so ascii_lower for one character has to stay constexpr.
    static_assert(ascii_lower('Q') == 'q' && ascii_lower('q') == 'q' && ascii_lower('\xC4') == '\xC4');
}

TEST(AsciiIequals, EqualOnceBothAreLowered) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // The pairs [ and {, and C4 and E4, differ only in bit 0x20, just as A and a do. Comparing
    // with that bit ignored would wrongly call them equal.
    const Case cases[] = {
        {"", "", true},
        {"Content-Type", "content-type", true},
        {"CHUNKED", "chunked", true},
        {"chunked", "chunked ", false},
        {"ab", "abc", false},
        {"\xC4", "\xE4", false},  // Latin-1 Ä and ä
        {"[", "{", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // The swapped call catches a comparison that lowers only one side or looks only at the
        // first text's length.
        EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(HexDigitValue, DigitsInBothCasesAndNothingElse) {
    struct Case {
        char c;
        int value;
    };
    // Around the digits and letters stand their direct neighbours, such as / and : beside 0 and 9.
    // B0 is the character 0 with the top bit set, which a 7-bit mask would take for a digit.
    const Case cases[] = {
        {'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1}, {'G', -1},
        {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {'\xB0', -1},
    };
    for (const Case& c : cases) {
        // The cast by way of unsigned char prints B0 as 176 even where char is signed.
        EXPECT_EQ(hex_digit_value(c.c), c.value) << static_cast<int>(static_cast<unsigned char>(c.c));
    }
    static_assert(hex_digit_value('c') == 12);
}

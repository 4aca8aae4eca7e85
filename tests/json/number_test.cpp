// Number classes, conversion and the float layout of the writers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/json.h"

namespace {

using namespace lumavant;
using Kind = json::Value::Kind;

// The kind follows the spelling as well as the size. A plain integer is U64 up to 2^64-1, a
// negative one I64 down to -2^63, and one step past either end becomes F64 instead of failing. A
// fraction or an exponent gives F64 even for a whole value, so 1e2 is not an integer.
TEST(JsonNumbers, ClassesOfReadNumbers) {
    struct Case {
        const char* text;
        Kind kind;
    };
    const Case cases[] = {
        {"0", Kind::U64},
        {"18446744073709551615", Kind::U64},
        {"18446744073709551616", Kind::F64},  // beyond 64 bits
        {"-1", Kind::I64},
        {"-9223372036854775808", Kind::I64},
        {"-9223372036854775809", Kind::F64},
        {"-0", Kind::F64},
        {"1.0", Kind::F64},
        {"1e2", Kind::F64},
        {"1E2", Kind::F64},
        {"0.5", Kind::F64},
    };
    for (const auto& c : cases) {
        auto v = json::parse_value(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(v->kind(), c.kind) << c.text;
    }
    EXPECT_EQ(json::parse_value("18446744073709551615")->as_u64(), 18446744073709551615u);
    EXPECT_EQ(json::parse_value("-9223372036854775808")->as_i64(), std::numeric_limits<std::int64_t>::min());
    // Comparing with == could not tell -0.0 from 0.0, so the sign bit is looked at. Keeping that
    // sign is what F64 is needed for here, as no integer kind can hold it.
    EXPECT_TRUE(std::signbit(json::parse_value("-0")->as_f64()));
    EXPECT_EQ(json::parse_value("18446744073709551616")->as_f64(), 18446744073709551616.0);
}

// Values are compared exactly, so the parser must land on the same double as the compiler.
// 9007199254740993 is 2^53+1, halfway between two doubles, and goes to the even one, 2^53. The
// pair near 2.225e-308 lies on either side of the midpoint between the largest subnormal and the
// smallest normal number.
TEST(JsonNumbers, FloatsAreCorrectlyRounded) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"0.1", 0.1},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"2.2250738585072012e-308", 2.2250738585072012e-308},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"5e-324", 5e-324},
        {"9007199254740993", 9007199254740992.0},  // integer, but a float here: not used as one
        {"0.30000000000000004", 0.30000000000000004},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"1e-400", 0.0},  // below the smallest subnormal: zero, not an error
        {"0e99999999999", 0.0},
        {"1e-99999999999", 0.0},
        {"4.9406564584124654e-324", 5e-324},
        {"2.4703282292062328e-324", 5e-324},  // just above half the smallest subnormal
        {"2.4703282292062327e-324", 0.0},     // just below
    };
    for (const auto& c : cases) {
        auto v = json::parse_value(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(*v->get_f64(), c.value) << c.text;
    }
}

// The writer gives the shortest digits that read back to the same double. Plain notation covers
// 1e-5 up to just below 1e16, and an exponent is used outside that. Whole values keep ".0" so that
// they are read as F64 again, not as integers.
TEST(JsonNumbers, Float64LayoutOfTheWriters) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1.0, "1.0"},
        {-1.0, "-1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {2.5, "2.5"},
        {100.0, "100.0"},
        {0.05, "0.05"},
        {123456.789, "123456.789"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.0, "1234567890123456.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {12345678901234567.0, "1.2345678901234568e16"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {0.30000000000000004, "0.30000000000000004"},
        {0.10000000149011612, "0.10000000149011612"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        json::Writer w(out);
        w.f64(c.value);
        EXPECT_EQ(out, c.text);
        // NaN and the infinities are written as null, which holds no number to compare.
        if (std::isfinite(c.value)) {
            auto back = json::parse_value(out);
            ASSERT_TRUE(back) << out;
            // This equality also holds between 0.0 and -0.0, so the sign of zero is covered by the
            // text comparison above alone.
            EXPECT_EQ(*back->get_f64(), c.value) << out;
        }
    }
}

// The 32-bit layout has its own limits: 1e12 is still plain and 1e13 is not, while 1e-6 is plain
// and 1e-7 is not. Digits are the shortest for a float, so 0.1f gives 0.1 and not the longer
// digits of its widened double.
TEST(JsonNumbers, Float32LayoutOfTheWriters) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {1.0f, "1.0"},
        {0.1f, "0.1"},
        {0.3f, "0.3"},
        {-2.5f, "-2.5"},
        {16777216.0f, "16777216.0"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {1e-6f, "0.000001"},
        {1e-7f, "1e-7"},
        {3.4028235e38f, "3.4028235e38"},
        {1e-45f, "1e-45"},
        {std::nanf(""), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        json::Writer w(out);
        w.f32(c.value);
        EXPECT_EQ(out, c.text);
    }
}

// Both ends of the 64-bit ranges stand in one array, so each element has to keep its own
// signedness. Integers get no ".0".
TEST(JsonNumbers, IntegersInDecimal) {
    EXPECT_EQ(json::to_compact(json::Value::array({0, 255, -1, std::numeric_limits<std::int64_t>::min(),
                                                   std::numeric_limits<std::uint64_t>::max()})),
              "[0,255,-1,-9223372036854775808,18446744073709551615]");
}

}  // namespace

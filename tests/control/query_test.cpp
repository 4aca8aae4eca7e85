/*
 * Runs query_u64 and query_f32 over tables of raw query strings and compares either the parsed
 * number or the full error text. Both tests share one scheme: an empty `error` marks a query that
 * must parse, and otherwise `value` is ignored and the text after the common prefix has to match
 * exactly. The tables differ on overflow: an integer that is too large is an error, while a float
 * that is too large becomes infinity.
 */
#include <limits>

#include <gtest/gtest.h>

#include "control/query.h"

namespace lumavant::control {
namespace {

// Put in front of the expected errors, so the tables hold just the part that differs.
constexpr const char* kPrefix = "Failed to deserialize query string: ";

TEST(RestQuery, ReadsMilliseconds) {
    struct Case {
        const char* query;
        std::uint64_t value;   // when `error` is empty
        const char* error;
    };
    // Percent codes are decoded before the number is read and a bare "+" becomes a blank, which is
    // why "%2B250" parses and "+250" does not. A key without "=" counts as present with an empty
    // value, so "ms" gives the empty-string error and not the missing-field one. The last case is
    // 2^64, one past the largest value.
    const std::vector<Case> cases = {
        {"ms=250", 250, ""},
        {"ms=%2B250", 250, ""},  // "+250" ("+" itself would be a blank)
        {"other=x&ms=7&y", 7, ""},
        {"ms=18446744073709551615", 18446744073709551615ull, ""},
        {"", 0, "missing field `ms`"},
        {"msx=1", 0, "missing field `ms`"},
        {"ms=1&ms=2", 0, "duplicate field `ms`"},
        {"ms=-5", 0, "ms: invalid digit found in string"},
        {"ms=+250", 0, "ms: invalid digit found in string"},  // a blank
        {"ms=%2B", 0, "ms: invalid digit found in string"},
        {"ms=1.5", 0, "ms: invalid digit found in string"},
        {"ms=", 0, "ms: cannot parse integer from empty string"},
        {"ms", 0, "ms: cannot parse integer from empty string"},
        {"ms=18446744073709551616", 0, "ms: number too large to fit in target type"},
    };
    for (const Case& c : cases) {
        auto read = query_u64(c.query, "ms");
        if (*c.error == '\0') {
            ASSERT_TRUE(read) << c.query << ": " << read.error();
            EXPECT_EQ(*read, c.value) << c.query;
        } else {
            ASSERT_FALSE(read) << c.query;
            EXPECT_EQ(read.error(), std::string(kPrefix) + c.error) << c.query;
        }
    }
}

TEST(RestQuery, ReadsFiniteFloats) {
    struct Case {
        const char* query;
        float value;
        const char* error;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Numbers outside the float range are accepted and saturate: 1e50 becomes infinity and 1e-50
    // becomes 0. The words "inf" and "nan" are refused, so infinity can come from an overflowing
    // number but not from its name, and NaN has no spelling here that is accepted.
    const std::vector<Case> cases = {
        {"value=0.3", 0.3f, ""},
        {"value=-1", -1.0f, ""},
        {"value=%2B2", 2.0f, ""},
        {"value=5e-1", 0.5f, ""},
        {"value=.5", 0.5f, ""},
        {"value=1.", 1.0f, ""},
        {"value=1e50", inf, ""},     // clamped by the caller
        {"value=-1e50", -inf, ""},
        {"value=1e-50", 0.0f, ""},
        {"", 0, "missing field `value`"},
        {"value=1&value=2", 0, "duplicate field `value`"},
        {"value=abc", 0, "value: invalid float literal"},
        {"value=nan", 0, "value: invalid float literal"},
        {"value=NaN", 0, "value: invalid float literal"},
        {"value=inf", 0, "value: invalid float literal"},
        {"value=-infinity", 0, "value: invalid float literal"},
        {"value=0x1p3", 0, "value: invalid float literal"},
        {"value=1e", 0, "value: invalid float literal"},
        {"value=.", 0, "value: invalid float literal"},
        {"value= 1", 0, "value: invalid float literal"},
        {"value=", 0, "value: cannot parse float from empty string"},
    };
    for (const Case& c : cases) {
        auto read = query_f32(c.query, "value");
        if (*c.error == '\0') {
            ASSERT_TRUE(read) << c.query << ": " << read.error();
            // An exact comparison, so "0.3" has to parse to the very float that the literal 0.3f
            // gives.
            EXPECT_EQ(*read, c.value) << c.query;
        } else {
            ASSERT_FALSE(read) << c.query;
            EXPECT_EQ(read.error(), std::string(kPrefix) + c.error) << c.query;
        }
    }
}

}  // namespace
}  // namespace lumavant::control

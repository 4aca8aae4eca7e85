/*
 * Checks the form of generated UUIDs and of RFC 3339 times, the latter against fixed moments as
 * well as the current one.
 */
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "util/time.h"
#include "util/uuid.h"

using namespace lumavant::util;

TEST(Uuid, IsVersion4InLowerCaseWithHyphens) {
    // The 4 is the version. The variant's top bits are 10, which leaves 8, 9, a or b as the first
    // digit of the fourth group.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = uuid_v4();
        EXPECT_EQ(id.size(), 36u);
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // A repeated id would make the set smaller than 200.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Rfc3339, FractionIsShortestExactOfThreeSixOrNineDigits) {
    struct Case {
        std::int64_t seconds;
        std::uint32_t nanos;
        const char* text;
    };
    // The fraction grows in steps of three digits: 31'000'000 ns are whole milliseconds and give
    // .031, 31'400'000 need microseconds and give .031400, and 31'400'007 need all nine. Zero
    // leaves the fraction out, and half a second is .500, not .5.
    const Case cases[] = {
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {1767603847, 0, "2026-01-05T09:04:07+00:00"},
        {1767603847, 31'000'000, "2026-01-05T09:04:07.031+00:00"},
        {1767603847, 500'000'000, "2026-01-05T09:04:07.500+00:00"},
        {1767603847, 31'400'000, "2026-01-05T09:04:07.031400+00:00"},
        {1767603847, 1'000, "2026-01-05T09:04:07.000001+00:00"},
        {1767603847, 31'400'007, "2026-01-05T09:04:07.031400007+00:00"},
        {1767603847, 1, "2026-01-05T09:04:07.000000001+00:00"},
        {951782400, 0, "2000-02-29T00:00:00+00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_rfc3339(c.seconds, c.nanos), c.text);
}

TEST(Rfc3339, NowIsUtcWithOffset) {
    // The fraction is optional because the clock may stand on a whole second.
    const std::regex form(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00$)");
    EXPECT_TRUE(std::regex_match(rfc3339_now(), form)) << rfc3339_now();
    auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1767603847) + std::chrono::milliseconds(31));
    EXPECT_EQ(format_rfc3339(when), "2026-01-05T09:04:07.031+00:00");
}

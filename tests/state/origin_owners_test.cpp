#include "state/origin_owners.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace lumavant::state {
namespace {

// Checking names claims nothing: however many names a connection asks about, nobody owns them,
// and another connection may still take each.
TEST(OriginOwners, AskingClaimsNothing) {
    OriginOwners owners;
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(owners.may_name(fmt::format("page-{}", i), 7));
    EXPECT_EQ(owners.size(), 0u);
    EXPECT_TRUE(owners.claim("page-3", 8));
    EXPECT_FALSE(owners.may_name("page-3", 7));
}

// Who may name an origin, step by step: the first connection whose change was taken owns it until
// it closes; a request from no connection owns nothing and may not name an owned origin.
TEST(OriginOwners, TheConnectionWhoseChangeWasTakenOwnsItUntilItCloses) {
    struct Step {
        const char* what;
        enum { Ask, Claim, Release } kind;
        const char* origin;
        std::optional<std::uint64_t> connection;
        bool expected;
    };
    const std::vector<Step> steps = {
        {"free", Step::Ask, "page-a", 1, true},
        {"taken by 1", Step::Claim, "page-a", 1, true},
        {"1 again", Step::Ask, "page-a", 1, true},
        {"1 claims again", Step::Claim, "page-a", 1, true},
        {"2 asks", Step::Ask, "page-a", 2, false},
        {"2 claims", Step::Claim, "page-a", 2, false},
        {"no connection asks", Step::Ask, "page-a", std::nullopt, false},
        {"no connection claims a free one", Step::Claim, "page-b", std::nullopt, false},
        {"still free", Step::Ask, "page-b", 2, true},
        {"1 closes", Step::Release, nullptr, 1, true},
        {"2 may now", Step::Ask, "page-a", 2, true},
        {"2 takes it", Step::Claim, "page-a", 2, true},
        {"1 is gone", Step::Ask, "page-a", 1, false},
        {"an unknown connection closes", Step::Release, nullptr, 99, true},
        {"2 keeps it", Step::Ask, "page-a", 3, false},
    };
    OriginOwners owners;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        switch (step.kind) {
            case Step::Ask: EXPECT_EQ(owners.may_name(step.origin, step.connection), step.expected); break;
            case Step::Claim: EXPECT_EQ(owners.claim(step.origin, step.connection), step.expected); break;
            case Step::Release: owners.release(*step.connection); break;
        }
    }
}

// A connection owns a few origins: one more gives up the one it used least recently, which another
// connection may then take; the ones it goes on using stay its own.
TEST(OriginOwners, AConnectionOwnsAFewGivingUpTheLeastRecentlyUsed) {
    OriginOwners owners;
    for (std::size_t i = 0; i < OriginOwners::kOriginsPerConnection; ++i) ASSERT_TRUE(owners.claim(fmt::format("o{}", i), 1));
    ASSERT_TRUE(owners.claim("o0", 1));  // used again: now the most recent
    ASSERT_TRUE(owners.claim("fresh", 1));
    EXPECT_EQ(owners.size(), OriginOwners::kOriginsPerConnection);
    EXPECT_TRUE(owners.may_name("o1", 2)) << "the least recently used was given up";
    for (const char* kept : {"o0", "o2", "o3", "fresh"}) EXPECT_FALSE(owners.may_name(kept, 2)) << kept;

    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(owners.claim(fmt::format("flood-{}", i), 1));
    EXPECT_EQ(owners.size(), OriginOwners::kOriginsPerConnection);
    EXPECT_TRUE(owners.claim("o0", 2));
}

// A close frees the closing connection's origins and nobody else's.
TEST(OriginOwners, ACloseFreesOnlyThatConnectionsOrigins) {
    OriginOwners owners;
    for (std::uint64_t c = 1; c <= 1000; ++c) {
        ASSERT_TRUE(owners.claim(fmt::format("a-{}", c), c));
        ASSERT_TRUE(owners.claim(fmt::format("b-{}", c), c));
    }
    owners.release(500);
    EXPECT_EQ(owners.size(), 1998u);
    EXPECT_TRUE(owners.may_name("a-500", 1));
    EXPECT_TRUE(owners.may_name("b-500", 1));
    EXPECT_FALSE(owners.may_name("a-501", 1));
}

}  // namespace
}  // namespace lumavant::state

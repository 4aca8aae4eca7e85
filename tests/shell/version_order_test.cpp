// Which version text is newer: the order the updater uses to refuse a downgrade.
#include "shell/version_order.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace lumavant::shell {
namespace {

// Parts compare as numbers, so 2.0.0 is below 10.0.0 and beta.10 above beta.2. A leading v and the
// build text after + do not count; a pre-release ranks below its release, and a numeric identifier
// below a word.
TEST(VersionOrder, VersionsOrderAsSemanticVersions) {
    const struct {
        std::string a, b;
        int order;
    } cases[] = {
        {"1.0.14", "1.0.13", 1}, {"1.0.13", "1.0.13", 0}, {"1.0.12", "1.0.13", -1}, {"1.1.0", "1.0.99", 1},
        {"2.0.0", "10.0.0", -1}, {"v1.0.14", "1.0.13", 1}, {"1.0.13-beta.2", "1.0.13", -1},
        {"1.0.13-beta.10", "1.0.13-beta.2", 1}, {"1.0.13-alpha", "1.0.13-1", 1}, {"1.0.13+build.5", "1.0.13", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Without exactly three numeric parts, or with an empty pre-release, there is no order:
    // nullopt, distinct from 0 for equal.
    for (std::string bad : {"1.0", "1.0.x", "", "1.0.13-", "1..3", "1.0.13.4"})
        EXPECT_EQ(compare_versions(bad, "1.0.13"), std::nullopt) << bad;
}

}  // namespace
}  // namespace lumavant::shell

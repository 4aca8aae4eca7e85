#include "util/result.h"

#include <gtest/gtest.h>

using lumavant::util::Result;

TEST(Result, HoldsValueOrError) {
    Result<int> good = 7;
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 7);
    Result<int> bad = lumavant::util::err("kaputt");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "kaputt");
    EXPECT_EQ(bad.value_or(3), 3);
    lumavant::util::Status s = lumavant::util::err("x");
    EXPECT_FALSE(s);
}

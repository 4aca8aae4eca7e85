/*
 * Checks a table that hands out an id for an offered file and gives that file back once for the
 * id. The caller passes the time to offer, take and size, so the tests move from t0 to t0 + 60s
 * without sleeping. A used, expired, displaced or unknown id gets the same answer, a null pointer.
 */
#include "shell/one_time_reads.h"

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace lumavant::shell {
namespace {

using namespace std::chrono_literals;

// Descriptor -1 stands for no open file; the size is the mark by which the bounded table's files
// are recognised.
std::shared_ptr<const http::FileBody> file_of(std::uint64_t size) { return std::make_shared<http::FileBody>(-1, size); }

const OneTimeReads::Clock::time_point t0{};

TEST(OneTimeReads, AnIdReadsItsFileOnceAndOnlyItsFile) {
    OneTimeReads reads;
    auto first = file_of(1);
    auto second = file_of(2);
    auto a = reads.offer(first, t0);
    auto b = reads.offer(second, t0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(reads.take(*b, t0 + 1s), second);
    EXPECT_EQ(reads.take(*b, t0 + 1s), nullptr);  // used
    EXPECT_EQ(reads.take(*a, t0 + 1s), first);
    EXPECT_EQ(reads.take(*a, t0 + 1s), nullptr);
    EXPECT_EQ(reads.take("", t0), nullptr);
    EXPECT_EQ(reads.take(std::string(32, '0'), t0), nullptr);
    EXPECT_EQ(reads.size(t0), 0u);
}

TEST(OneTimeReads, AnOfferExpiresAfterItsLifetime) {
    OneTimeReads reads(16, 60s);
    auto early = reads.offer(file_of(1), t0);
    auto late = reads.offer(file_of(2), t0);
    ASSERT_TRUE(early && late);
    // The lifetime's end is exclusive: after 59 of 60 seconds the file is still there, at exactly
    // 60 it is gone.
    EXPECT_NE(reads.take(*early, t0 + 59s), nullptr);
    EXPECT_EQ(reads.take(*late, t0 + 60s), nullptr);
    EXPECT_EQ(reads.size(t0 + 60s), 0u);
}

TEST(OneTimeReads, TheTableIsBoundedAndTheOldestOfferGivesWay) {
    OneTimeReads reads(3, 60s);
    std::vector<std::string> ids;
    std::weak_ptr<const http::FileBody> oldest;
    for (int i = 0; i < 5; ++i) {
        auto file = file_of(static_cast<std::uint64_t>(i));
        // A weak pointer, because a shared one would keep the file alive. The loop's own reference
        // is moved into offer. Five offers for three places push out files 0 and 1, by order of
        // arrival since all carry t0.
        if (i == 0) oldest = file;
        auto id = reads.offer(std::move(file), t0);
        ASSERT_TRUE(id);
        ids.push_back(*id);
    }
    EXPECT_EQ(reads.size(t0), 3u);
    EXPECT_TRUE(oldest.expired());  // its descriptor is let go of with its place
    EXPECT_EQ(reads.take(ids[0], t0), nullptr);
    EXPECT_EQ(reads.take(ids[1], t0), nullptr);
    for (int i = 2; i < 5; ++i) {
        auto file = reads.take(ids[static_cast<std::size_t>(i)], t0);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->size(), static_cast<std::uint64_t>(i));
    }
    std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), ids.size());
}

}  // namespace
}  // namespace lumavant::shell

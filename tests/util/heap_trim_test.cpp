// When the trimmer trims: after the latest request, each delay in turn, on its own thread. The
// delays are long beside the steps of the test, so that a slow machine cannot change the story.
#include "util/heap_trim.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace lumavant::util {
namespace {

using namespace std::chrono_literals;

// Waits up to 10 s for `trimmer` to have done `count` trims.
bool trimmed(const HeapTrimmer& trimmer, std::size_t count) {
    for (auto give_up = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < give_up;) {
        if (trimmer.trims() >= count) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(HeapTrimmer, TrimsOnceForEachDelayAfterARequestAndThenRests) {
    std::atomic<int> calls{0};
    std::atomic<bool> on_caller{false};
    const auto caller = std::this_thread::get_id();
    HeapTrimmer trimmer({50ms, 150ms}, [&] {
        on_caller = on_caller || std::this_thread::get_id() == caller;
        ++calls;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(calls.load(), 0) << "trimmed without a request";

    trimmer.request();
    ASSERT_TRUE(trimmed(trimmer, 2));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(calls.load(), 2) << "one trim for each delay, then none";
    EXPECT_FALSE(on_caller.load()) << "a trim ran on the thread that asked";

    trimmer.request();
    ASSERT_TRUE(trimmed(trimmer, 4)) << "a later request trims again";
}

TEST(HeapTrimmer, RequestsInARowPutTheTrimsOffUntilTheWorkIsDone) {
    std::atomic<int> calls{0};
    HeapTrimmer trimmer({1s}, [&] { ++calls; });
    for (int i = 0; i < 30; ++i) {
        trimmer.request();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(calls.load(), 0) << "trimmed while the work went on";
    ASSERT_TRUE(trimmed(trimmer, 1));
    EXPECT_EQ(calls.load(), 1);
}

TEST(HeapTrimmer, EndsWithoutWaitingForTrimsStillDue) {
    std::atomic<int> calls{0};
    const auto started = std::chrono::steady_clock::now();
    {
        HeapTrimmer trimmer({1h}, [&] { ++calls; });
        trimmer.request();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace lumavant::util

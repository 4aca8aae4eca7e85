#include "mcp/call_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumavant::mcp {
namespace {

using namespace std::chrono_literals;

// Jobs that record their start and wait until released.
struct Jobs {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> started;
    bool released = false;

    std::function<void()> job(std::string name) {
        return [this, name] {
            std::unique_lock lock(mutex);
            started.push_back(name);
            changed.notify_all();
            changed.wait_for(lock, 10s, [this] { return released; });
        };
    }
    // Waits until `count` have started; the names of those started.
    std::vector<std::string> await_started(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return started.size() >= count; });
        return started;
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST(CallPool, AnOwnerRunsOneJobAtATimeAndLeavesTheOtherWorkersFree) {
    Jobs jobs;
    CallPool pool(2, 16, 8, "t");
    for (const char* name : {"a1", "a2", "a3"}) ASSERT_TRUE(pool.try_submit("a", jobs.job(name)));
    EXPECT_EQ(jobs.await_started(1), std::vector<std::string>{"a1"});
    ASSERT_TRUE(pool.try_submit("b", jobs.job("b1")));
    EXPECT_EQ(jobs.await_started(2), (std::vector<std::string>{"a1", "b1"}));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(jobs.await_started(2).size(), 2u);  // a2 waits for a1, not for a free worker
    jobs.release();
    EXPECT_EQ(jobs.await_started(4).size(), 4u);
}

TEST(CallPool, ANewcomerGoesBeforeTheWaitingJobsOfABusierOwner) {
    Jobs jobs;
    std::atomic<bool> hold{true};
    CallPool pool(1, 16, 8, "t");
    ASSERT_TRUE(pool.try_submit("a", [&] {
        while (hold) std::this_thread::sleep_for(1ms);
    }));
    for (const char* name : {"a2", "a3", "b1", "a4", "c1", "b2"})
        ASSERT_TRUE(pool.try_submit(std::string(1, name[0]), jobs.job(name)));
    hold = false;
    jobs.release();
    // The owner with the fewest jobs in the pool first, the older job of equals.
    EXPECT_EQ(jobs.await_started(6), (std::vector<std::string>{"c1", "b1", "b2", "a2", "a3", "a4"}));
}

TEST(CallPool, RefusesAnOwnerOverItsShareAndAnyoneWhenTheQueueIsFull) {
    Jobs jobs;
    CallPool pool(1, 4, 2, "t");
    ASSERT_TRUE(pool.try_submit("a", jobs.job("a")));
    jobs.await_started(1);  // a runs; the queue holds the rest
    struct Case {
        const char* owner;
        bool taken;
    };
    const Case cases[] = {
        {"a", true},   // waits
        {"a", false},  // over a's share of two, running and waiting
        {"b", true},
        {"c", true},
        {"c", true},
        {"d", false},  // the queue holds four
    };
    for (const Case& c : cases) EXPECT_EQ(pool.try_submit(c.owner, jobs.job(c.owner)), c.taken) << c.owner;
    jobs.release();
    EXPECT_EQ(jobs.await_started(5).size(), 5u);
    // An owner whose jobs have ended has its share again.
    bool taken = false;
    for (int i = 0; i < 2500 && !taken; ++i) {
        taken = pool.try_submit("a", [] {});
        if (!taken) std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace lumavant::mcp

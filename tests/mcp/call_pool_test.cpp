/*
 * Checks how a few workers and a bounded queue are shared among owners, first with live threads,
 * then through the pure choice functions. The live tests block workers with held jobs so that the
 * queue fills in a known order, and judge by the names of jobs started or refused. next_call picks
 * the waiting call for a free worker and call_giving_way the one dropped for a newcomer; both
 * answer with an index into the list, oldest first, or nullopt. Both weigh what clients and their
 * sessions hold.
 */
#include "mcp/call_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumavant::mcp {
namespace {

using namespace std::chrono_literals;

// Jobs that record their start and wait until released.
struct Jobs {
    // Guards started and released; changed signals both. Jobs keep a pointer to this struct, so
    // the tests declare it before the pool, which is then destroyed first.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> started;
    bool released = false;

    std::function<void()> job(std::string name) {
        return [this, name] {
            std::unique_lock lock(mutex);
            started.push_back(name);
            changed.notify_all();
            // Waiting gives up the mutex, so other jobs can record their start meanwhile. The 10 s
            // limit lets a job end even if a failed assertion skips release().
            changed.wait_for(lock, 10s, [this] { return released; });
        };
    }
    // Waits until `count` have started; the names of those started.
    std::vector<std::string> await_started(std::size_t count) {
        std::unique_lock lock(mutex);
        // On timeout the shorter list is returned, so the caller's comparison fails instead of
        // hanging. The list may also hold more than count names.
        changed.wait_for(lock, 10s, [&] { return started.size() >= count; });
        return started;
    }
    void release() {
        std::lock_guard lock(mutex);
        // Never reset: jobs that start after this pass straight through their wait.
        released = true;
        changed.notify_all();
    }
};

// A job of the session `owner`, its own client; false when refused at once.
bool submit(CallPool& pool, const std::string& owner, std::function<void()> job,
            std::function<void()> refused = [] {}) {
    // Client and session get the same text, so an owner shares its load with no other. The false
    // marks a quick call; long ones pass true.
    return pool.try_submit(CallOwner{owner, owner}, 0, false, CallPool::Job{std::move(job), std::move(refused)});
}

TEST(CallPool, AnOwnerRunsOneJobAtATimeAndLeavesTheOtherWorkersFree) {
    Jobs jobs;
    // Two workers, room for 16 waiting jobs, and a share of 8 jobs per owner.
    CallPool pool(2, 16, 8, "t");
    for (const char* name : {"a1", "a2", "a3"}) ASSERT_TRUE(submit(pool, "a", jobs.job(name)));
    EXPECT_EQ(jobs.await_started(1), std::vector<std::string>{"a1"});
    // a2 and a3 were queued earlier, so b1 as the second start shows that the free worker passed
    // over them.
    ASSERT_TRUE(submit(pool, "b", jobs.job("b1")));
    EXPECT_EQ(jobs.await_started(2), (std::vector<std::string>{"a1", "b1"}));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(jobs.await_started(2).size(), 2u);  // a2 waits for a1, not for a free worker
    jobs.release();
    EXPECT_EQ(jobs.await_started(4).size(), 4u);
}

TEST(CallPool, ANewcomerGoesBeforeTheWaitingJobsOfABusierOwner) {
    Jobs jobs;
    // The blocker spins on its own flag instead of using Jobs, which keeps it out of the list of
    // started names.
    std::atomic<bool> hold{true};
    CallPool pool(1, 16, 8, "t");
    ASSERT_TRUE(submit(pool, "a", [&] {
        while (hold) std::this_thread::sleep_for(1ms);
    }));
    for (const char* name : {"a2", "a3", "b1", "a4", "c1", "b2"})
        ASSERT_TRUE(submit(pool, std::string(1, name[0]), jobs.job(name)));
    // With the blocker ended, a holds 3 jobs, b 2 and c 1. c1 goes first, then b1 (2 against 3),
    // b2 (1 against 3), and a's three by age.
    hold = false;
    jobs.release();
    // The owner with the fewest jobs in the pool first, the older job of equals.
    EXPECT_EQ(jobs.await_started(6), (std::vector<std::string>{"c1", "b1", "b2", "a2", "a3", "a4"}));
}

TEST(CallPool, RefusesAnOwnerOverItsShareAndAFullQueueGivesWayToTheLightest) {
    Jobs jobs;
    CallPool pool(1, 4, 2, "t");
    ASSERT_TRUE(submit(pool, "a", jobs.job("a0")));
    jobs.await_started(1);  // a0 runs; the queue holds the rest
    std::vector<std::string> refused;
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
        {"d", true},   // the queue holds four: c's newest, of those holding two, gives way
        {"e", true},   // a holds two with the one it runs: its waiting one gives way
        {"f", false},  // now every waiting owner holds one, as f would
    };
    // Numbering gives a1, a2, b3, c4, c5, d6, e7, f8. The queue fills with a1, b3, c4 and c5; d6
    // then displaces c5, and e7 displaces a1.
    int n = 0;
    for (const Case& c : cases) {
        std::string name = c.owner + std::to_string(++n);
        EXPECT_EQ(submit(pool, c.owner, jobs.job(name), [&refused, name] { refused.push_back(name); }), c.taken)
            << name;
    }
    // a2 and f8 are absent: a job turned down on submission is reported by the return value, while
    // the callback is for one accepted and later dropped.
    EXPECT_EQ(refused, (std::vector<std::string>{"c5", "a1"}));
    jobs.release();
    // Five starts: a0 and the four left in the queue, b3, c4, d6 and e7.
    EXPECT_EQ(jobs.await_started(5).size(), 5u);
    // An owner whose jobs have ended has its share again.
    bool taken = false;
    // A start does not tell when a job's share is given back, so this retries for about 5 s.
    for (int i = 0; i < 2500 && !taken; ++i) {
        taken = submit(pool, "a", [] {});
        if (!taken) std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(taken);
}

TEST(CallPool, WithdrawnJobsAreRefusedAndNeverRun) {
    Jobs jobs;
    CallPool pool(1, 8, 4, "t");
    ASSERT_TRUE(submit(pool, "a", jobs.job("a1")));
    jobs.await_started(1);
    std::vector<std::string> refused;
    for (const char* name : {"b1", "c1", "b2"})
        ASSERT_TRUE(submit(pool, std::string(1, name[0]), jobs.job(name), [&refused, name] { refused.push_back(name); }));
    // The list is read with no wait in between, so the callbacks must have run when withdraw()
    // returns, here the newest job first.
    pool.withdraw("b");
    EXPECT_EQ(refused, (std::vector<std::string>{"b2", "b1"}));
    jobs.release();
    EXPECT_EQ(jobs.await_started(2), (std::vector<std::string>{"a1", "c1"}));
}

// The pure rules, over waiting calls (oldest first) and loads: client, session, holding.
struct Held {
    const char* client;
    const char* session;
    std::size_t running;
    // Includes the running ones: 1 running and 3 in the pool means 2 waiting.
    std::size_t in_pool;
};
CallLoads loads_of(std::initializer_list<Held> held) {
    CallLoads loads;
    for (const Held& h : held) {
        CallLoad& client = loads.clients[h.client];
        // A client's load is the sum over its sessions: a with 1 in the pool and a2 with 3 give x
        // 4. A session's load is assigned, so listing one twice would keep the last.
        client.running += h.running;
        client.in_pool += h.in_pool;
        loads.sessions[h.session] = CallLoad{h.running, h.in_pool};
    }
    return loads;
}

TEST(CallShare, AFreeWorkerTakesTheLightestClientThenSessionThenTheLeastServed) {
    struct Case {
        const char* what;
        std::vector<WaitingCall> waiting;
        CallLoads loads;
        std::optional<std::size_t> taken;
    };
    // Clients are compared first: x holds 1 + 3 = 4 against y's 2, so y's call wins although its
    // session holds more than a. In the last case client and session loads tie, and the work
    // already served, 40 against 0, decides.
    const Case cases[] = {
        {"nothing waits", {}, {}, std::nullopt},
        {"a running session's call waits for it",
         {{{"x", "a"}, 0}},
         loads_of({{"x", "a", 1, 2}}),
         std::nullopt},
        {"the older of equals",
         {{{"x", "a"}, 0}, {{"y", "b"}, 0}},
         loads_of({{"x", "a", 0, 1}, {"y", "b", 0, 1}}),
         0},
        {"the client holding fewer, though its session holds more",
         {{{"x", "a"}, 0}, {{"y", "b"}, 0}},
         loads_of({{"x", "a", 0, 1}, {"x", "a2", 1, 3}, {"y", "b", 0, 2}}),
         1},
        {"within a client, the session holding fewer",
         {{{"x", "a"}, 0}, {{"x", "b"}, 0}},
         loads_of({{"x", "a", 0, 3}, {"x", "b", 0, 1}}),
         1},
        {"a newcomer before sessions served much before",
         {{{"x", "a"}, 40}, {{"x", "b"}, 0}},
         loads_of({{"x", "a", 0, 1}, {"x", "b", 0, 1}}),
         1},
    };
    for (const Case& c : cases) EXPECT_EQ(next_call(c.waiting, c.loads), c.taken) << c.what;
}

// Readers of a big show beside a client of quick calls: the quick one goes first and finds a worker.
TEST(CallShare, QuickCallsGoBeforeLongOnesAndKeepTheLastWorker) {
    struct Case {
        const char* what;
        std::vector<WaitingCall> waiting;
        bool last_worker;
        std::optional<std::size_t> taken;
    };
    // One client, and one call per session, so the loads tie and just the work served, in
    // microseconds, and the long flag can decide.
    const CallLoads loads = loads_of({{"x", "r1", 0, 1}, {"x", "r2", 0, 1}, {"x", "q", 0, 1}});
    // On the last worker the flag outweighs work served: q wins with 9 s against 0. The final two
    // cases hold the same calls and differ in last_worker alone.
    const Case cases[] = {
        {"many quick calls (2 ms of work) before a few long ones (3 s)",
         {{{"x", "r1"}, 3'000'000, true}, {{"x", "q"}, 2'000, false}}, false, 1},
        {"the last worker is left to a quick call", {{{"x", "r1"}, 0, true}, {{"x", "q"}, 9'000'000, false}}, true, 1},
        {"the last worker takes no long call", {{{"x", "r1"}, 0, true}, {{"x", "r2"}, 0, true}}, true, std::nullopt},
        {"another worker takes it", {{{"x", "r1"}, 0, true}, {{"x", "r2"}, 0, true}}, false, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(next_call(c.waiting, loads, c.last_worker), c.taken) << c.what;
}

TEST(CallPool, ReadersOfLongCallsLeaveOneWorkerToQuickCalls) {
    CallPool pool(2, 16, 4, "test-call");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> long_running{0};
    auto long_call = [&] {
        ++long_running;
        released.wait();
    };
    // Three different sessions, so the limit of one running call per session cannot be what holds
    // the second long call back.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pool.try_submit(CallOwner{"x", "r" + std::to_string(i)}, 0, true, CallPool::Job{long_call, {}}));
    for (int i = 0; i < 2500 && long_running.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a second long call would have begun by now
    EXPECT_EQ(long_running.load(), 1);
    std::promise<void> quick;
    ASSERT_TRUE(pool.try_submit(CallOwner{"x", "q"}, 0, false, CallPool::Job{[&] { quick.set_value(); }, {}}));
    // Finishing while the long call still blocks its worker proves that the other worker was free.
    EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(long_running.load(), 1);
    release.set_value();
}

TEST(CallShare, AFullQueueGivesWayOnlyToANewcomerThatWouldHoldLess) {
    struct Case {
        const char* what;
        std::vector<WaitingCall> waiting;
        CallLoads loads;
        CallOwner newcomer;
        // Index of the waiting call to drop; nullopt means the newcomer is refused instead.
        std::optional<std::size_t> giving_way;
    };
    // In the first case a holds 3 and n would hold 1, so a's newest call, index 2, goes. In the
    // fourth x holds 3 over three sessions against 1 for y; c has nothing waiting, so b's call at
    // index 1 goes. In the last z would hold 4, more than either waiting client.
    const Case cases[] = {
        {"the newest call of the session holding the most",
         {{{"x", "a"}, 0}, {{"x", "b"}, 0}, {{"x", "a"}, 0}, {{"x", "c"}, 0}},
         loads_of({{"x", "a", 1, 3}, {"x", "b", 1, 2}, {"x", "c", 0, 1}}),
         {"x", "n"},
         2},
        {"a session that would hold as much does not take the place",
         {{{"x", "a"}, 0}, {{"x", "b"}, 0}},
         loads_of({{"x", "a", 0, 1}, {"x", "b", 0, 1}}),
         {"x", "n"},
         std::nullopt},
        {"the heaviest session's own call is refused rather than its older one",
         {{{"x", "a"}, 0}, {{"x", "b"}, 0}},
         loads_of({{"x", "a", 1, 3}, {"x", "b", 0, 1}}),
         {"x", "a"},
         std::nullopt},
        {"another client's newcomer goes before the client holding the most",
         {{{"x", "a"}, 0}, {{"x", "b"}, 0}},
         loads_of({{"x", "a", 0, 1}, {"x", "b", 0, 1}, {"x", "c", 1, 1}}),
         {"y", "n"},
         1},
        {"a client holding less gives way to no one of a client holding more",
         {{{"x", "a"}, 0}, {{"y", "b"}, 0}},
         loads_of({{"x", "a", 0, 1}, {"y", "b", 1, 3}, {"z", "n0", 1, 3}}),
         {"z", "n"},
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(call_giving_way(c.waiting, c.loads, c.newcomer), c.giving_way) << c.what;
}

}  // namespace
}  // namespace lumavant::mcp

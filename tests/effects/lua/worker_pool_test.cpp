// The worker pool of parallel frames and the processor count.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "effects/lua/processor_count.h"
#include "effects/lua/worker_pool.h"

namespace lumavant::effects::lua {
namespace {

// The counters are atomic so that threads can count without the lock; the mutex guards the set of
// thread ids. Atomics cannot be moved, so the vector gets its final size in the constructor.
struct Tally {
    std::vector<std::atomic<int>> runs;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    explicit Tally(std::size_t n) : runs(n) {}
};

// The context must be the Tally handed to run(), with at least index + 1 counters.
void count_run(void* context, std::size_t index) {
    auto& tally = *static_cast<Tally*>(context);
    tally.runs[index].fetch_add(1);
    std::lock_guard lock(tally.mutex);
    tally.threads.insert(std::this_thread::get_id());
}

TEST(LuaWorkerPool, RunsEveryIndexExactlyOnce) {
    // Zero must return without calling count_run, since the tally then has no counter to touch.
    for (std::size_t count : {0u, 1u, 2u, 8u, 20u}) {
        Tally tally(count);
        WorkerPool::shared().run(count, count_run, &tally);
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(tally.runs[i].load(), 1) << count << "/" << i;
    }
    EXPECT_LE(WorkerPool::shared().thread_count(), WorkerPool::kMaxThreads);
}

TEST(LuaWorkerPool, OneIndexRunsOnTheCaller) {
    Tally tally(1);
    WorkerPool::shared().run(1, count_run, &tally);
    EXPECT_EQ(tally.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(LuaWorkerPool, CallersOnSeveralThreadsShareIt) {
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                // The tally dies at the end of each round, so run() may return only after its last
                // index has finished.
                Tally tally(8);
                WorkerPool::shared().run(8, count_run, &tally);
                for (auto& runs : tally.runs)
                    if (runs.load() != 1) ++wrong;
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(LuaProcessorCount, ComesFromTheAffinityMask) {
    const std::optional<unsigned> count = system_processor_count();
    ASSERT_TRUE(count);
    EXPECT_GE(*count, 1u);
    // hardware_concurrency() returns 0 when the number is unknown; the count is then compared with
    // itself and passes.
    EXPECT_LE(*count, std::thread::hardware_concurrency() == 0 ? *count : std::thread::hardware_concurrency());
}

}  // namespace
}  // namespace lumavant::effects::lua

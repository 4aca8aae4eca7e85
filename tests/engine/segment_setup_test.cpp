#include "engine/segment_setup.h"

#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <semaphore>
#include <thread>

#include <gtest/gtest.h>

#include "sequencer_fixture.h"

using namespace lumavant::engine;
using namespace lumavant::engine::testing;
namespace effects = lumavant::effects;
namespace model = lumavant::model;
using Steady = std::chrono::steady_clock;

namespace {

// A built-in effect whose making tells that it began and then waits until the test lets it go on.
struct GatedEffect {
    static inline std::counting_semaphore<8> began{0};
    static inline std::counting_semaphore<8> gate{0};
    static inline std::atomic<int> made{0};
    static std::unique_ptr<effects::Effect> make() {
        began.release();
        gate.acquire();
        ++made;
        return std::make_unique<ProbeEffect>();
    }
};

model::EffectDefinition built_in(std::string effect_id) {
    model::EffectDefinition definition;
    definition.computation = model::ComputationModel::built_in(std::move(effect_id));
    return definition;
}

constexpr auto kSetUpPatience = std::chrono::seconds(30);

}  // namespace

TEST(SegmentSetUp, ScriptsAreSetUpOffTheFrameAndBuiltInsOnIt) {
    model::EffectDefinition script;
    script.computation = model::ComputationModel::lua("function render() end");
    EXPECT_TRUE(set_up_runs_script(script));
    EXPECT_FALSE(set_up_runs_script(built_in("probe")));
    EXPECT_EQ(make_segment_effect(probe_registry(), built_in("nope")).error(), "Unbekannter Built-in-Effekt: 'nope'");
}

// A set-up under way is looked at without waiting; its effect is handed out once, when it is ready.
// Another definition for the segment drops the earlier set-up, whose effect is never handed out.
TEST(SegmentSetUp, AnEffectIsHandedOutOnceItIsReady) {
    effects::EffectRegistry registry = probe_registry();
    registry.insert("gated", &GatedEffect::make);
    GatedEffect::made = 0;
    SegmentSetups setups;
    auto under_way = [&](const std::string& segment_id) {
        EXPECT_FALSE(setups.take(segment_id, built_in("gated"), registry, {}, Steady::now()).has_value());
        // A set-up that met the threads' lock taken is handed over by a later call, as the next
        // frame does.
        bool began = false;
        for (const auto give_up = Steady::now() + kSetUpPatience; !began && Steady::now() < give_up;) {
            setups.hand_over();
            began = GatedEffect::began.try_acquire_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(began);
    };

    under_way("s");
    EXPECT_FALSE(setups.take("s", built_in("gated"), registry, {}, Steady::now() + kSetUpPatience).has_value());  // looks
    GatedEffect::gate.release();
    std::optional<lumavant::util::Result<effects::EffectInstancePtr>> ready;
    for (const auto give_up = Steady::now() + kSetUpPatience; !ready && Steady::now() < give_up;)
        ready = setups.take("s", built_in("gated"), registry, {}, Steady::now());
    ASSERT_TRUE(ready && *ready);
    EXPECT_EQ(GatedEffect::made, 1);
    EXPECT_EQ(setups.size(), 0u);

    // A new ask begins anew; one with another definition drops it, and waiting returns its own effect
    // as soon as it is made.
    under_way("s");
    GatedEffect::gate.release();
    auto changed = setups.take("s", built_in("probe"), registry, {}, Steady::now() + kSetUpPatience);
    ASSERT_TRUE(changed && *changed);
    EXPECT_EQ((**changed)->definition().computation, built_in("probe").computation);
    // The dropped set-up runs to its end on its thread, and its effect is released unseen.
    for (const auto give_up = Steady::now() + kSetUpPatience; GatedEffect::made < 2 && Steady::now() < give_up;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(GatedEffect::made, 2);

    auto failed = setups.take("t", built_in("nope"), registry, {}, Steady::now() + kSetUpPatience);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error(), "Unbekannter Built-in-Effekt: 'nope'");

    under_way("u");
    setups.clear();
    EXPECT_EQ(setups.size(), 0u);
    GatedEffect::gate.release();  // the dropped set-up ends before the setups go away
}

namespace {

// A built-in effect whose making lasts until the test opens the way, however many are made.
struct StuckEffect {
    static inline std::atomic<int> began{0};
    static inline std::atomic<bool> open{false};
    static std::unique_ptr<effects::Effect> make() {
        ++began;
        while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::make_unique<ProbeEffect>();
    }
    // Lets every making end when it goes out of scope (before the setups it is declared after).
    struct Opens {
        Opens() { open = false; began = 0; }
        ~Opens() { open = true; }
    };
};

std::chrono::nanoseconds thread_cpu_time() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The ids of this process's threads called `name`.
std::vector<pid_t> threads_named(const std::string& name) {
    std::vector<pid_t> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) found.push_back(std::stoi(task.path().filename().string()));
    }
    return found;
}

// Holds the calling thread (and the threads it starts) to its first `count` processors while it lives.
class FewProcessors {
public:
    explicit FewProcessors(int count) {
        CPU_ZERO(&before_);
        if (::sched_getaffinity(0, sizeof(before_), &before_) != 0) return;
        cpu_set_t few;
        CPU_ZERO(&few);
        for (int cpu = 0; cpu < CPU_SETSIZE && got_ < count; ++cpu) {
            if (!CPU_ISSET(cpu, &before_)) continue;
            CPU_SET(cpu, &few);
            ++got_;
        }
        if (got_ != count || ::sched_setaffinity(0, sizeof(few), &few) != 0) got_ = 0;
    }
    ~FewProcessors() {
        if (got_ != 0) ::sched_setaffinity(0, sizeof(before_), &before_);
    }
    bool held() const { return got_ != 0; }

private:
    cpu_set_t before_;
    int got_ = 0;
};

}  // namespace

// A frame that waits for a set-up which does not end in time sleeps until its deadline and no
// longer: the set-up threads, and the render loop's own output and Lua workers, get the cores
// meanwhile, and the frame goes out on time. Waits of several lengths, 10 ms apart over more than
// the 64 ms steps of a backing-off poll, so that one that polls cannot end near all of them. Each
// round first gives effects back, which keeps the threads taking their lock while the set-up is
// handed over.
TEST(SegmentSetUp, AFrameWaitsForASetUpAsleepAndNotPastItsDeadline) {
    effects::EffectRegistry registry = probe_registry();
    registry.insert("stuck", &StuckEffect::make);
    SegmentSetups setups(2);
    StuckEffect::Opens opens;
    std::chrono::nanoseconds cpu{0}, waited{0}, longest_past{0};
    for (int round = 0; round < 12; ++round) {
        for (int k = 0; k < 100; ++k) setups.release(std::move(*make_segment_effect(registry, built_in("probe"))));
        const std::string segment_id = "slow-" + std::to_string(round);
        const auto cpu_before = thread_cpu_time();
        const auto began = Steady::now();
        const auto deadline = began + std::chrono::milliseconds(140 + 10 * round);
        EXPECT_FALSE(setups.take(segment_id, built_in("stuck"), registry, {}, deadline).has_value());
        const auto ended = Steady::now();
        cpu += thread_cpu_time() - cpu_before;
        waited += ended - began;
        longest_past = std::max<std::chrono::nanoseconds>(longest_past, ended - deadline);
        EXPECT_GE(ended, deadline) << "round " << round << ": gave up before its deadline";
    }
    // Both far from a scheduler's delays on a loaded machine.
    EXPECT_LT(cpu.count(), waited.count() * 3 / 10)
        << "the waits used " << cpu.count() / 1000 << " us of CPU in " << waited.count() / 1000 << " us";
    EXPECT_LT(longest_past, std::chrono::milliseconds(30)) << "a wait ended long past its deadline";
}

// One set-up thread fewer than the processors, so that set-ups never hold every core; several
// where there are cores for them, at most the Lua worker pool's size.
TEST(SegmentSetUp, SetUpsLeaveAProcessorToTheFrames) {
    const struct {
        std::size_t processors;
        std::size_t threads;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {6, 5}, {8, 7}, {16, 7}, {128, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(segment_setup_threads_for(c.processors), c.threads) << c.processors << " processors";
}

// On two processors, however many set-ups wait, one thread makes them, and it runs below the
// process's priority: a core the frames can run on goes to them first.
TEST(SegmentSetUp, SetUpThreadsOnTwoProcessorsAreOneAndNicer) {
    FewProcessors two(2);
    if (!two.held()) GTEST_SKIP() << "fewer than two processors here";
    effects::EffectRegistry registry = probe_registry();
    registry.insert("stuck", &StuckEffect::make);
    ASSERT_TRUE(threads_named("segment-setup").empty()) << "set-up threads of an earlier test are still there";
    SegmentSetups setups;
    StuckEffect::Opens opens;
    for (int k = 0; k < 6; ++k) setups.request("s" + std::to_string(k), built_in("stuck"), registry, {});
    // A set-up that met the threads' lock taken is handed over by a later call, as the next frame does.
    for (const auto give_up = Steady::now() + kSetUpPatience; StuckEffect::began == 0 && Steady::now() < give_up;) {
        setups.hand_over();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int k = 0; k < 20; ++k) {
        setups.hand_over();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(StuckEffect::began, 1);
    EXPECT_EQ(setups.thread_count(), 1u);
    const std::vector<pid_t> threads = threads_named("segment-setup");
    ASSERT_EQ(threads.size(), 1u);
    const int process_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(threads.front())),
              std::min(process_nice + kSegmentSetUpNice, 19));
}

#include "engine/segment_setup.h"

#include <atomic>
#include <chrono>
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

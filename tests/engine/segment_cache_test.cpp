// Which instance each segment draws with while the show plays and is edited, and when instances
// (and their share of the script memory budget) are given back. Frames run on the harness's fake
// clock; script set-ups run on their real threads, so a test waits for them with generous bounds.
#include "engine/segment_cache.h"

#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "effects/lua/lua_state.h"
#include "engine/segment_setup.h"
#include "engine/sequencer.h"
#include "logging/capture.h"
#include "loop_harness.h"
#include "sequencer_fixture.h"
#include "util/oneshot.h"

using namespace lumavant::engine;
using namespace lumavant::engine::testing;
namespace effects = lumavant::effects;
namespace model = lumavant::model;
using lumavant::model::LinRgba;
using lumavant::util::make_oneshot;
using Steady = std::chrono::steady_clock;

namespace {

constexpr auto kPatience = std::chrono::seconds(60);  // a guard against a hang, not a speed target

// A script segment that lights LED `led` with (r, g, 1) after a top level of `set_up_steps` loop
// steps, keeping `keep_mib` MiB of memory from its set-up on.
model::SequenceSegment script_segment(std::string id, std::uint64_t start_ms, std::uint64_t end_ms, int led,
                                      double r = 1, double g = 1, long set_up_steps = 0, int keep_mib = 0) {
    model::SequenceSegment s = segment(std::move(id), start_ms, end_ms);
    s.effect_definition.computation = model::ComputationModel::lua(fmt::format(
        "local x = 0 for i = 1, {} do x = x + i end\n"
        "keep = {{}} for i = 1, {} do keep[i] = string.rep('k', 1048576) end\n"
        "function render() set_led_rgb({}, {}, {}, 1) end",
        set_up_steps, keep_mib, led, r, g));
    s.blend_mode = model::BlendMode::Additive;  // the LEDs it leaves clear show what lies below
    return s;
}

// The loop's sequence stage driven frame by frame on the fake clock, commands applied as the drain would.
struct Show {
    LoopHarness loop{&sequencer_stage()};
    RenderLoopState& state = loop.state();

    explicit Show(std::size_t leds) {
        ProbeEffect::reset();
        size_frame(state, leds);
    }
    void send(RenderCommand command) { apply(state, std::move(command)); }
    void rename(const std::string& segment_id, std::string label) {
        auto [reply, answer] = make_oneshot<lumavant::util::Status>();
        edit::UpdateSegment rename;
        rename.segment_id = segment_id;
        rename.label = std::move(label);
        send(cmd::EditSequence{std::move(rename), std::move(reply)});
        EXPECT_TRUE(answer.wait().value());
    }
    void frame(std::chrono::milliseconds step = std::chrono::milliseconds(16)) {
        loop.clock->advance(step);
        advance_sequence_and_render(state);
    }
    bool lit(std::size_t led) const { return state.pixels[led].b > 0; }  // every script here draws blue
    bool all_lit(std::size_t leds) const {
        for (std::size_t i = 0; i < leds; ++i) {
            if (!lit(i)) return false;
        }
        return true;
    }
    // Frames without moving the playhead until `done`, for set-ups that run on their real threads.
    bool hold_until(const std::function<bool()>& done) {
        for (const auto give_up = Steady::now() + kPatience; Steady::now() < give_up;) {
            frame(std::chrono::milliseconds(0));
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::map<std::string, const effects::EffectInstance*> instances() const {
        std::map<std::string, const effects::EffectInstance*> out;
        for (const auto& [id, entry] : state.segment_effects) out[id] = entry.instance.get();
        return out;
    }
};

model::Sequence twenty_segments() {
    std::vector<model::SequenceSegment> segments;
    for (int i = 0; i < 20; ++i) segments.push_back(script_segment(fmt::format("s{}", i), 0, 600000, i, 1, 1, 1000000));
    return sequence_of(600000, std::move(segments));
}

// Scoped script memory budget.
struct Budget {
    std::size_t before = effects::lua::script_memory_budget();
    explicit Budget(std::size_t bytes) { effects::lua::set_script_memory_budget(bytes); }
    ~Budget() { effects::lua::set_script_memory_budget(before); }
};

// A built-in whose making tells that it began and then waits until the test lets it go on.
struct GatedEffect {
    static inline std::counting_semaphore<64> began{0};
    static inline std::counting_semaphore<64> gate{0};
    static std::unique_ptr<effects::Effect> make() {
        began.release();
        gate.acquire();
        return std::make_unique<ProbeEffect>();
    }
};

}  // namespace

// A rename of a segment, of the show, or the same show sent again (as the page does after every
// edit) keeps each segment's instance: every segment draws in the very next frame, with the same
// instance.
TEST(SegmentCache, EditsAndTheSameShowAgainKeepEverySegmentDrawn) {
    Show show(20);
    show.send(load(twenty_segments()));
    show.send(cmd::Play{});
    ASSERT_TRUE(show.hold_until([&] { return show.all_lit(20); }));
    const auto before = show.instances();
    ASSERT_EQ(before.size(), 20u);

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"segment renamed", [&] { show.rename("s3", "Drei"); }},
        {"show renamed",
         [&] {
             auto [reply, answer] = make_oneshot<lumavant::util::Status>();
             edit::UpdateSequenceMeta rename;
             rename.label = "Neu";
             show.send(cmd::EditSequence{std::move(rename), std::move(reply)});
             EXPECT_TRUE(answer.wait().value());
         }},
        {"same show sent again", [&] { show.send(load(twenty_segments())); }},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 5; ++round) {
            c.change();
            show.frame();
            EXPECT_TRUE(show.all_lit(20)) << c.what << ", round " << round;
        }
        EXPECT_EQ(show.instances(), before) << c.what;
    }
}

// A segment whose script changed draws its old instance until the new one is ready, never nothing;
// a segment new to the show draws from its first ready frame.
TEST(SegmentCache, AChangedSegmentDrawsItsOldInstanceUntilTheNewOneIsReady) {
    Show show(2);
    model::Sequence first = sequence_of(600000, {script_segment("s", 0, 600000, 0, 1, 0)});
    show.send(load(first));
    show.send(cmd::Play{});
    ASSERT_TRUE(show.hold_until([&] { return show.lit(0); }));

    model::Sequence changed = first;
    changed.segments[0] = script_segment("s", 0, 600000, 0, 0, 1, 5000000);  // green, after a slow set-up
    changed.segments.push_back(script_segment("new", 0, 600000, 1, 1, 1, 5000000));
    show.send(load(changed));
    int dark = 0, old = 0;
    ASSERT_TRUE(show.hold_until([&] {
        if (!show.lit(0)) ++dark;
        if (show.state.pixels[0].r == 1.0f) ++old;
        return show.state.pixels[0].g == 1.0f && show.lit(1);
    }));
    EXPECT_EQ(dark, 0);
    EXPECT_GT(old, 0);  // the old drawing, while the new one was being made
}

// Set-ups run side by side, at most as many at once as the threads allowed; more wait their turn.
TEST(SegmentCache, SetUpsRunSideBySideOnABoundedNumberOfThreads) {
    effects::EffectRegistry registry = probe_registry();
    registry.insert("gated", &GatedEffect::make);
    model::EffectDefinition gated;
    gated.computation = model::ComputationModel::built_in("gated");
    EXPECT_GE(default_segment_setup_threads(), 1u);

    SegmentSetups setups(3);
    // What met the threads' lock taken is handed over by a later call, as the next frame does.
    auto began = [&](std::chrono::milliseconds within) {
        for (const auto give_up = Steady::now() + within; Steady::now() < give_up;) {
            setups.hand_over();
            if (GatedEffect::began.try_acquire_for(std::chrono::milliseconds(10))) return true;
        }
        return false;
    };
    for (int i = 0; i < 5; ++i) setups.request(fmt::format("s{}", i), gated, registry, {});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(began(kPatience)) << i;
    EXPECT_FALSE(began(std::chrono::milliseconds(200)));  // the fourth waits
    EXPECT_EQ(setups.thread_count(), 3u);
    GatedEffect::gate.release(5);
    for (int i = 3; i < 5; ++i) EXPECT_TRUE(began(kPatience)) << i;
    for (int i = 0; i < 5; ++i) {
        std::optional<lumavant::util::Result<effects::EffectInstancePtr>> ready;
        for (const auto give_up = Steady::now() + kPatience; !ready && Steady::now() < give_up;)
            ready = setups.take(fmt::format("s{}", i), gated, registry, {}, Steady::now());
        ASSERT_TRUE(ready && *ready) << i;
    }
}

// Script segments one after another, each keeping much of the budget: every one draws, a few
// instances are held at a time, and once the show is over the budget is back. Where two do not fit
// together, the one set up ahead is refused for the budget and made again once the one before is
// given back.
TEST(SegmentCache, ALongShowOfScriptSegmentsPlaysToItsEndWithinTheBudget) {
    struct Case {
        int segments;
        int keep_mib;
        std::size_t budget_mib;
    };
    for (const Case c : {Case{48, 4, 40}, Case{6, 14, 24}}) {
        SCOPED_TRACE(fmt::format("{} segments of {} MiB in {} MiB", c.segments, c.keep_mib, c.budget_mib));
        lumavant::logging::ScopedCapture capture;
        Budget budget(c.budget_mib << 20);
        const std::size_t in_use_before = effects::lua::script_memory_in_use();
        constexpr std::uint64_t kLength = 300;
        std::vector<model::SequenceSegment> segments;
        for (int i = 0; i < c.segments; ++i) {
            segments.push_back(script_segment(fmt::format("s{}", i), i * kLength, (i + 1) * kLength, 0, 1, 1, 0,
                                              c.keep_mib));
        }
        Show show(1);
        show.send(load(sequence_of(c.segments * kLength, std::move(segments))));
        show.send(cmd::Play{});
        std::size_t most_held = 0;
        for (int i = 0; i < c.segments; ++i) {
            // Each segment draws once its set-up is done; the playhead waits for it meanwhile.
            ASSERT_TRUE(show.hold_until([&] { return show.lit(0) || !show.state.segment_failures.empty(); })) << i;
            ASSERT_TRUE(show.state.segment_failures.empty()) << "segment " << i;
            most_held = std::max(most_held, show.state.segment_effects.size() + show.state.segment_setups.size());
            show.frame(std::chrono::milliseconds(kLength));
        }
        EXPECT_LE(most_held, 6u);
        show.frame(std::chrono::milliseconds(kLength));
        EXPECT_EQ(show.state.playback_state, PlaybackState::Stopped);
        EXPECT_TRUE(show.state.segment_effects.empty());
        EXPECT_TRUE(show.hold_until([&] { return effects::lua::script_memory_in_use() < in_use_before + (1 << 20); }))
            << effects::lua::script_memory_in_use();
        EXPECT_TRUE(capture.find(lumavant::logging::Level::Error, "Failed to instantiate segment effect: ").empty());
    }
}

// Which instances a frame at p keeps: those not over, and those over that start again within the
// look-ahead after the loop's wrap; the others are given back.
TEST(SegmentCache, InstancesOverAndPastAreGivenBack) {
    struct Case {
        std::uint64_t p;
        bool loop;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {500, false, {"a", "b", "late"}},
        {2500, false, {"late"}},
        {9500, false, {"late"}},
        {9500, true, {"a", "late"}},  // a starts again within a second of the wrap
        {10000, false, {}},
    };
    for (const Case& c : cases) {
        Show show(1);
        show.state.effect_registry = probe_registry();
        show.state.sequence = sequence_of(10000, {segment("a", 0, 1000), segment("b", 1000, 2000),
                                                  segment("late", 8500, 10000)},
                                          c.loop);
        for (const auto& s : show.state.sequence->segments) {
            SegmentEffect entry = cached_effect(std::make_unique<ScriptedInstance>());
            entry.span = {s.start_ms, s.end_ms};
            show.state.segment_effects.emplace(s.id, std::move(entry));
        }
        tend_segment_effects(show.state, c.p, true);
        std::vector<std::string> kept;
        for (const auto& [id, entry] : show.instances()) kept.push_back(id);
        EXPECT_EQ(kept, c.kept) << "p " << c.p << (c.loop ? ", loop" : "");
    }
}

// Stop and a show made anew give every instance back; a removed segment's instance goes too.
TEST(SegmentCache, StopCreateAndRemovedSegmentsGiveInstancesBack) {
    Show show(1);
    show.send(load(sequence_of(10000, {segment("a", 0, 10000), segment("b", 0, 10000)})));
    show.send(cmd::Play{});
    show.frame();
    EXPECT_EQ(show.state.segment_effects.size(), 2u);
    show.send(load(sequence_of(10000, {segment("a", 0, 10000)})));
    EXPECT_EQ(show.instances().size(), 1u);
    EXPECT_TRUE(show.state.segment_effects.contains("a"));
    show.send(cmd::Stop{});
    EXPECT_TRUE(show.state.segment_effects.empty());
    EXPECT_EQ(ProbeEffect::made, 2);
}

/*
 * Checks how live effect slots start, displace each other, follow their targets and report errors,
 * and when a loaded sequence takes the frame instead. A start travels as a command and shows up in
 * active_effects once a frame runs; that frame then renders the slots into the shared pixel
 * buffer. The pointer that start returns leads to the instance the loop now holds, so a test reads
 * its recorded contexts while the slot is still active. Two tests call start_effect or
 * stop_all_effects directly and need no frame for the result.
 */
#include <gtest/gtest.h>

#include "engine/live_effects.h"
#include "logging/capture.h"
#include "loop_harness.h"
#include "routing_fixture.h"

using namespace lumavant::engine;
using namespace lumavant::engine::testing;
using lumavant::logging::Level;
using lumavant::model::LinRgba;
using lumavant::util::make_oneshot;
using Targets = std::optional<std::vector<std::string>>;

namespace {

// No target list at all. An empty list, ids({}), also covers the whole buffer but has its own
// overlap rules, so the two must not be swapped.
const Targets kNone = std::nullopt;
Targets ids(std::initializer_list<std::string> list) { return std::vector<std::string>(list); }

std::vector<std::string> slot_ids(const RenderLoopState& state) {
    std::vector<std::string> result;
    for (const auto& entry : state.active_effects) result.push_back(entry.first);
    return result;
}

// Fixtures A (LEDs 0..9), B (10..19), C (20..29) on one Art-Net universe; 30 LEDs in all.
void install_abc(RenderLoopState& state) {
    state.output.artnet_outputs.push_back(
        output_with("10.0.0.5:6454", 0, slices(rgb_slice("A", 0, 10), rgb_slice("B", 10, 10), rgb_slice("C", 20, 10))));
    state.output.led_count = 30;
    state.pixels.assign(30, LinRgba{});
}

}  // namespace

TEST(LiveSlots, OverlapRulesOfAStart) {
    struct Case {
        Targets running;
        Targets started;
        bool removed;
    };
    // The rule is not symmetric. One shared id, such as B in {B} and {B, C}, is enough to remove
    // the running slot.
    const Case cases[] = {
        {kNone, ids({"A"}), true},         // an untargeted slot yields to any targeted start
        {ids({"A"}), ids({"B"}), false},   // disjoint lists stay
        {ids({"B"}), ids({"B", "C"}), true},
        {ids({"A"}), ids({"B", "C"}), false},
        {ids({}), ids({"A"}), false},      // empty list: whole buffer, yet it survives targeted starts
        {ids({"A"}), kNone, true},         // an untargeted start removes everything
        {ids({}), kNone, true},
        {kNone, kNone, true},
        {ids({"a"}), ids({"A"}), false},   // ids compare exactly
    };
    for (const Case& c : cases) EXPECT_EQ(start_removes_slot(c.running, c.started), c.removed);
}

TEST(LiveSlots, StartSequenceKeepsDisjointSlots) {
    LoopHarness loop;
    loop.start("s0", kNone);
    loop.start("s1", ids({"A"}));
    loop.frame();
    EXPECT_EQ(slot_ids(loop.state()), (std::vector<std::string>{"s1"}));
    loop.start("s2", ids({"B"}));
    loop.frame();
    EXPECT_EQ(slot_ids(loop.state()), (std::vector<std::string>{"s1", "s2"}));
    loop.start("s3", ids({"B", "C"}));
    loop.frame();
    // s3 shares B with s2 and displaces it; s1 on A is disjoint and stays.
    EXPECT_EQ(slot_ids(loop.state()), (std::vector<std::string>{"s1", "s3"}));
    EXPECT_TRUE(loop.events->named("effekt-gestoppt").empty());  // starts and removals are silent
}

TEST(LiveSlots, SameIdReplacesWithFreshTimeAndCount) {
    LoopHarness loop;
    loop.start("slot-1", kNone);
    // Ten frames first, so time or a count carried over from the old instance would show in the
    // checks below.
    loop.frames(10);
    ScriptedInstance* fresh = loop.start("slot-1", kNone);
    loop.frame();
    ASSERT_EQ(fresh->contexts.size(), 1u);
    EXPECT_EQ(fresh->contexts[0].time, 0.0);
    EXPECT_EQ(fresh->contexts[0].frame, 0u);
    EXPECT_EQ(loop.state().active_effects.at("slot-1").frames_rendered, 1u);
}

TEST(LiveSlots, DeltaIsZeroRightAfterStartThenOnePeriod) {
    LoopHarness loop;
    // Idle frames before the start: the slot's time begins at its own first render, not with the
    // loop.
    loop.frames(3);
    ScriptedInstance* slot = loop.start("a", kNone);
    loop.frames(3);
    ASSERT_EQ(slot->contexts.size(), 3u);
    EXPECT_EQ(slot->contexts[0].delta, 0.0);
    EXPECT_NEAR(slot->contexts[1].delta, 1.0 / 60, 1e-4);
    EXPECT_NEAR(slot->contexts[2].time, 2.0 / 60, 1e-4);
    EXPECT_EQ(slot->contexts[2].frame, 2u);
    EXPECT_EQ(slot->contexts[2].led_count, 60u);
}

TEST(LiveSlots, TargetedSlotRendersOnlyItsRanges) {
    LoopHarness loop;
    install_abc(loop.state());
    ScriptedInstance* slot = loop.start("b", ids({"B", "nowhere"}), fill_with(LinRgba::opaque(0, 1, 0)));
    loop.frame();
    ASSERT_EQ(slot->output_sizes.size(), 1u);
    // The slot gets a buffer of just its own range, 10 of the 30 LEDs, and its LED 0 lands at
    // pixel 10. The id nowhere matches no fixture and adds nothing.
    EXPECT_EQ(slot->output_sizes[0], 10u);
    EXPECT_EQ(slot->contexts[0].led_count, 10u);
    for (std::size_t i = 0; i < 30; ++i) {
        bool inside = i >= 10 && i < 20;
        EXPECT_EQ(loop.state().pixels[i], inside ? LinRgba::opaque(0, 1, 0) : LinRgba{}) << i;
    }
}

TEST(LiveSlots, UnroutedTargetsRenderNothingButCountTheFrame) {
    LoopHarness loop;
    install_abc(loop.state());
    ScriptedInstance* slot = loop.start("x", ids({"unknown"}));
    loop.frames(2);
    // With no range to draw, render is not called, yet frames_rendered goes on counting.
    EXPECT_TRUE(slot->contexts.empty());
    EXPECT_EQ(loop.state().active_effects.at("x").frames_rendered, 2u);
}

TEST(LiveSlots, RetargetedSlotsOverlapAndTheLaterWins) {
    LoopHarness loop;
    install_abc(loop.state());
    loop.start("s1", ids({"A"}), fill_with(LinRgba::opaque(1, 0, 0)));
    loop.start("s2", ids({"B"}), fill_with(LinRgba::opaque(0, 0, 1)));
    // Retargeting does not apply the overlap rule of a start, so both slots end up on A. s2
    // renders after s1 and covers its red with blue; pixels of B stay blank because the change
    // came before the first frame.
    loop.send(cmd::UpdateTargetFixtures{"s2", ids({"A"})});
    loop.frame();
    EXPECT_EQ(slot_ids(loop.state()), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(loop.state().pixels[0], LinRgba::opaque(0, 0, 1));
    EXPECT_EQ(loop.state().pixels[15], LinRgba{});
}

TEST(LiveSlots, ParametersReachTheNextRender) {
    LoopHarness loop;
    ScriptedInstance* slot = loop.start("a", kNone);
    std::vector<double> speeds;
    loop.frame();
    loop.send(cmd::SetParameter{"a", "speed", lumavant::model::ParameterValue::floating(2.5)});
    loop.send(cmd::SetParameter{"unknown", "speed", lumavant::model::ParameterValue::floating(9)});
    loop.frame();
    // The answer is filled in by the frame that runs the command, so the frame has to come before
    // wait: both are on this thread, and waiting first would block for good.
    auto [reply, answer] = make_oneshot<std::vector<ActiveEffectInfo>>();
    loop.send(cmd::GetActiveEffects{std::move(reply)});
    loop.frame();
    auto infos = answer.wait();
    ASSERT_TRUE(infos && infos->size() == 1);
    EXPECT_EQ((*infos)[0].slot_id, "a");
    EXPECT_EQ((*infos)[0].effect_id, "test");
    EXPECT_EQ(*(*infos)[0].parameters.at("speed").as_float(), 2.5);
    EXPECT_EQ(slot->contexts.size(), 3u);
}

TEST(LiveSlots, StopRules) {
    LoopHarness loop;
    loop.start("a", ids({"A"}));
    loop.start("b", ids({"B"}));
    loop.send(cmd::StopEffect{"unknown"});
    loop.frame();
    EXPECT_EQ(slot_ids(loop.state()).size(), 2u);
    loop.send(cmd::StopEffect{"a"});
    loop.frame();
    EXPECT_EQ(slot_ids(loop.state()), (std::vector<std::string>{"b"}));
    loop.send(cmd::StopEffect{std::nullopt});
    loop.frame();
    EXPECT_TRUE(loop.state().active_effects.empty());
    // Stops sent as commands emit no event, so render-stats are all that can be recorded;
    // stop_all_effects below does emit one per slot.
    EXPECT_TRUE(loop.events->events().size() == loop.events->named("render-stats").size());
}

TEST(LiveSlots, StopAllEmitsOneStoppedEventPerSlot) {
    LoopHarness loop;
    loop.start("a", ids({"A"}));
    loop.start("b", ids({"B"}));
    loop.frame();
    stop_all_effects(loop.state());
    auto stopped = loop.events->named("effekt-gestoppt");
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_EQ(stopped[0].payload, lumavant::json::Value::object({{"slot_id", "a"}}));
    EXPECT_EQ(stopped[1].payload, lumavant::json::Value::object({{"slot_id", "b"}}));
    EXPECT_TRUE(loop.state().active_effects.empty());
}

TEST(LiveSlots, ReportedErrorGivesOneScriptErrorPerFrame) {
    LoopHarness loop;
    loop.start("lua-1", kNone, {}, "attempt to call a nil value");
    loop.frames(3);
    auto errors = loop.events->named("script-error");
    ASSERT_EQ(errors.size(), 3u);
    for (const auto& e : errors) {
        EXPECT_EQ(e.payload, lumavant::json::Value::object(
                                 {{"slot_id", "lua-1"}, {"message", "attempt to call a nil value"}}));
    }
    // A slot that reports an error stays active, which is why each of the three frames repeats the
    // event.
    EXPECT_EQ(loop.state().active_effects.size(), 1u);
}

TEST(LiveSlots, ThrowingRenderIsThatSlotsErrorAndTheLoopGoesOn) {
    lumavant::logging::ScopedCapture capture;
    LoopHarness loop;
    install_abc(loop.state());
    loop.start("bad", ids({"A"}), [](const auto&, const auto&, auto) -> void { throw std::runtime_error("boom"); });
    loop.start("good", ids({"B"}), fill_with(LinRgba::opaque(1, 1, 1)));
    loop.frames(3);
    auto errors = loop.events->named("script-error");
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(*errors[0].payload["message"].get_string(), "boom");
    EXPECT_EQ(*errors[0].payload["slot_id"].get_string(), "bad");
    // The exception is caught per slot, so good still renders and the frame counts.
    EXPECT_EQ(loop.state().pixels[10], LinRgba::opaque(1, 1, 1));
    EXPECT_EQ(loop.state().frame_counter, 3u);
    EXPECT_EQ(capture.find(Level::Error, "[panic]").size(), 1u);  // logged once, not every frame
}

TEST(LiveSlots, ThrowingCommandIsSkipped) {
    lumavant::logging::ScopedCapture capture;
    // Its apply throws for whatever command it gets. Play goes to this stage, while SetTargetFps
    // is handled without it, so the second command shows that the loop carries on after the first.
    // It is declared before the loop, which keeps the pointer valid for the loop's whole life.
    struct Throwing final : SequenceStage {
        void apply(RenderLoopState&, RenderCommand&) override { throw std::logic_error("bad edit"); }
        void render(RenderLoopState&) override {}
        void emit_state(RenderLoopState&) override {}
    } stage;
    LoopHarness loop(&stage);
    loop.send(cmd::Play{});
    loop.send(cmd::SetTargetFps{30});
    EXPECT_TRUE(loop.frame());
    EXPECT_EQ(loop.state().target_fps, 30u);
    EXPECT_EQ(capture.find(Level::Error, "[panic] thread 'main' panicked at <unknown>: bad edit").size(), 1u);
}

TEST(LiveSlots, AudioSnapshotUsesTryLockOnly) {
    lumavant::logging::ScopedCapture capture;
    LoopHarness loop;
    ScriptedInstance* slot = loop.start("a", kNone);
    auto levels = std::make_shared<SharedAudioLevels>();
    levels->levels.bass = 0.25f;
    loop.send(cmd::SetAudioSource{levels});
    loop.frame();
    {
        std::lock_guard busy(levels->mutex);  // the analysis thread holds it
        // Written under the lock: the frame inside this block has to use its last snapshot, 0.25,
        // and the one after it picks up 0.75.
        levels->levels.bass = 0.75f;
        loop.frame();
    }
    loop.frame();
    loop.send(cmd::SetAudioSource{nullptr});
    loop.frame();
    ASSERT_EQ(slot->contexts.size(), 4u);
    EXPECT_EQ(slot->contexts[0].audio->bass, 0.25f);
    EXPECT_EQ(slot->contexts[1].audio->bass, 0.25f);  // previous levels kept
    EXPECT_EQ(slot->contexts[2].audio->bass, 0.75f);
    EXPECT_FALSE(slot->contexts[3].audio.has_value());
    EXPECT_TRUE(capture.contains(Level::Info, "Audio source set"));
    EXPECT_TRUE(capture.contains(Level::Info, "Audio source removed"));
}

TEST(LiveSlots, StartStopsPlaybackAndDropsSegmentEffects) {
    LoopHarness loop;
    RenderLoopState& state = loop.state();
    state.sequence.emplace();
    state.playback_state = PlaybackState::Running;
    state.seek_pending = true;
    state.position_ms = 1234;
    state.preview_override_ms = 50;
    state.segment_effects.emplace("seg", std::make_unique<ScriptedInstance>());
    // Called directly, so no frame can change the position first. Starting a live effect stops
    // playback, cancels the pending seek and drops the segment effects, but leaves the sequence,
    // position and preview override as they were.
    start_effect(state, cmd::StartEffect{"a", "x", kNone, std::make_unique<ScriptedInstance>(), {}});
    EXPECT_EQ(state.playback_state, PlaybackState::Stopped);
    EXPECT_FALSE(state.seek_pending);
    EXPECT_TRUE(state.segment_effects.empty());
    EXPECT_EQ(state.position_ms, 1234u);
    EXPECT_EQ(state.preview_override_ms, 50u);
    EXPECT_TRUE(state.sequence.has_value());
}

TEST(FrameChoice, StoppedSequenceLetsLiveEffectsRunOtherwiseTheSequenceStepRuns) {
    LoopHarness loop;
    RenderLoopState& state = loop.state();
    ScriptedInstance* slot = loop.start("a", kNone, fill_with(LinRgba::opaque(1, 0, 0)));
    state.sequence.emplace();
    loop.frame();
    EXPECT_EQ(slot->contexts.size(), 1u);
    EXPECT_EQ(state.pixels[0], LinRgba::opaque(1, 0, 0));

    // A pending seek is enough to choose the sequence step while stopped. The live slot stays
    // active but is not rendered, so its count stays 1 while the loop's reaches 2, and the empty
    // sequence leaves pixel 0 blank.
    state.seek_pending = true;  // a still frame of the sequence instead of the live effects
    loop.frame();
    EXPECT_EQ(slot->contexts.size(), 1u);
    EXPECT_EQ(state.pixels[0], LinRgba{});
    EXPECT_EQ(state.active_effects.at("a").frames_rendered, 1u);
    EXPECT_EQ(state.frame_counter, 2u);
}

TEST(FrameChoice, WholeBufferSlotUsesTheCanvasInPixelOffsetOrder) {
    LoopHarness loop;
    RenderLoopState& state = loop.state();
    RoutingLayout layout;
    layout.canvas_width = 10;
    layout.canvas_height = 10;
    LayoutPlacement second{"B", 4, 1, 4, 4, 0, 9};
    LayoutPlacement first{"A", 4, 1, 0, 4, 0, 0};
    // B comes first in the list although its offset is 4 and A's is 0, so a walk in list order
    // would put B's LEDs at index 0.
    layout.placements = {second, first};
    state.output.layout = layout;
    state.output.led_count = 8;
    state.pixels.assign(8, LinRgba{});
    ScriptedInstance* slot = loop.start("a", ids({}));
    loop.frame();
    ASSERT_EQ(slot->contexts.size(), 1u);
    const auto& context = slot->contexts[0];
    EXPECT_EQ(context.led_count, 8u);
    EXPECT_EQ(context.matrix_breite, 10u);
    ASSERT_EQ(context.plane_positions().size(), 8u);
    EXPECT_EQ(context.plane_positions()[0][1], 0.0f);  // A first: its offset is lower
    // B sits on row 9 of a canvas 10 high, and the last row comes out as 1.0; the four LEDs of A
    // put B's first at index 4.
    EXPECT_EQ(context.plane_positions()[4][1], 1.0f);
    EXPECT_EQ(slot->output_sizes[0], 8u);
}

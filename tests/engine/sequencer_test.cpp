/*
 * Plays, seeks, loops and previews a sequence through the render loop and checks the playhead, the
 * playback state, the pixels and the reported events. Most cases apply commands directly, then
 * move the harness clock by an exact step and render once; cases about events, live effects and
 * stale sends queue commands on the harness and run whole frames. The probe effect makes the
 * result readable: its red is the fraction of the segment that has passed, and its green is the
 * "level" parameter. Its counters are shared between cases, so every case has to start from a new
 * Transport.
 */
#include "engine/sequencer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/live_effects.h"
#include "json/record.h"
#include "loop_harness.h"
#include "sequencer_fixture.h"
#include "util/oneshot.h"

using namespace lumavant::engine;
using namespace lumavant::engine::testing;
namespace model = lumavant::model;
using lumavant::model::LinRgba;
using lumavant::model::ParameterValue;
using lumavant::util::make_oneshot;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

// A loop whose frames go through the real sequence stage; tests step the transport directly with
// the harness clock, or run whole frames.
struct Transport {
    LoopHarness loop{&sequencer_stage()};
    // Refers into loop, so loop has to stay declared before it: members are initialised in
    // declaration order.
    RenderLoopState& state = loop.state();

    // The probe's call list and instance count are static and would otherwise carry over from the
    // case before. Four pixels let the cases read both the first and the last one.
    Transport() {
        ProbeEffect::reset();
        size_frame(state, 4);
    }
    void send(RenderCommand command) { apply(state, std::move(command)); }
    // The clock moves before the render, so the step is already elapsed time when the playhead is
    // computed. A step of zero still renders a frame.
    void advance(nanoseconds by) {
        loop.clock->advance(by);
        advance_sequence_and_render(state);
    }
    // The command is applied on this thread, so the reply has to be given before send returns; the
    // wait then only picks it up.
    PlaybackSnapshot snapshot(bool whole_sequence = true) {
        auto [reply, answer] = make_oneshot<PlaybackSnapshot>();
        send(cmd::GetPlaybackState{std::move(reply), whole_sequence});
        return answer.wait().value();
    }
};

// One segment over the whole sequence, so red equals position / duration: 0.3 at 3000 of 10000.
model::SequenceSegment full(std::uint64_t duration_ms) { return segment("all", 0, duration_ms); }

}  // namespace

// With D the duration and X the crossfade, the loop is D - X long while X is shorter than D, and D
// long otherwise. Only a sequence that does not loop comes to an end.
TEST(Transport, EndOfTheSequenceByLoopAndCrossfade) {
    struct Case {
        const char* name;
        bool loop_active;
        std::uint64_t crossfade;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;  // advance ms -> playhead
        // Checked once, after the last step of the case.
        PlaybackState final_state;
    };
    // D is 10000. With X = 1000 the loop is 9000 long: 8999 + 1 wraps to 0, and the later 8999 + 2
    // = 9001 wraps to 1, so the overshoot is kept. A step of 20500 spans two whole loops and
    // leaves 20500 - 18000 = 2500. With the loop off, 12345 is cut to 10000.
    const Case cases[] = {
        {"loop with crossfade wraps at D - X", true, 1000, {{8999, 8999}, {1, 0}, {8999, 8999}, {2, 1}},
         PlaybackState::Running},
        {"a long step wraps modulo the loop", true, 1000, {{20500, 2500}}, PlaybackState::Running},
        {"no crossfade wraps at D", true, 0, {{9999, 9999}, {1, 0}}, PlaybackState::Running},
        {"crossfade not shorter than D wraps at D", true, 10000, {{9999, 9999}, {1, 0}}, PlaybackState::Running},
        {"loop off stops at D", false, 1000, {{9999, 9999}, {1, 10000}}, PlaybackState::Stopped},
        {"loop off, past D", false, 0, {{12345, 10000}}, PlaybackState::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transport t;
        t.send(load(sequence_of(10000, {full(10000)}, c.loop_active, c.crossfade)));
        // Time counts from Play itself: the first advance of 8999 ms already puts the playhead at
        // 8999.
        t.send(cmd::Play{});
        for (auto [by, expected] : c.steps) {
            t.advance(milliseconds(by));
            EXPECT_EQ(t.state.position_ms, expected);
        }
        EXPECT_EQ(t.state.playback_state, c.final_state);
    }
}

TEST(Transport, EndFrameWithLoopOffIsClearAndReportsStopped) {
    Transport t;
    t.send(load(sequence_of(10000, {full(10000)})));
    t.send(cmd::Play{});
    // One millisecond short of the end, so the next step of 5 ms crosses it and the playhead has
    // to stop at 10000, not 10004.
    t.advance(milliseconds(9999));
    EXPECT_FLOAT_EQ(t.state.pixels[0].r, 0.9999f);
    t.state.seek_pending = true;  // the end stops a pending seek too
    t.advance(milliseconds(5));
    EXPECT_EQ(t.state.pixels[0], LinRgba{});
    EXPECT_EQ(t.state.playback_state, PlaybackState::Stopped);
    EXPECT_EQ(t.state.position_ms, 10000u);
    // No time base is left after the end, so time that passes while stopped cannot count towards a
    // later Play.
    EXPECT_FALSE(t.state.last_tick.has_value());
    EXPECT_FALSE(t.state.seek_pending);

    // Drops earlier events so that the count below covers one frame only. A stopped sequence is
    // still loaded and therefore still reported.
    t.loop.events->clear();
    t.loop.frame();
    auto states = t.loop.events->named("sequence-state");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].payload["state"], lumavant::json::Value("Stopped"));
    EXPECT_EQ(states[0].payload["position_ms"], lumavant::json::Value(10000));
    EXPECT_EQ(t.state.pixels[0], LinRgba{});
}

// A duration of zero leaves no loop length to wrap by, so a looping sequence has to stop here just
// like one that does not loop.
TEST(Transport, EmptySequenceStopsAtZeroOnTheFirstAdvance) {
    for (bool loop_active : {false, true}) {
        Transport t;
        t.send(load(sequence_of(0, {}, loop_active)));
        t.send(cmd::Play{});
        t.advance(milliseconds(40));
        EXPECT_EQ(t.state.position_ms, 0u);
        EXPECT_EQ(t.state.playback_state, PlaybackState::Stopped) << loop_active;
    }
}

// Cutting every frame to whole milliseconds would lose time: 60 frames of 16 ms make 960, while
// the playhead has to reach 1000 after one second.
TEST(Transport, PlayheadFollowsTheClockInWholeMilliseconds) {
    Transport t;
    t.send(load(sequence_of(100000)));
    t.send(cmd::Play{});
    std::uint64_t before = 0;
    for (int frame = 1; frame <= 60; ++frame) {
        // Frame ends at frame × 1/60 s exactly: steps of 16,666,666 or 16,666,667 ns.
        auto target = nanoseconds(static_cast<std::int64_t>(frame) * 1'000'000'000 / 60);
        // The end of the frame before, by the same formula, so rounding in the division does not
        // add up: the 60 steps sum to exactly one second.
        auto now = nanoseconds(static_cast<std::int64_t>(frame - 1) * 1'000'000'000 / 60);
        t.advance(target - now);
        std::uint64_t step = t.state.position_ms - before;
        EXPECT_TRUE(step == 16 || step == 17) << frame << ": " << step;
        before = t.state.position_ms;
    }
    EXPECT_EQ(t.state.position_ms, 1000u);  // the fractions carry over
}

TEST(Transport, LoopCrossfadeMixesTheTailIntoTheHead) {
    Transport t;
    t.send(load(sequence_of(10000, {full(10000)}, true, 1000)));
    // Paused, the 16 ms of each advance leave the playhead alone, so every frame is drawn exactly
    // at the position sought.
    t.send(cmd::Pause{});
    struct Case {
        std::uint64_t p;
        float expected;
    };
    // The weight k is p / X and the tail is the frame at D - X + p. For p = 250 that is k = 0.25
    // and the frame at 9250, so red is (0.025 - 0.925) * 0.25 + 0.925 = 0.7.
    auto head_tail = [](float head, float tail, float k) { return (head - tail) * k + tail; };
    // Position 0 shows 0.9, which follows on from 0.8999 at 8999, the last position before the
    // wrap: the loop has no visible jump.
    const Case cases[] = {
        {0, 0.9f},                                // the tail alone
        {250, head_tail(0.025f, 0.925f, 0.25f)},  // 0.25 · frame(250) + 0.75 · frame(9,250)
        {999, head_tail(0.0999f, 0.9999f, 0.999f)},
        {1000, 0.1f},  // the head alone from X on
        {5000, 0.5f},
    };
    for (const Case& c : cases) {
        t.send(cmd::Seek{c.p});
        t.advance(milliseconds(16));
        EXPECT_FLOAT_EQ(t.state.pixels[3].r, c.expected) << c.p;
        // The two weights add up to 1, so mixing two opaque frames must stay opaque.
        EXPECT_FLOAT_EQ(t.state.pixels[3].a, 1.0f) << c.p;
    }
    // The mix needs a second frame buffer of the same size as the first.
    EXPECT_EQ(t.state.crossfade_pixels.size(), t.state.pixels.size());

    t.send(cmd::SetLoop{false});  // no loop: no crossfade
    t.send(cmd::Seek{250});
    t.advance(milliseconds(16));
    EXPECT_FLOAT_EQ(t.state.pixels[0].r, 0.025f);
    // Looping is on again, so only the preview can be the reason that the next frame is unmixed:
    // 0.025 and not 0.7.
    t.send(cmd::SetLoop{true});
    t.send(cmd::SetPreviewOverride{250});  // a preview position draws no crossfade either
    t.advance(milliseconds(16));
    EXPECT_FLOAT_EQ(t.state.pixels[0].r, 0.025f);
}

TEST(Transport, SeekClampsAndShowsAStillFrame) {
    Transport t;
    // Without a sequence the only position to clamp to is 0, yet the seek is still marked as
    // pending.
    t.send(cmd::Seek{700});
    EXPECT_EQ(t.state.position_ms, 0u);  // no sequence
    EXPECT_TRUE(t.state.seek_pending);

    t.send(load(sequence_of(10000, {full(10000)})));
    t.send(cmd::Seek{50000});
    EXPECT_EQ(t.state.position_ms, 10000u);
    t.send(cmd::Seek{3000});
    t.advance(milliseconds(500));  // stopped: the playhead stays
    EXPECT_EQ(t.state.position_ms, 3000u);
    EXPECT_FLOAT_EQ(t.state.pixels[0].r, 0.3f);
    // Stop withdraws the pending seek; otherwise the next frame would still draw a picture instead
    // of going clear.
    t.send(cmd::Stop{});
    EXPECT_FALSE(t.state.seek_pending);
    t.advance(milliseconds(16));
    EXPECT_EQ(t.state.pixels[0], LinRgba{});
}

TEST(Transport, SeekWhileRunningRestartsTheMeasurement) {
    Transport t;
    t.send(load(sequence_of(10000)));
    t.send(cmd::Play{});
    t.advance(milliseconds(100));
    t.loop.clock->advance(milliseconds(300));  // time since the last advance is dropped by the seek
    // The playhead moves to 5000 and time counts from here, so the next 20 ms give 5020; with the
    // 300 ms before the seek it would be 5320.
    t.send(cmd::Seek{5000});
    t.advance(milliseconds(20));
    EXPECT_EQ(t.state.position_ms, 5020u);
}

TEST(Transport, PreviewFreezesThePlayheadUntilCleared) {
    Transport t;
    t.send(load(sequence_of(10000, {full(10000)})));
    t.send(cmd::Play{});
    t.advance(milliseconds(100));
    // Clamped to the duration of 10000. A segment does not include its end, so nothing is drawn
    // there.
    t.send(cmd::SetPreviewOverride{20000});
    t.advance(milliseconds(400));
    EXPECT_EQ(t.state.position_ms, 100u);
    EXPECT_FLOAT_EQ(t.state.pixels[0].r, 0.0f) << "10,000 is past every segment";
    t.send(cmd::SetPreviewOverride{4000});
    t.advance(milliseconds(100));
    EXPECT_FLOAT_EQ(t.state.pixels[0].r, 0.4f);
    // Time was not measured during the preview, so the playhead catches up in one step, even with
    // an advance of zero: 100 + 400 + 100 = 600.
    t.send(cmd::SetPreviewOverride{std::nullopt});
    t.advance(milliseconds(0));
    EXPECT_EQ(t.state.position_ms, 600u);  // all the time since the last advance before the preview
}

// The playhead goes from 8000 to the new end at 5000, but loading alone does not stop playback.
// The next advance decides: 5010 wraps to 10 with the loop on, and ends at 5000 with it off.
TEST(Transport, NewSequenceWhileRunningRunsOnAndClamps) {
    for (bool loop_active : {false, true}) {
        Transport t;
        t.send(load(sequence_of(10000)));
        t.send(cmd::Play{});
        t.advance(milliseconds(8000));
        t.send(load(sequence_of(5000, {}, loop_active)));
        EXPECT_EQ(t.state.position_ms, 5000u);
        EXPECT_EQ(t.state.playback_state, PlaybackState::Running);
        t.advance(milliseconds(10));
        EXPECT_EQ(t.state.position_ms, loop_active ? 10u : 5000u);
        EXPECT_EQ(t.state.playback_state, loop_active ? PlaybackState::Running : PlaybackState::Stopped);
    }
}

// A show sent with a position starts there in the very frame that loads it, running or still: no
// frame and no "sequence-state" of it at the position the show before it had reached. A send the
// loop refuses as stale leaves the playhead where it was.
TEST(Transport, AShowLoadedAtAPositionStartsThereInItsFirstFrame) {
    // Builds the command by hand to set the position and the base revision. The id differs from
    // that of the show loaded before.
    auto at = [](std::optional<std::uint64_t> position, std::optional<std::uint64_t> base_revision = std::nullopt) {
        cmd::SetSequence command{std::make_unique<model::Sequence>(sequence_of(30000, {full(30000)})), probe_registry()};
        command.sequence->id = "page";
        command.position_ms = position;
        command.base_revision = base_revision;
        return RenderCommand(std::move(command));
    };
    struct Case {
        const char* what;
        bool running;
        std::optional<std::uint64_t> position;
        std::optional<std::uint64_t> base_revision;
        std::uint64_t first_ms;
    };
    // The first load made revision 1, so a send based on revision 0 is stale and its position is
    // dropped along with its show.
    const std::vector<Case> cases = {
        {"running, at the page's time", true, 15499, std::nullopt, 15499},
        {"still, at the page's time", false, 15499, std::nullopt, 15499},
        {"without a position it runs on", true, std::nullopt, std::nullopt, 18500},
        {"refused as stale", true, 15499, 0, 18500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Transport t;
        t.send(load(sequence_of(30000, {full(30000)})));
        t.send(cmd::Seek{18500});
        if (c.running) t.send(cmd::Play{});

        // Queued, not applied directly, so that the load and its first render fall into the same
        // frame.
        t.loop.send(at(c.position, c.base_revision));
        t.loop.frame();
        auto states = t.loop.events->named("sequence-state");
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states.back().payload["position_ms"], lumavant::json::Value(c.first_ms));
        // Nothing has been rendered before this frame, so the first recorded call belongs to it.
        // The segment starts at 0, which makes effect time the position in seconds: 15.499 for
        // 15499.
        ASSERT_FALSE(ProbeEffect::calls.empty());
        EXPECT_DOUBLE_EQ(ProbeEffect::calls.front().time, static_cast<double>(c.first_ms) / 1000.0);
        EXPECT_EQ(t.state.playback_state, c.running ? PlaybackState::Running : PlaybackState::Stopped);
    }
}

TEST(Transport, CommandsWithoutASequence) {
    Transport t;
    // Set by hand to show that Play leaves the position alone without a sequence and that a
    // snapshot still reports it.
    t.state.position_ms = 77;
    t.send(cmd::Play{});
    t.send(cmd::SetLoop{true});
    t.send(cmd::SetCrossfade{500});
    EXPECT_EQ(t.state.playback_state, PlaybackState::Stopped);
    EXPECT_FALSE(t.state.last_tick.has_value());

    PlaybackSnapshot held = t.snapshot();
    EXPECT_FALSE(held.sequence.has_value());
    EXPECT_EQ(held.whole, nullptr);
    EXPECT_TRUE(held.active_segment_ids.empty());
    EXPECT_EQ(held.position_ms, 77u);

    // Unlike Play, Pause takes effect without a sequence, and Stop still returns the playhead to
    // 0.
    t.send(cmd::Pause{});
    EXPECT_EQ(t.state.playback_state, PlaybackState::Paused);
    t.send(cmd::Stop{});
    EXPECT_EQ(t.state.position_ms, 0u);
    EXPECT_EQ(t.state.playback_state, PlaybackState::Stopped);
}

TEST(Transport, LoopAndCrossfadeAreWrittenIntoTheSequence) {
    Transport t;
    t.send(load(sequence_of(10000)));
    t.send(cmd::SetLoop{true});
    t.send(cmd::SetCrossfade{20000});  // stored unchanged; the advance ignores it
    EXPECT_TRUE(t.state.sequence->loop_active);
    EXPECT_EQ(t.state.sequence->loop_crossfade_ms, 20000u);
}

TEST(Transport, SnapshotAndSequenceStateInDrawingOrder) {
    Transport t;
    // The last argument ranks the segments, highest first in the list of active ones. "later" is
    // left out at position 1000 because it starts at 6000.
    t.send(load(sequence_of(10000, {segment("low", 0, 5000, 0), segment("high", 0, 5000, 2), segment("mid", 0, 5000, 1),
                                    segment("later", 6000, 7000, 3)})));
    t.send(cmd::Seek{1000});
    PlaybackSnapshot snapshot = t.snapshot();
    ASSERT_TRUE(snapshot.sequence.has_value());
    ASSERT_NE(snapshot.whole, nullptr);
    EXPECT_EQ(*snapshot.whole, *t.state.sequence);
    EXPECT_EQ(snapshot.active_segment_ids, (std::vector<std::string>{"high", "mid", "low"}));
    EXPECT_EQ(snapshot.position_ms, 1000u);
    EXPECT_EQ(snapshot.state, PlaybackState::Stopped);

    // A reader of the transport alone gets the sequence's own fields, not its segments.
    PlaybackSnapshot transport = t.snapshot(false);
    ASSERT_TRUE(transport.sequence.has_value());
    EXPECT_EQ(transport.sequence->id, "seq");
    EXPECT_EQ(transport.sequence->duration_ms, 10000u);
    EXPECT_EQ(transport.sequence->loop_active, t.state.sequence->loop_active);
    EXPECT_TRUE(transport.sequence->segments.empty());
    EXPECT_EQ(transport.active_segment_ids, snapshot.active_segment_ids);
    EXPECT_EQ(transport.position_ms, 1000u);

    // At 6500 only "later" would be active, so the three ids in the payload show that the preview
    // is not used.
    t.send(cmd::SetPreviewOverride{6500});  // the report keeps to the playhead
    const auto clock_ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.loop.clock->now().time_since_epoch()).count();
    // Compared as text, which fixes the names and the order of the fields as well as their values.
    EXPECT_EQ(sequence_state_payload(t.state),
              R"({"position_ms":1000,"duration_ms":10000,"state":"Stopped",)"
              R"("active_segment_ids":["high","mid","low"],"loop_active":false,"sequence_id":"seq","revision":1,"loop_crossfade_ms":0,)" +
                  fmt::format(R"("clock_ms":{}}})", clock_ms));
}

// The report names the loop's clock beside the position: between two reports of a running show
// both move by the same time, however late a window reads them.
TEST(Transport, SequenceStateNamesTheLoopClock) {
    Transport t;
    t.send(load(sequence_of(10000)));
    t.send(cmd::Play{});
    // Renders a first frame without moving the clock, so the first report has the playhead at its
    // start.
    t.advance(milliseconds(0));
    auto report = [&] { return lumavant::json::parse_value(sequence_state_payload(t.state)).value(); };
    const auto first = report();
    t.advance(milliseconds(250));
    const auto second = report();
    EXPECT_EQ(second["clock_ms"].as_u64() - first["clock_ms"].as_u64(), 250u);
    EXPECT_EQ(second["position_ms"].as_u64() - first["position_ms"].as_u64(), 250u);
}

TEST(Transport, SequenceStateEveryFrameWhileLoaded) {
    Transport t;
    t.loop.frames(2);
    EXPECT_TRUE(t.loop.events->named("sequence-state").empty());
    // Load and Play are picked up by the first of the three frames, which already reports; hence
    // three events, not two.
    t.loop.send(load(sequence_of(10000)));
    t.loop.send(cmd::Play{});
    t.loop.frames(3);
    auto states = t.loop.events->named("sequence-state");
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[2].payload["state"], lumavant::json::Value("Running"));
    EXPECT_GT(states[2].payload["position_ms"].as_u64(), 0u);
}

TEST(Transport, TakingOverFromLiveEffects) {
    Transport t;
    t.loop.start("a", std::nullopt);
    t.loop.start("b", std::vector<std::string>{"x"});
    t.loop.frame();
    // Drops the stop event of "a", so the count below is for "b" alone, ended by the load.
    t.loop.events->clear();
    t.loop.send(load(sequence_of(10000)));
    t.loop.frame();
    EXPECT_TRUE(t.state.active_effects.empty());
    EXPECT_EQ(t.loop.events->named("effekt-gestoppt").size(), 1u);  // the untargeted slot went at b's start

    // Stopped with a sequence: live effects run again; Play and Seek end them.
    t.loop.start("c", std::nullopt);
    t.loop.frame();
    EXPECT_EQ(t.state.active_effects.size(), 1u);
    t.loop.send(cmd::Play{});
    t.loop.frame();
    EXPECT_TRUE(t.state.active_effects.empty());
    // Playback has to be stopped here so that the Seek below is shown to end live effects on its
    // own, without a running show.
    t.loop.start("d", std::nullopt);  // stops playback
    t.loop.frame();
    EXPECT_EQ(t.state.playback_state, PlaybackState::Stopped);
    t.loop.send(cmd::Seek{10});
    t.loop.frame();
    EXPECT_TRUE(t.state.active_effects.empty());
}

// An effect instance belongs to its segment and lasts until Stop or a changed segment; parameter
// overrides last longer than Stop but not past a new sequence. The count of instances made tells
// the two apart.
TEST(Transport, SegmentCachesAcrossCommands) {
    Transport t;
    t.send(load(sequence_of(10000, {full(10000)})));
    t.send(cmd::SetSegmentParameter{"all", "level", ParameterValue::floating(0.5)});
    t.send(cmd::Play{});
    t.advance(milliseconds(10));
    EXPECT_EQ(ProbeEffect::made, 1);
    EXPECT_FLOAT_EQ(t.state.pixels[0].g, 0.5f);  // the override applies from the first frame

    t.send(cmd::Pause{});
    t.send(cmd::Seek{100});
    t.send(cmd::SetLoop{true});
    t.send(cmd::SetCrossfade{10});
    t.advance(milliseconds(10));
    EXPECT_EQ(ProbeEffect::made, 1);  // kept

    t.send(cmd::Stop{});
    t.send(cmd::Play{});
    t.advance(milliseconds(10));
    EXPECT_EQ(ProbeEffect::made, 2);       // made again after Stop
    EXPECT_FLOAT_EQ(t.state.pixels[0].g, 0.5f);  // the override survives Stop

    t.send(load(sequence_of(10000, {full(10000)})));
    t.advance(milliseconds(10));
    EXPECT_EQ(ProbeEffect::made, 2);             // the same segment keeps its effect
    EXPECT_FLOAT_EQ(t.state.pixels[0].g, 0.0f);  // a new sequence drops the overrides
    // An override for an id that the sequence does not hold is stored, not refused.
    t.send(cmd::SetSegmentParameter{"nobody", "level", ParameterValue::floating(1.0)});
    EXPECT_TRUE(t.state.segment_parameter_overrides.contains("nobody"));
}

/*
 * Drives the sequence renderer at chosen playback positions and checks the pixels and effect calls
 * that result. Most tests build a Stage, replace its segments, then draw one position and read the
 * frame; a segment draws either a painted effect planted in the cache or the probe made through
 * the registry. Two tests send commands and run whole loop frames instead, because they are about
 * the loop's timing. The probe's records are static and a new Stage clears them, so they must be
 * read before the next Stage is built.
 */
#include "engine/sequencer_render.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "engine/sequencer.h"
#include "logging/capture.h"
#include "loop_harness.h"
#include "routing_fixture.h"
#include "sequencer_fixture.h"

using namespace lumavant::engine;
using namespace lumavant::engine::testing;
using lumavant::logging::Level;
namespace model = lumavant::model;
using lumavant::model::BlendMode;
using lumavant::model::Keyframe;
using lumavant::model::LinRgba;
using lumavant::model::ParameterAutomation;
using lumavant::model::ParameterValue;
using lumavant::model::Track;

namespace {

// Opaque, so a segment at full weight hides what lies below it and a single pixel tells which one
// ended up on top.
const LinRgba kRed = LinRgba::opaque(1, 0, 0);
const LinRgba kGreen = LinRgba::opaque(0, 1, 0);
const LinRgba kBlue = LinRgba::opaque(0, 0, 1);

// Holds a loop whose state is ready to draw from: a sized frame, a registry that knows just
// "probe", and an empty-handed sequence of ten seconds for the test to fill.
struct Stage {
    LoopHarness loop;
    // Refers into loop, which therefore has to be declared, and so constructed, before it.
    RenderLoopState& state = loop.state();

    explicit Stage(std::size_t leds = 4) {
        ProbeEffect::reset();
        size_frame(state, leds);
        state.effect_registry = probe_registry();
        state.sequence = sequence_of(10000);
    }
    model::Sequence& sequence() { return *state.sequence; }
    // Puts a finished instance into the cache under the segment's id, so drawing that segment
    // neither asks the registry nor adds to the probe's calls. The entry stays when the segment
    // list is replaced, as long as the ids stay the same.
    void paint(const std::string& segment_id, LinRgba colour) {
        state.segment_effects[segment_id] = cached_effect(std::make_unique<ScriptedInstance>(fill_with(colour)));
    }
    // Renders position p straight into the state's pixels without running a loop frame, so the
    // position is exactly p and the frame counter is whatever the test set.
    void draw(std::uint64_t p) { render_sequence_at(state, p, state.audio_snapshot, state.pixels, state.led_count()); }
};

// An empty target list means no restriction: a segment that falls back on such a track covers the
// whole frame.
Track track(std::string id, std::uint32_t index, std::vector<std::string> targets = {}) {
    Track t;
    t.id = std::move(id);
    t.index = index;
    t.target_fixture_ids = std::move(targets);
    return t;
}

}  // namespace

// The ids come back in drawing order, highest track number first, so that lower tracks are blended
// over them later.
TEST(SequenceFrame, ActiveSegmentsByTrackDescendingStable) {
    std::vector<model::SequenceSegment> segments{segment("a", 0, 100, 1), segment("b", 0, 100, 0),
                                                 segment("c", 50, 100, 2), segment("d", 0, 60, 2),
                                                 segment("e", 100, 200, 5)};
    auto ids = [&](std::uint64_t t) { return active_segment_ids_at(segments, t); };
    // c and d share track 2 and must keep their list order, although d ends earlier; a on track 1
    // and b on track 0 follow.
    EXPECT_EQ(ids(55), (std::vector<std::string>{"c", "d", "a", "b"}));
    EXPECT_EQ(ids(0), (std::vector<std::string>{"d", "a", "b"}));
    EXPECT_EQ(ids(99), (std::vector<std::string>{"c", "a", "b"}));
    // a, b and c end at 100 and e starts there, so segments that meet have no position in common.
    EXPECT_EQ(ids(100), (std::vector<std::string>{"e"}));  // end is exclusive
    EXPECT_TRUE(ids(200).empty());
}

TEST(SequenceFrame, LowerTracksLieOnTopAndOneTrackKeepsListOrder) {
    Stage stage;
    stage.sequence().segments = {segment("A", 0, 1000, 1), segment("B", 0, 1000, 0)};
    stage.paint("A", kRed);
    stage.paint("B", kGreen);
    stage.draw(500);
    EXPECT_EQ(stage.state.pixels[0], kGreen);

    // With equal track numbers the later entry is drawn last: B covers A here, and the swapped
    // list below turns the pixel red. Both paints are found again by id.
    stage.sequence().segments = {segment("A", 0, 1000, 2), segment("B", 0, 1000, 2)};
    stage.draw(500);
    EXPECT_EQ(stage.state.pixels[0], kGreen);
    stage.sequence().segments = {segment("B", 0, 1000, 2), segment("A", 0, 1000, 2)};
    stage.draw(500);
    EXPECT_EQ(stage.state.pixels[0], kRed);
}

TEST(SequenceFrame, LocalTimeDeltaAndFrame) {
    struct Case {
        std::optional<std::uint64_t> loop_dauer_ms;
        double time;
    };
    // Position 5500 lies 4500 ms into a segment that starts at 1000. A loop of 2000 ms leaves 4500
    // mod 2000 = 500 ms, hence 0.5 s. A loop length of zero counts as no loop, just like an absent
    // one, and gives 4.5 s.
    const Case cases[] = {{2000, 0.5}, {std::nullopt, 4.5}, {0, 4.5}};
    for (const Case& c : cases) {
        Stage stage;
        auto s = segment("s", 1000, 9000);
        s.loop_dauer_ms = c.loop_dauer_ms;
        stage.sequence().segments = {s};
        stage.state.frame_counter = 42;
        stage.draw(5500);
        ASSERT_EQ(ProbeEffect::calls.size(), 1u);
        EXPECT_EQ(ProbeEffect::calls[0].time, c.time);
        EXPECT_EQ(ProbeEffect::calls[0].delta, 1.0 / 60.0);
        EXPECT_EQ(ProbeEffect::calls[0].frame, 42u);
        EXPECT_EQ(ProbeEffect::calls[0].led_count, 4u);
    }
}

TEST(SequenceFrame, DeltaIsOneSixtiethAtAnyFrameRate) {
    for (std::uint32_t fps : {30u, 120u}) {
        Stage stage;
        // The loop frames below reach the sequence through this pointer; draw() calls the renderer
        // directly and does without it.
        stage.loop.loop.state->sequencer = &sequencer_stage();
        stage.sequence().segments = {segment("s", 0, 10000)};
        stage.loop.send(cmd::SetTargetFps{fps});
        stage.loop.send(cmd::Play{});
        stage.loop.frames(3);
        ASSERT_EQ(ProbeEffect::calls.size(), 3u);
        // An effect that adds up its delta moves on by 1/60 s per frame at 30 and at 120 fps
        // alike; real elapsed time has to be read from the context's time.
        for (const auto& call : ProbeEffect::calls) EXPECT_EQ(call.delta, 1.0 / 60.0) << fps;
    }
}

TEST(SequenceFrame, TargetsFromTheSegmentThenTrackIdThenTrackIndex) {
    struct Case {
        const char* name;
        // An absent list and an empty one both hand the choice on to the track.
        std::optional<std::vector<std::string>> own;
        std::optional<std::string> track_id;
        std::uint32_t track;
        std::vector<bool> painted;  // per LED: A is 0..1, B is 2..3, LED 4 belongs to nobody
    };
    // A track found by id decides if it has targets, even against the number: "t0" with number 2
    // lights A. "t1" has none, so number 2 decides and B lights up. When no targets are found at
    // all, the segment gets the whole frame, including LED 4. Naming a fixture that no output
    // routes is different: it gives an empty set, not the whole frame.
    const Case cases[] = {
        {"own list", std::vector<std::string>{"B"}, "t0", 0, {false, false, true, true, false}},
        {"empty own list: the track's", std::vector<std::string>{}, std::nullopt, 0, {true, true, false, false, false}},
        {"track by id", std::nullopt, "t0", 2, {true, true, false, false, false}},
        {"id of a track without targets: by index", std::nullopt, "t1", 2, {false, false, true, true, false}},
        {"unknown track id: by index", std::nullopt, "gone", 0, {true, true, false, false, false}},
        {"track without targets: everything", std::nullopt, std::nullopt, 1, {true, true, true, true, true}},
        {"no such track: everything", std::nullopt, std::nullopt, 9, {true, true, true, true, true}},
        {"unrouted fixtures: nothing", std::vector<std::string>{"ghost"}, std::nullopt, 1,
         {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage(5);
        stage.state.output.artnet_outputs.push_back(
            output_with("10.0.0.5:6454", 0, slices(rgb_slice("A", 0, 2), rgb_slice("B", 2, 2))));
        stage.sequence().tracks = {track("t0", 0, {"A"}), track("t1", 1), track("t2", 2, {"B"})};
        auto s = segment("s", 0, 1000, c.track);
        s.target_fixture_ids = c.own;
        s.track_id = c.track_id;
        stage.sequence().segments = {s};
        stage.draw(10);
        // Alpha is the marker for a painted LED because the probe paints opaque, while its red at
        // 10 ms is a mere 0.001.
        for (std::size_t i = 0; i < c.painted.size(); ++i) {
            EXPECT_EQ(stage.state.pixels[i].a, c.painted[i] ? 1.0f : 0.0f) << "LED " << i;
        }
        bool any = std::find(c.painted.begin(), c.painted.end(), true) != c.painted.end();
        // With no LEDs to fill, the effect is not called at all.
        EXPECT_EQ(ProbeEffect::calls.size(), any ? 1u : 0u);
    }
}

TEST(SequenceFrame, MuteAndSoloChooseWhichTracksDraw) {
    struct Case {
        const char* name;
        bool top_mute, top_solo, low_mute, low_solo;
        LinRgba expected;  // top track red over the lower track's green
    };
    // One soloed track silences those without solo, and mute wins over solo. A track that is both
    // still counts as soloed, so a muted, soloed top track leaves the plain lower one silent too.
    // With both soloed, the usual order of tracks decides.
    const Case cases[] = {
        {"no flags: the top track", false, false, false, false, kRed},
        {"top muted: the lower track shows", true, false, false, false, kGreen},
        {"lower muted: the top track", false, false, true, false, kRed},
        {"lower soloed: only it", false, false, false, true, kGreen},
        {"top soloed: only it", false, true, false, false, kRed},
        {"both soloed: as without solo", false, true, false, true, kRed},
        {"top muted and soloed: silent, and the unsoloed lower too", true, true, false, false, LinRgba{}},
        {"top muted and soloed beside a soloed lower track", true, true, false, true, kGreen},
        {"both muted: nothing", true, false, true, false, LinRgba{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage;
        Track top = track("top", 0), low = track("low", 1);
        top.mute = c.top_mute;
        top.solo = c.top_solo;
        low.mute = c.low_mute;
        low.solo = c.low_solo;
        stage.sequence().tracks = {top, low};
        auto over = segment("over", 0, 1000, 0);
        auto under = segment("under", 0, 1000, 1);
        // This segment finds its track by id and the other one by number, so the flags are tested
        // through both ways.
        under.track_id = "low";
        stage.sequence().segments = {under, over};
        stage.paint("over", kRed);
        stage.paint("under", kGreen);
        stage.draw(500);
        EXPECT_EQ(stage.state.pixels[0], c.expected);
    }
}

TEST(SequenceFrame, ASegmentLiesOnTheTrackItsIdNamesElseOnItsTrackNumber) {
    // Two tracks share the id "b" so that the lookup has to choose. It returns a pointer into this
    // vector, and comparing addresses tells the twins apart.
    std::vector<Track> tracks{track("a", 0), track("b", 1), track("b", 2)};
    auto by_id = segment("s", 0, 10, 0);
    by_id.track_id = "b";
    EXPECT_EQ(segment_track(by_id, tracks), &tracks[2]);  // the later of two sharing an id
    // An id that no track carries falls back on the segment's number, here 0, which is track "a".
    by_id.track_id = "gone";
    EXPECT_EQ(segment_track(by_id, tracks), &tracks[0]);
    EXPECT_EQ(segment_track(segment("s", 0, 10, 7), tracks), nullptr);
    // A segment on no track plays unless some track is soloed.
    EXPECT_TRUE(segment_plays(segment("s", 0, 10, 7), tracks, false));
    EXPECT_FALSE(segment_plays(segment("s", 0, 10, 7), tracks, true));
}

TEST(SequenceFrame, TargetedSegmentRendersOnlyItsLedsAndBlends) {
    Stage stage(6);
    stage.state.output.artnet_outputs.push_back(
        output_with("10.0.0.5:6454", 0, slices(rgb_slice("A", 0, 2), rgb_slice("B", 4, 2))));
    auto under = segment("under", 0, 1000, 1);
    auto over = segment("over", 0, 1000, 0);
    // The two ranges, LEDs 0 to 1 and 4 to 5, are handed to the effect as one packed run of 4
    // pixels and spread back over the frame afterwards, so the effect sees neither the gap nor the
    // frame's 6 LEDs.
    over.target_fixture_ids = std::vector<std::string>{"B", "A"};
    over.blend_mode = BlendMode::Additive;
    stage.sequence().segments = {under, over};
    stage.paint("under", kRed);
    // At position 0 the probe paints red 0, green 0 and blue 1/60 × 60 = 1. Added to the red
    // below, that gives red 1 and blue 1 on the targeted LEDs.
    stage.draw(0);
    ASSERT_EQ(ProbeEffect::calls.size(), 1u);
    EXPECT_EQ(ProbeEffect::calls[0].led_count, 4u);
    EXPECT_EQ(ProbeEffect::calls[0].output_size, 4u);
    for (std::size_t i : {0u, 1u, 4u, 5u}) EXPECT_FLOAT_EQ(stage.state.pixels[i].b, 1.0f) << i;  // probe's b
    for (std::size_t i : {2u, 3u}) EXPECT_EQ(stage.state.pixels[i], kRed) << i;
    // The red from below survives because the blend is additive; an ordinary opaque blend would
    // have replaced it with the probe's 0.
    EXPECT_FLOAT_EQ(stage.state.pixels[0].r, 1.0f);
}

TEST(SequenceFrame, TargetedRangesBeyondTheFrameAreNotWritten) {
    Stage stage(3);
    // The slice covers LEDs 1 to 5 but the frame ends at 2, so just LEDs 1 and 2 may be written
    // and the frame must not grow.
    stage.state.output.artnet_outputs.push_back(output_with("10.0.0.5:6454", 0, slices(rgb_slice("A", 1, 5))));
    auto s = segment("s", 0, 1000);
    s.target_fixture_ids = std::vector<std::string>{"A"};
    stage.sequence().segments = {s};
    stage.draw(0);
    EXPECT_EQ(stage.state.pixels.size(), 3u);
    EXPECT_EQ(stage.state.pixels[0], LinRgba{});
    EXPECT_EQ(stage.state.pixels[2].a, 1.0f);
}

TEST(SequenceFrame, UnknownEffectIsSkippedAndLoggedOnce) {
    lumavant::logging::ScopedCapture capture;
    Stage stage;
    stage.sequence().segments = {segment("bad", 0, 1000, 1, "nope"), segment("good", 0, 1000, 0)};
    stage.draw(100);
    stage.draw(200);
    int lines = 0;
    for (const auto& record : capture.records()) {
        if (record.level == Level::Error &&
            record.message == "Failed to instantiate segment effect: Unbekannter Built-in-Effekt: 'nope'") {
            EXPECT_EQ(record.target, "lumavant_studio_lib::engine::render_loop");
            ++lines;
        }
    }
    EXPECT_EQ(lines, 1);
    // A failure leaves no entry in the effect cache, so a lookup there finds nothing but instances
    // that can draw.
    EXPECT_FALSE(stage.state.segment_effects.contains("bad"));
    EXPECT_EQ(ProbeEffect::made, 1);  // the good one is cached
    // The last draw was at 200 ms, and the probe's red is 0.2 s / 10 = 0.02. The failed segment
    // below does not stop this one.
    EXPECT_FLOAT_EQ(stage.state.pixels[0].r, 0.02f);

    stage.state.effect_registry.reset();  // without a registry nothing new is made
    // Dropping the cached instance makes the good segment depend on the registry again.
    stage.state.segment_effects.clear();
    stage.draw(100);
    EXPECT_EQ(stage.state.pixels[0], LinRgba{});
}

// A script segment that takes long to set up is made beside the frames: the frames keep coming and
// the other segments draw in every one of them; the script draws once it is ready, and one that
// never gets ready is logged as failed once its time limit has passed.
TEST(SequenceFrame, AScriptSlowToSetUpDoesNotHoldTheFrames) {
    using Clock = std::chrono::steady_clock;
    lumavant::logging::ScopedCapture capture;
    Stage stage;
    stage.state.sequencer = &sequencer_stage();
    // Long enough that playback cannot reach the end while the test waits, which may take up to a
    // minute.
    constexpr std::uint64_t kHour = 3'600'000;
    stage.state.sequence = sequence_of(kHour);
    auto script_segment = [&](std::string id, std::uint32_t track, std::string source) {
        model::SequenceSegment s = segment(std::move(id), 0, kHour, track);
        s.effect_definition.computation = model::ComputationModel::lua(std::move(source));
        return s;
    };
    // The probe lies on top at weight 0: it draws in every frame and the frame shows the script.
    model::SequenceSegment probe = segment("probe", 0, kHour, 0);
    probe.opacity = 0.0;
    // "stuck" never finishes loading, while "slow" counts through 20 million empty turns before it
    // defines render. "slow" lies on the lower track number, so its red shows whatever becomes of
    // the other.
    stage.sequence().segments = {
        script_segment("stuck", 2, "while true do end"),
        script_segment("slow", 1, "for i = 1, 2e7 do end\n"
                                  "function render() for i = 0, led_count - 1 do set_led_rgb(i, 1, 0, 0) end end"),
        probe};
    auto stuck_failed = [&] {
        return !capture.find(Level::Error, "Failed to instantiate segment effect: Lua-Kompilierungsfehler: ").empty();
    };

    stage.loop.send(cmd::Play{});
    Clock::duration longest{};
    std::size_t frames = 0;
    bool script_drawn = false;
    // Runs until both outcomes have been seen; the minute is a limit for the failing case, after
    // which the expectations below report what is missing.
    for (const auto give_up = Clock::now() + std::chrono::seconds(60); Clock::now() < give_up;) {
        const auto begun = Clock::now();
        stage.loop.frame();
        // Measures the frame alone, without the pause at the end of the turn.
        longest = std::max(longest, Clock::now() - begun);
        ++frames;
        // Until the script is ready the pixel stays clear, with red 0, and the probe at weight 0
        // adds nothing, so full red can come from the script alone.
        script_drawn = stage.state.pixels[0].r == 1.0f && stage.state.pixels[0].g == 0.0f;
        if (script_drawn && stuck_failed()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(script_drawn);
    EXPECT_TRUE(stuck_failed());
    // One probe call per frame shows that no frame left out the ready segment while the scripts
    // were being set up.
    EXPECT_EQ(ProbeEffect::calls.size(), frames);
    // A set-up on the frame held it for the script's whole time limit of a second.
    EXPECT_LT(longest, std::chrono::milliseconds(300))
        << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
}

// A failed effect is not made again in every frame: only once its definition changes or the playback
// ends, which also tells how many frames went without it.
TEST(SequenceFrame, AnEffectThatCannotBeMadeIsTriedAgainOnlyAfterAChange) {
    lumavant::logging::ScopedCapture capture;
    Stage stage;
    stage.sequence().segments = {segment("bad", 0, 1000, 0, "nope")};
    auto errors = [&] { return capture.find(Level::Error, "Failed to instantiate segment effect: ").size(); };
    auto counts = [&] { return capture.find(Level::Warn, "Segment effect 'bad' could not be made: skipped in ").size(); };
    // The first draw fails and logs the error; the next four pass over the segment without another
    // attempt. All five count as skipped, and the count is held back for now.
    for (std::uint64_t p = 0; p < 5; ++p) stage.draw(p * 100);
    EXPECT_EQ(errors(), 1u);
    EXPECT_EQ(counts(), 0u);

    // The segment keeps its id, so it is the changed definition that allows a new attempt. The
    // next draw reports the 5 frames of the old definition, and the count starts again for the new
    // one.
    stage.sequence().segments[0].effect_definition.computation = model::ComputationModel::built_in("nope either");
    stage.draw(600);
    stage.draw(700);
    EXPECT_EQ(errors(), 2u);
    EXPECT_TRUE(capture.contains(Level::Warn, "Segment effect 'bad' could not be made: skipped in 5 frames"));

    // Stopping reports the 2 frames skipped since the change and forgets the failure, so the draw
    // that follows tries again and logs a third error with the definition unchanged.
    stop(stage.state);
    EXPECT_TRUE(capture.contains(Level::Warn, "Segment effect 'bad' could not be made: skipped in 2 frames"));
    stage.draw(100);
    EXPECT_EQ(errors(), 3u);
}

TEST(SequenceFrame, ZeroWeightRunsTheEffectButLeavesTheFrame) {
    Stage stage;
    auto s = segment("s", 0, 1000);
    // Weight 0 leaves the pixel wholly clear, alpha included, so the recorded call is the one
    // trace that the effect ran.
    s.opacity = 0.0;
    stage.sequence().segments = {s};
    stage.draw(10);
    EXPECT_EQ(ProbeEffect::calls.size(), 1u);
    EXPECT_EQ(stage.state.pixels[0], LinRgba{});
}

TEST(SequenceFrame, FadesWeightTheBlend) {
    Stage stage;
    auto s = segment("s", 0, 1000);
    s.transition.fade_in_ms = 100;
    stage.sequence().segments = {s};
    stage.paint("s", LinRgba::opaque(0.8f, 0, 0));
    // 25 ms into a fade of 100 ms gives weight 0.25: red 0.8 × 0.25 = 0.2, and alpha 0.25 over the
    // clear frame.
    stage.draw(25);
    EXPECT_FLOAT_EQ(stage.state.pixels[0].r, 0.2f);
    EXPECT_FLOAT_EQ(stage.state.pixels[0].a, 0.25f);
}

TEST(SequenceFrame, NothingActiveGivesClearPixels) {
    Stage stage;
    // Filled beforehand so that the test fails if drawing merely leaves the old frame alone
    // instead of clearing it.
    std::fill(stage.state.pixels.begin(), stage.state.pixels.end(), kBlue);
    stage.sequence().segments = {segment("s", 100, 200)};
    stage.draw(50);
    for (const LinRgba& p : stage.state.pixels) EXPECT_EQ(p, LinRgba{});
}

TEST(SequenceFrame, AutomationsAndOverridesReachTheEffect) {
    Stage stage;
    auto s = segment("s", 1000, 3000);
    Keyframe from;
    // Keyframe times count from the segment's start, not the sequence's: position 1250 is 250 ms
    // into the segment, a quarter of the way from 0 to 1, hence 0.25.
    from.time_ms = 0;
    from.value = ParameterValue::floating(0.0);
    Keyframe to = from;
    to.time_ms = 1000;
    to.value = ParameterValue::floating(1.0);
    s.automations.push_back(ParameterAutomation{"level", {from, to}});
    stage.sequence().segments = {s};
    stage.draw(1250);
    EXPECT_FLOAT_EQ(stage.state.pixels[0].g, 0.25f);
    // An override is looked up by segment id and parameter name and wins over the automation at
    // the same position, from the next draw on.
    stage.state.segment_parameter_overrides["s"]["level"] = ParameterValue::floating(0.9);
    stage.draw(1250);
    EXPECT_FLOAT_EQ(stage.state.pixels[0].g, 0.9f);
}

TEST(SequenceFrame, ThrowingSegmentIsSkippedAndLoggedOnce) {
    lumavant::logging::ScopedCapture capture;
    Stage stage;
    // A fault is logged once per segment id for the thread's life: a fresh id per run.
    static int run = 0;
    std::string boom = "boom-" + std::to_string(run++);
    stage.sequence().segments = {segment(boom, 0, 1000, 1), segment("fine", 0, 1000, 0)};
    stage.state.segment_effects[boom] = cached_effect(std::make_unique<ScriptedInstance>(
        [](const auto&, const auto&, auto) { throw std::runtime_error("segment exploded"); }));
    stage.paint("fine", LinRgba{0.5f, 0.5f, 0.5f, 1.0f, 0.0f, 0.5f});
    // Additive keeps what lies beneath, so any pixels left behind by the failing segment would
    // push the red above 0.5.
    stage.state.sequence->segments[1].blend_mode = BlendMode::Additive;
    stage.draw(10);
    // The second draw meets the same exception; the frame is still drawn, but no second line is
    // logged.
    stage.draw(20);
    EXPECT_FLOAT_EQ(stage.state.pixels[0].r, 0.5f);  // over the clear frame, not over boom's pixels
    int lines = 0;
    for (const auto& record : capture.records()) lines += record.message.find("segment exploded") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

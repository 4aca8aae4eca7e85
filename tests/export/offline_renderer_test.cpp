/*
 * Renders short sequences offline and compares the resulting frame bytes, the calls that reached
 * the effect and the log lines with values worked out by hand. The helper render clears the
 * recorded calls before it runs the renderer, so FlatEffect::calls describes the latest render
 * only and has to be read before the next one. Most timings use 10 frames per second, which puts
 * the frames at 0, 100, 200 ms and so on. Colours are opaque, so where segments overlap the pixel
 * shows which one lies on top.
 */
#include "export/offline_renderer.h"

#include <gtest/gtest.h>

#include "engine/fixture_mapper.h"
#include "export/export_test_support.h"
#include "logging/capture.h"

namespace lumavant::exports {
namespace {

using namespace testing;

util::Result<OfflineRender> render(const model::Sequence& sequence, std::vector<ExportFixture> fixtures,
                                   std::uint32_t fps, const std::optional<CanvasLayout>& canvas = std::nullopt) {
    // One registry serves all renders, since it only maps names to functions that make new
    // effects.
    static const effects::EffectRegistry registry = test_registry();
    FlatEffect::reset();
    return render_sequence_offline(sequence, registry, fixtures, fps, canvas);
}

// Lays the triples end to end, which is the byte order of fixtures of type RGB placed one after
// the other.
Frame rgb_leds(std::initializer_list<std::array<std::uint8_t, 3>> leds) {
    Frame out;
    for (const auto& led : leds) out.insert(out.end(), led.begin(), led.end());
    return out;
}

TEST(OfflineRenderer, FramesFollowTheirOwnClock) {
    struct Case {
        std::uint64_t duration_ms;
        std::uint32_t fps;
        std::uint64_t frames;
        std::vector<std::uint64_t> first_times;
    };
    // Frame i lies at i * 1000 / fps, rounded down from the index each time: at 30 fps frame 3 is
    // at 100 ms, where adding steps of 33 would give 99. The number of frames rounds up, so 1001
    // ms at 1 fps gives 2, and 5 ms at 255 fps (1.275) gives 2 with the second at 3 ms.
    const std::vector<Case> cases = {
        {1000, 30, 30, {0, 33, 66, 100, 133, 166}},
        {1000, 24, 24, {0, 41, 83, 125}},
        {1001, 1, 2, {0, 1000}},
        {5, 255, 2, {0, 3}},
    };
    for (const Case& c : cases) {
        auto result = render(sequence_of(c.duration_ms, {flat_segment("s", 0, c.duration_ms, 0, 1, 0, 0)}),
                             {fixture("a", 2)}, c.fps);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->frame_count, c.frames) << c.fps;
        EXPECT_EQ(result->frames.size(), c.frames);
        EXPECT_EQ(result->duration_ms, c.duration_ms);
        EXPECT_EQ(result->bytes_per_frame, 6u);
        // Asserted because the loop below indexes the calls.
        ASSERT_EQ(FlatEffect::calls.size(), c.frames);
        for (std::size_t i = 0; i < c.first_times.size(); ++i) {
            EXPECT_DOUBLE_EQ(FlatEffect::calls[i].time, static_cast<double>(c.first_times[i]) / 1000.0) << c.fps << " " << i;
            EXPECT_EQ(FlatEffect::calls[i].frame, i);
            // The delta is the nominal frame length, not the gap between the rounded times: 1/30
            // s, although the first gap is 33 ms.
            EXPECT_DOUBLE_EQ(FlatEffect::calls[i].delta, 1.0 / c.fps);
        }
    }
}

TEST(OfflineRenderer, RefusesWhatGivesNoFrame) {
    auto empty = render(sequence_of(1000, {}), {}, 30);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "No LEDs configured");
    // Fixtures without LEDs count as no fixtures at all, and get the same message as an empty
    // list.
    auto dark = render(sequence_of(1000, {}), {fixture("a", 0), fixture("b", 0)}, 30);
    ASSERT_FALSE(dark);
    EXPECT_EQ(dark.error(), "No LEDs configured");
    auto zero = render(sequence_of(0, {}), {fixture("a", 1)}, 30);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(), "Sequence has duration of 0");
    model::Sequence all_crossfade = sequence_of(500, {});
    all_crossfade.loop_active = true;
    all_crossfade.loop_crossfade_ms = 500;  // not below the duration: no crossfade, 500 ms
    auto whole = render(all_crossfade, {fixture("a", 1)}, 10);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->frame_count, 5u);
    EXPECT_EQ(whole->duration_ms, 500u);
}

TEST(OfflineRenderer, LoopCrossfadeMixesTheTailIntoTheStart) {
    // The crossfade shortens the loop to 4000 - 500 = 3500 ms, which at 25 fps is 87.5 and rounds
    // up to 88 frames, 40 ms apart. The tail is not exported at the end; it appears only mixed
    // into the first 500 ms.
    model::Sequence sequence = sequence_of(4000, {flat_segment("head", 0, 3500, 0, 1, 0, 0),
                                                  flat_segment("tail", 3500, 4000, 0, 0, 0, 1)});
    sequence.loop_active = true;
    sequence.loop_crossfade_ms = 500;
    auto result = render(sequence, {fixture("a", 1)}, 25);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->frame_count, 88u);
    EXPECT_EQ(result->duration_ms, 3500u);
    // Frame 0 is the frame at 3500 ms; from 40 to 480 ms the head weighs t / 500.
    EXPECT_EQ(result->frames[0], rgb_leds({{0, 0, 255}}));
    // Frame 1 at 40 ms has q = 0.08, so the head gives 8 percent and the tail 92. The mix is made
    // on linear values and gamma is applied afterwards; mixing the finished bytes would give other
    // numbers.
    for (std::size_t i = 1; i < 13; ++i) {
        const float q = static_cast<float>(i * 40) / 500.0f;
        Frame expected = rgb_leds({{engine::gamma_byte(q), 0, engine::gamma_byte(1.0f - q)}});
        EXPECT_EQ(result->frames[i], expected) << i;
    }
    EXPECT_EQ(result->frames[13], rgb_leds({{255, 0, 0}}));  // 520 ms: the plain frame
    EXPECT_EQ(result->frames[87], rgb_leds({{255, 0, 0}}));  // 3480 ms
}

TEST(OfflineRenderer, LowerTracksEndUpOnTopAndLaterSegmentsOfATrackToo) {
    // The smaller track number wins although its segment comes first in the list, so the order of
    // the list does not decide between tracks.
    auto tracks = render(sequence_of(100, {flat_segment("low", 0, 100, 0, 1, 0, 0),
                                           flat_segment("high", 0, 100, 2, 0, 1, 0)}),
                         {fixture("a", 1)}, 10);
    ASSERT_TRUE(tracks);
    EXPECT_EQ(tracks->frames[0], rgb_leds({{255, 0, 0}}));
    // On the same track the list order does decide: the later segment is drawn over the earlier
    // one.
    auto same = render(sequence_of(100, {flat_segment("first", 0, 100, 1, 1, 0, 0),
                                         flat_segment("second", 0, 100, 1, 0, 1, 0)}),
                       {fixture("a", 1)}, 10);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->frames[0], rgb_leds({{0, 255, 0}}));
}

TEST(OfflineRenderer, MuteAndSoloDoNotThinTheExportedShow) {
    // Obeying either the mute of the top track or the solo of the low one would leave green; red
    // shows that the export ignores both.
    model::Sequence show = sequence_of(100, {flat_segment("low", 0, 100, 1, 0, 1, 0),
                                             flat_segment("top", 0, 100, 0, 1, 0, 0)});
    model::Track top, low;
    top.index = 0;
    top.mute = true;
    low.index = 1;
    low.solo = true;
    show.tracks = {top, low};
    auto result = render(show, {fixture("a", 1)}, 10);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->frames[0], rgb_leds({{255, 0, 0}}));  // the muted top track still lies on top
}

TEST(OfflineRenderer, NoActiveSegmentMapsTheClearPixel) {
    // The only segment starts at 100 ms, so frame 0 has nothing to draw. The fixtures take 3 + 5 +
    // 2 = 10 bytes, and the last byte is the colour temperature of the CCT fixture.
    auto result = render(sequence_of(200, {flat_segment("late", 100, 200, 0, 1, 1, 1)}),
                         {fixture("a", 1), fixture("w", 1, 1, model::LedType::RGBCCT), fixture("c", 1, 2, model::LedType::CCT)},
                         10);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->bytes_per_frame, 10u);
    // The clear pixel has no alpha; CCT takes its temperature from ct 0.5 unscaled.
    EXPECT_EQ(result->frames[0], (Frame{0, 0, 0, 0, 0, 0, 0, 0, 0, 128}));
}

// A segment's own list comes first, then the track its id names, then the track with its number;
// if none of these gives targets, it draws on all fixtures. An empty own list or an unknown track
// id falls through to the next step.
TEST(OfflineRenderer, TargetsComeFromTheSegmentTheTrackIdOrTheTrackNumber) {
    const std::vector<ExportFixture> fixtures = {fixture("A", 1, 0), fixture("B", 1, 1)};
    // The segment is taken by value, so the cases can all start from the same red one.
    auto lit = [](model::SequenceSegment s, std::optional<std::vector<std::string>> targets,
                  std::optional<std::string> track_id = std::nullopt) {
        s.target_fixture_ids = std::move(targets);
        s.track_id = std::move(track_id);
        return s;
    };
    model::Track by_id;
    by_id.id = "t-b";
    // No segment here uses track number 5, so this track can only be found through its id.
    by_id.index = 5;
    by_id.target_fixture_ids = {"B"};
    model::Track by_index;
    by_index.id = "t-a";
    by_index.index = 1;
    by_index.target_fixture_ids = {"A"};
    struct Case {
        const char* name;
        model::SequenceSegment segment;
        Frame expected;
        std::size_t renders;
    };
    const model::SequenceSegment red = flat_segment("s", 0, 100, 1, 1, 0, 0);
    // In the case of target Z the list is not empty, so there is no fallback to the track: nothing
    // matches, the LEDs stay dark and the effect is not called.
    const std::vector<Case> cases = {
        {"own targets", lit(red, std::vector<std::string>{"B"}), rgb_leds({{0, 0, 0}, {255, 0, 0}}), 1},
        {"empty own list: the track number", lit(red, std::vector<std::string>{}), rgb_leds({{255, 0, 0}, {0, 0, 0}}), 1},
        {"track id", lit(red, std::nullopt, "t-b"), rgb_leds({{0, 0, 0}, {255, 0, 0}}), 1},
        {"unknown track id: the track number", lit(red, std::nullopt, "nope"), rgb_leds({{255, 0, 0}, {0, 0, 0}}), 1},
        {"no fixture of the device", lit(red, std::vector<std::string>{"Z"}), rgb_leds({{0, 0, 0}, {0, 0, 0}}), 0},
        {"untargeted", lit(flat_segment("s", 0, 100, 3, 1, 0, 0), std::nullopt), rgb_leds({{255, 0, 0}, {255, 0, 0}}), 1},
    };
    for (const Case& c : cases) {
        model::Sequence sequence = sequence_of(100, {c.segment});
        sequence.tracks = {by_id, by_index};
        auto result = render(sequence, fixtures, 10);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->frames[0], c.expected) << c.name;
        EXPECT_EQ(FlatEffect::calls.size(), c.renders) << c.name;
    }
}

TEST(OfflineRenderer, AFixtureOfALaterDeviceDrawsItsOwnLeds) {
    // The offset of 300 places the fixture in the show but not in the output: the frame holds just
    // its two LEDs, and the effect is told 2 LEDs, not 302.
    auto result = render(sequence_of(100, {flat_segment("s", 0, 100, 0, 0, 1, 0)}), {fixture("late", 2, 300)}, 10);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->frames[0], rgb_leds({{0, 255, 0}, {0, 255, 0}}));
    ASSERT_FALSE(FlatEffect::calls.empty());
    EXPECT_EQ(FlatEffect::calls[0].led_count, 2u);
    // The expected size counts the 300 + 2 pixels up to the fixture's end and two more for its own
    // LEDs, so a high offset costs memory even though the output stays small.
    EXPECT_EQ(offline_buffer_bytes(std::vector<ExportFixture>{fixture("late", 2, 300)}, false),
              (302u + 2u) * sizeof(model::LinRgba));
}

TEST(OfflineRenderer, AReversedFixtureSendsItsLastPixelFirst) {
    model::SequenceSegment ramp = flat_segment("ramp", 0, 100, 0, 0, 0, 0);
    // Swaps the flat colour for the ramp, since a single colour looks the same in both directions.
    ramp.effect_definition.computation = model::ComputationModel::built_in("index");
    ExportFixture reversed = fixture("r", 3);
    reversed.reverse = true;
    auto forward = render(sequence_of(100, {ramp}), {fixture("f", 3)}, 10);
    auto backward = render(sequence_of(100, {ramp}), {reversed}, 10);
    ASSERT_TRUE(forward && backward);
    // Taken from the mapper's own gamma function, so the test checks the order of the pixels and
    // does not fix the curve.
    const std::uint8_t half = engine::gamma_byte(0.5f);
    EXPECT_EQ(forward->frames[0], rgb_leds({{0, 0, 0}, {half, 0, 0}, {255, 0, 0}}));
    EXPECT_EQ(backward->frames[0], rgb_leds({{255, 0, 0}, {half, 0, 0}, {0, 0, 0}}));
}

TEST(OfflineRenderer, ALoopingSegmentRestartsItsLocalTime) {
    model::SequenceSegment looped = flat_segment("loop", 100, 1000, 0, 1, 0, 0);
    // Local time is the time since the segment's start modulo 300: the frame at 400 ms is back at
    // 0. The frame at 0 ms lies before the segment, so ten frames give nine calls.
    looped.loop_dauer_ms = 300;
    auto result = render(sequence_of(1000, {looped}), {fixture("a", 1)}, 10);
    ASSERT_TRUE(result);
    std::vector<double> times;
    for (const FlatEffect::Call& call : FlatEffect::calls) times.push_back(call.time);
    EXPECT_EQ(times, (std::vector<double>{0.0, 0.1, 0.2, 0.0, 0.1, 0.2, 0.0, 0.1, 0.2}));
}

TEST(OfflineRenderer, MatricesAndTheCanvasShapeTheContext) {
    ExportFixture matrix = fixture("m", 8);
    matrix.matrix_breite = 4;
    auto plain = render(sequence_of(100, {flat_segment("s", 0, 100, 0, 1, 0, 0)}), {matrix}, 10);
    ASSERT_TRUE(plain);
    EXPECT_EQ(FlatEffect::calls.at(0).matrix_breite, 4u);

    CanvasLayout canvas;
    canvas.width = 10;
    canvas.height = 6;
    canvas.placements.push_back(FixturePlacement{0, 4, 2, 8, 1, 1, 0, model::MatrixStart::ObenLinks, true, false});
    // With a placement on the canvas the effect draws on the whole plane and sees its width of 10
    // instead of the fixture's 4.
    auto placed = render(sequence_of(100, {flat_segment("s", 0, 100, 0, 1, 0, 0)}), {matrix}, 10, canvas);
    ASSERT_TRUE(placed);
    EXPECT_EQ(FlatEffect::calls.at(0).matrix_breite, 10u);  // the canvas plane

    // A placement belongs to the fixture with the same pixel offset; 50 matches none, as the
    // fixture starts at 0.
    canvas.placements[0].pixel_offset = 50;  // no placement for the fixture: the matrix again
    auto unplaced = render(sequence_of(100, {flat_segment("s", 0, 100, 0, 1, 0, 0)}), {matrix}, 10, canvas);
    ASSERT_TRUE(unplaced);
    EXPECT_EQ(FlatEffect::calls.at(0).matrix_breite, 4u);
}

TEST(OfflineRenderer, AnEffectThatCannotBeMadeIsLoggedOnceAndSkipped) {
    // The capture has to exist before the render, or the log lines it looks for would be missed.
    logging::ScopedCapture capture(logging::LevelFilter::Info);
    model::SequenceSegment broken = flat_segment("broken", 0, 300, 1, 0, 0, 0);
    broken.label = "Kaputt";
    broken.effect_definition.computation = model::ComputationModel::built_in("no_such_effect");
    auto result = render(sequence_of(500, {broken, flat_segment("ok", 0, 500, 0, 0, 0, 1)}), {fixture("a", 1)}, 10);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->frames[0], rgb_leds({{0, 0, 255}}));
    auto lines = capture.find(logging::Level::Error, "Offline renderer: Effect instantiation for 'Kaputt' failed: ");
    // The segment is due in three frames but the error appears once, so the failure is remembered
    // for the whole render; the skipped frames are summed up in one warning.
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(capture.find(logging::Level::Warn, "Offline renderer: 'Kaputt' could not be made: skipped in 3 frames").size(),
              1u);  // 0, 100 and 200 ms
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].target, kOfflineRendererTarget);
    // Only the working segment reaches the effect, once in each of the five frames, so a failed
    // neighbour costs it nothing.
    EXPECT_EQ(FlatEffect::calls.size(), 5u);
}

TEST(OfflineRenderer, AScriptThatDoesNotLoadIsSkippedToo) {
    logging::ScopedCapture capture(logging::LevelFilter::Info);
    model::SequenceSegment script = flat_segment("script", 0, 200, 1, 0, 0, 0);
    script.label = "Skript";
    // A text that is not Lua takes the same path as an unknown effect name: one error with the
    // label, and the other segment is still drawn.
    script.effect_definition.computation = model::ComputationModel::lua("this is not lua");
    auto result = render(sequence_of(300, {script, flat_segment("ok", 0, 300, 0, 1, 0, 0)}), {fixture("a", 1)}, 10);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->frames[2], rgb_leds({{255, 0, 0}}));
    EXPECT_EQ(capture.find(logging::Level::Error, "Offline renderer: Effect instantiation for 'Skript' failed: ").size(), 1u);
}

// A script stuck in its set-up costs its time limit once per render, not once per frame.
TEST(OfflineRenderer, AStuckScriptIsTriedOncePerRender) {
    logging::ScopedCapture capture(logging::LevelFilter::Info);
    model::SequenceSegment script = flat_segment("stuck", 0, 500, 1, 0, 0, 0);
    script.label = "Haengt";
    // This loop never returns by itself, so the render can finish only because the set-up is cut
    // off.
    script.effect_definition.computation = model::ComputationModel::lua("while true do end");
    auto result = render(sequence_of(500, {script, flat_segment("ok", 0, 500, 0, 1, 0, 0)}), {fixture("a", 1)}, 10);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->frame_count, 5u);
    EXPECT_EQ(result->frames[4], rgb_leds({{255, 0, 0}}));
    EXPECT_EQ(capture.find(logging::Level::Error, "Offline renderer: Effect instantiation for 'Haengt' failed: ").size(), 1u);
    // The script is tried once, yet the warning counts all five frames (0 to 400 ms) in which it
    // was due.
    EXPECT_TRUE(capture.contains(logging::Level::Warn, "Offline renderer: 'Haengt' could not be made: skipped in 5 frames"));
}

}  // namespace
}  // namespace lumavant::exports

// Rendering frames of script effects: globals, parameters, slicing, parallel pieces and errors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "logging/capture.h"
#include "lua_test_support.h"

namespace lumavant::effects::lua {
namespace {

using namespace testing;
using logging::Level;

// Errors a script raises do not come back from here: a test has to ask the effect's take_error
// afterwards. The buffer holds exactly led_count pixels and starts out as fill, so a pixel the
// script does not write is returned with that value, and a caller can pick a fill that tells
// untouched pixels from written ones.
std::vector<LinRgba> render_frame(LuaEffect& effect, const RenderContext& context, const ParameterMap& parameters = {},
                                  LinRgba fill = LinRgba{}) {
    std::vector<LinRgba> output(context.led_count, fill);
    effect.render(context, parameters, output);
    return output;
}

// The checks run inside the script because only Lua can tell its integer and float subtypes apart.
// A failed assert raises an error that take_error returns, with the quoted word naming the global.
// The write to LED 0 is the last statement, so its value in the output shows that the script got
// past every assert.
TEST(LuaFrame, FrameGlobalsHaveTheirTypesAndValues) {
    auto effect = make_effect(R"(
        function render()
          assert(math.type(time) == "float" and time == 1.5, "time")
          assert(math.type(delta) == "float" and delta == 0.25, "delta")
          assert(math.type(frame) == "integer" and frame == 7, "frame")
          assert(math.type(led_count) == "integer" and led_count == 20, "led_count")
          assert(matrix_breite == 4 and matrix_hoehe == 5 and math.type(matrix_hoehe) == "integer", "matrix")
          assert(led_start == 0 and led_end == 20 and math.type(led_end) == "integer", "slice")
          assert(math.type(audio_bass) == "float" and audio_bass == 0.0, "bass")
          assert(audio_mids == 0.0 and audio_highs == 0.0 and audio_volume == 0.0, "levels")
          assert(audio_beat == false, "beat")
          set_led_rgb(0, 1, 1, 1)
        end)");
    ASSERT_TRUE(effect);
    RenderContext context = strip_context(20);
    context.time = 1.5;
    context.delta = 0.25;
    context.frame = 7;
    // 4 by 5 matches the 20 LEDs of the strip; the script checks both sides as well as led_count.
    context.matrix_breite = 4;
    context.matrix_hoehe = 5;
    const auto output = render_frame(*effect, context);
    EXPECT_EQ(effect->take_error(), std::nullopt);
    // set_led_rgb takes three channels; the expected pixel shows what the other fields become: 1
    // for the fourth, 0 and 0.5 for the last two.
    EXPECT_EQ(output[0], (LinRgba{1, 1, 1, 1, 0, 0.5f}));
}

TEST(LuaFrame, AudioLevelsAreWidenedFloats) {
    auto effect = make_effect(R"(
        function render()
          set_led_rgba(0, audio_bass, audio_mids, audio_highs, audio_volume)
          assert(math.type(audio_bass) == "float")
          assert(audio_beat == true)
        end)");
    ASSERT_TRUE(effect);
    RenderContext context = strip_context(1);
    // All four levels are different, so swapped channels would show, and all are sums of powers of
    // two, so going from float to Lua's double and back is exact and equality can be tested.
    context.audio = AudioLevels{0.5f, 0.25f, 0.125f, 0.75f, {}, true};
    const auto output = render_frame(*effect, context);
    EXPECT_EQ(effect->take_error(), std::nullopt);
    EXPECT_EQ(output[0], (LinRgba{0.5f, 0.25f, 0.125f, 0.75f, 0, 0.5f}));
}

// An id listed in the definition reaches the script as param_ plus the id, while an id outside it
// is set under its bare name. Floats, integers and booleans become globals; colour, point and
// enumeration values leave theirs nil. The script turns each finding into a 1 or 0 channel, and
// "or -1" makes a missing number visible instead of raising an error.
TEST(LuaFrame, ParameterGlobalsByKind) {
    auto effect = make_effect(R"(
        function render()
          set_led_rgb(0, math.type(param_speed) == "float" and 1 or 0, param_speed or -1, 0)
          set_led_rgb(1, math.type(param_count) == "integer" and 1 or 0, param_count or -1, 0)
          set_led_rgb(2, param_flag == true and 1 or 0, 0, 0)
          set_led_rgb(3, param_color == nil and 1 or 0, param_where == nil and 1 or 0, param_choice == nil and 1 or 0)
          set_led_rgb(4, extra or -1, param_extra == nil and 1 or 0, 0)
        end)",
                              {}, {"speed", "count", "flag", "color", "where", "choice"});
    ASSERT_TRUE(effect);
    // Speed and count both carry 2, so only math.type can tell the float from the integer.
    const ParameterMap parameters = {
        {"speed", ParameterValue::floating(2.0)},
        {"count", ParameterValue::integer(2)},
        {"flag", ParameterValue::boolean(true)},
        {"color", ParameterValue::color(LinRgba{1, 0, 0, 1, 0, 0.5f})},
        {"where", ParameterValue::point2d({0.5, 0.5})},
        {"choice", ParameterValue::enumeration("fast")},
        {"extra", ParameterValue::floating(3.0)},  // not in the definition: its bare id
    };
    const auto output = render_frame(*effect, strip_context(5), parameters);
    EXPECT_EQ(effect->take_error(), std::nullopt);
    EXPECT_EQ(output[0].r, 1.0f);
    EXPECT_EQ(output[0].g, 2.0f);
    EXPECT_EQ(output[1].r, 1.0f);
    EXPECT_EQ(output[1].g, 2.0f);
    EXPECT_EQ(output[2].r, 1.0f);
    // One channel each for color, where and choice: a 1 means that global was nil.
    EXPECT_EQ(output[3], (LinRgba{1, 1, 1, 1, 0, 0.5f}));
    EXPECT_EQ(output[4].r, 3.0f);
    EXPECT_EQ(output[4].g, 1.0f);
}

// The three frames share one effect and depend on their order. The first sets 4, the second passes
// no parameters and still reads 4 from the global left behind, and the third replaces it with 6,
// this time an integer.
TEST(LuaFrame, ParameterGlobalsAreOverwrittenNeverCleared) {
    auto effect = make_effect("function render() set_led_rgb(0, param_speed or -1, 0, 0) end", {}, {"speed"});
    ASSERT_TRUE(effect);
    EXPECT_EQ(render_frame(*effect, strip_context(1), {{"speed", ParameterValue::floating(4.0)}})[0].r, 4.0f);
    EXPECT_EQ(render_frame(*effect, strip_context(1), {})[0].r, 4.0f);
    EXPECT_EQ(render_frame(*effect, strip_context(1), {{"speed", ParameterValue::integer(6)}})[0].r, 6.0f);
}

// No ids are given to make_effect, so every parameter aims at its bare name. Six of the seven
// collide with reserved names and must leave the host's values standing: led_end stays 2 rather
// than 99, and parallel stays nil although the script does not define it. Only speed gets through.
TEST(LuaFrame, ParametersNeverReplaceHostGlobals) {
    logging::ScopedCapture capture;
    auto effect = make_effect(R"(
        function render()
          assert(type(set_led_rgb) == "function" and type(pos_x) == "function")
          assert(parallel == nil and time == 0.0 and led_end == 2)
          set_led_rgb(0, 1, 0, 0)
          set_led_rgb(1, speed, 0, 0)
        end)");
    ASSERT_TRUE(effect);
    const ParameterMap parameters = {
        {"set_led_rgb", ParameterValue::integer(1)}, {"pos_x", ParameterValue::floating(1.0)},
        {"render", ParameterValue::boolean(false)},  {"parallel", ParameterValue::boolean(true)},
        {"time", ParameterValue::floating(9.0)},     {"led_end", ParameterValue::integer(99)},
        {"speed", ParameterValue::floating(0.5)},
    };
    // Several frames are needed to tell one warning per id from one per frame, which would give 18
    // instead of 6.
    for (int frame = 0; frame < 3; ++frame) {
        const auto output = render_frame(*effect, strip_context(2), parameters);
        EXPECT_EQ(effect->take_error(), std::nullopt);
        EXPECT_EQ(output[0].r, 1.0f);
        EXPECT_EQ(output[1].r, 0.5f);
    }
    const auto warnings = capture.find(Level::Warn, "is not set: the script global");
    EXPECT_EQ(warnings.size(), 6u);  // once per id, not per frame
    EXPECT_TRUE(capture.contains(Level::Warn, "Parameter 'render' is not set: the script global 'render' belongs to the host"));
}

TEST(LuaFrame, ReservedNames) {
    for (const char* name : {"set_led_hsv", "set_led_rgb", "set_led_rgba", "set_led_cct", "pos_x", "pos_y", "render",
                             "parallel", "time", "delta", "frame", "led_count", "matrix_breite", "matrix_hoehe",
                             "led_start", "led_end", "audio_bass", "audio_mids", "audio_highs", "audio_volume",
                             "audio_beat"})
        EXPECT_TRUE(is_reserved_global(name)) << name;
    // Near misses stay available to scripts: the match is on the whole name and is case sensitive,
    // so neither "Time" nor "renderer" is reserved, nor is a reserved name behind the param_
    // prefix.
    for (const char* name : {"param_render", "speed", "Time", "renderer", ""}) EXPECT_FALSE(is_reserved_global(name)) << name;
}

// Lua calls __newindex only for keys the table does not hold yet, so this has to be the effect's
// first frame; later the stored globals would be assigned directly. The metatable is installed
// after render is defined, which keeps render out of the count. The handler needs rawset, since a
// plain assignment to t would call it again.
TEST(LuaFrame, GlobalsGoThroughTheGlobalsMetatable) {
    // A __newindex that records (and one that raises for one name) sees every per-frame global.
    auto effect = make_effect(R"(
        local seen = {}
        function render()
          local n = 0
          for _ in pairs(seen) do n = n + 1 end
          set_led_rgb(0, n, delta == nil and 1 or 0, 0)
        end
        setmetatable(_G, {__newindex = function(t, k, v)
          if k == "delta" then error("refused") end
          seen[k] = true
          rawset(t, k, v)
        end}))");
    ASSERT_TRUE(effect);
    const auto output = render_frame(*effect, strip_context(1), {{"extra", ParameterValue::floating(1.0)}});
    EXPECT_EQ(effect->take_error(), std::nullopt);
    // Thirteen frame globals are offered (time, delta, frame, led_count, two matrix sizes, two
    // slice bounds, five audio values). The handler refuses delta, leaving 12, and extra brings
    // the count back to 13.
    EXPECT_EQ(output[0].r, 13.0f);  // 12 frame globals and the parameter: a failed set is skipped
    EXPECT_EQ(output[0].g, 1.0f);
}

TEST(LuaFrame, UnwrittenPixelsKeepTheirValues) {
    auto effect = make_effect("function render() set_led_rgb(1, 1, 0, 0) if frame == 1 then error('late') end "
                              "set_led_rgb(2, 0, 1, 0) end");
    ASSERT_TRUE(effect);
    // Differs from both a default pixel and anything the script writes, so a cleared buffer could
    // not pass for an untouched one.
    const LinRgba fill{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    RenderContext context = strip_context(4);
    // Frame 1 triggers the error between the writes to LED 1 and LED 2; the first write stays in
    // the output and the second does not happen.
    context.frame = 1;
    const auto output = render_frame(*effect, context, {}, fill);
    EXPECT_EQ(output[0], fill);
    EXPECT_EQ(output[1], (LinRgba{1, 0, 0, 1, 0, 0.5f}));  // written before the error
    EXPECT_EQ(output[2], fill);
    EXPECT_TRUE(effect->take_error());
}

TEST(LuaFrame, ErrorsAreLoggedAndStoredEachFrame) {
    logging::ScopedCapture capture;
    // Level 0 stops Lua's error from putting the script position in front of the message, so the
    // text can be matched from its start.
    auto effect = make_effect("function render() error('frame ' .. frame, 0) end");
    ASSERT_TRUE(effect);
    RenderContext context = strip_context(1);
    context.frame = 1;
    render_frame(*effect, context);
    context.frame = 2;
    render_frame(*effect, context);
    // Nothing was taken after frame 1, so this shows that a later error replaces the stored one.
    // Taking it also empties the slot, which the second call below relies on. The log, in
    // contrast, keeps both frames.
    const std::optional<std::string> error = effect->take_error();
    ASSERT_TRUE(error);
    EXPECT_TRUE(starts_with(*error, "runtime error: frame 2")) << *error;
    EXPECT_EQ(effect->take_error(), std::nullopt);
    const auto logged = capture.find(Level::Error, "Lua effect runtime error: runtime error: frame ");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].target, "lumavant_studio_lib::effects::lua");
}

// A frame that fails every frame with the same text logs it once, then at most a count every few
// seconds; a text the script makes huge is cut for the log and the event alike.
TEST(LuaFrame, RepeatedAndHugeErrorsStaySmallInTheLog) {
    logging::ScopedCapture capture;
    auto effect = make_effect("function render() error(string.rep('E', 1e5), 0) end");
    ASSERT_TRUE(effect);
    RenderContext context = strip_context(1);
    for (int frame = 0; frame < 60; ++frame) {
        context.frame = static_cast<std::uint64_t>(frame);
        render_frame(*effect, context);
        const std::optional<std::string> error = effect->take_error();
        ASSERT_TRUE(error);
        // The 64 bytes leave room for what is added around the cut text, such as the closing note
        // with the full size.
        ASSERT_LE(error->size(), kMaxScriptErrorBytes + 64);
        EXPECT_TRUE(error->ends_with(" bytes in all]")) << error->substr(error->size() - 40);
    }
    const auto logged = capture.find(Level::Error, "Lua effect runtime error: runtime error: EEEE");
    EXPECT_GE(logged.size(), 1u);
    EXPECT_LE(logged.size(), 2u);  // once, and a count when the frames took longer than five seconds
}

// An error whose text changes every frame is folded by the instance (the slot), not by its text:
// 20,000 frames leave at most two lines per 5 s, each frame's text still reaches take_error.
TEST(LuaFrame, AnErrorThatChangesEveryFrameIsBoundedPerSlot) {
    logging::ScopedCapture capture;
    auto effect = make_effect("function render() error('frame ' .. frame, 0) end");
    ASSERT_TRUE(effect);
    RenderContext context = strip_context(1);
    const auto began = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 20000; ++frame) {
        context.frame = static_cast<std::uint64_t>(frame);
        render_frame(*effect, context);
        const std::optional<std::string> error = effect->take_error();
        // The newline ends the number, so the text of frame 10 cannot pass for that of frame 1.
        ASSERT_TRUE(error && starts_with(*error, "runtime error: frame " + std::to_string(frame) + "\n")) << frame;
    }
    // Dividing two durations gives a whole number, rounded down, so the started interval is added.
    // A run of 12 seconds counts as 1 + 2 = 3 intervals and may leave at most 6 lines.
    const auto intervals = 1 + (std::chrono::steady_clock::now() - began) / std::chrono::seconds(5);
    const auto lines = capture.find(Level::Error, "Lua effect runtime error: ");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_LE(static_cast<long>(lines.size()), 2 * intervals);
    EXPECT_TRUE(starts_with(lines[0].message, "Lua effect runtime error: runtime error: frame 0\n")) << lines[0].message;

    // Another slot has its own bound.
    auto other = make_effect("function render() error('other ' .. frame, 0) end");
    ASSERT_TRUE(other);
    // The context still holds the last frame number, which does not matter: a new instance gets
    // its first error logged at once, even while the first one's errors are being folded.
    render_frame(*other, context);
    EXPECT_EQ(capture.find(Level::Error, "Lua effect runtime error: runtime error: other ").size(), 1u);
}

// Loading succeeds for both scripts; the absence of a callable render shows only when a frame is
// rendered, and again on each further frame, because taking the error does not settle the matter.
TEST(LuaFrame, AScriptWithoutRenderFailsEveryFrame) {
    for (const char* script : {"", "render = 5"}) {
        auto effect = make_effect(script);
        ASSERT_TRUE(effect);
        for (int frame = 0; frame < 2; ++frame) {
            render_frame(*effect, strip_context(1));
            const std::optional<std::string> error = effect->take_error();
            ASSERT_TRUE(error) << script;
            EXPECT_TRUE(starts_with(*error, "runtime error: global 'render' is not a function")) << *error;
        }
    }
}

// A frame is split only if the script asks for it, there is more than one state and it has at
// least 1024 LEDs; otherwise chunk and pieces are both 0. The chunk is the LED count divided by
// the states, rounded up: 1030 over 8 gives 129, so seven pieces cover 903 LEDs and the last one
// takes the remaining 127.
TEST(LuaSlicing, PiecesOfAParallelFrame) {
    struct Case {
        std::size_t leds, states;
        bool parallel;
        std::size_t chunk, pieces;
    };
    const Case cases[] = {
        {1023, 8, true, 0, 0},   {1024, 8, true, 128, 8}, {1030, 8, true, 129, 8}, {1025, 3, true, 342, 3},
        {1024, 1, true, 0, 0},   {4096, 8, false, 0, 0},  {65536, 8, true, 8192, 8}, {1024, 2, true, 512, 2},
        {1031, 7, true, 148, 7},
    };
    for (const Case& c : cases) {
        const FrameSlicing slicing = slice_frame(c.leds, c.states, c.parallel);
        EXPECT_EQ(slicing.chunk, c.chunk) << c.leds << "/" << c.states;
        EXPECT_EQ(slicing.pieces, c.pieces) << c.leds << "/" << c.states;
    }
}

// Each LED gets (led_start, led_end, led_count) of the piece that rendered it.
const char* kSliceReporter = R"(
    parallel = true
    function render()
      for i = 0, led_count - 1 do set_led_rgb(i, led_start, led_end, led_count) end
    end)";

// The script loops over the whole strip in each piece, yet a pixel must carry the bounds of the
// piece that owns it. This therefore also checks that writes outside a piece's own slice have no
// effect; otherwise the pieces would overwrite each other. Note that led_count stays the full
// strip, not the slice length.
TEST(LuaParallel, EachPieceSeesItsSlice) {
    struct Case {
        std::size_t leds;
        unsigned processors;
        // Only the starts are listed; a piece ends where the next begins, and the last ends at the
        // LED count.
        std::vector<std::size_t> piece_starts;
    };
    const Case cases[] = {
        {1023, 8, {0}},
        {1024, 8, {0, 128, 256, 384, 512, 640, 768, 896}},
        {1030, 8, {0, 129, 258, 387, 516, 645, 774, 903}},
        {1025, 3, {0, 342, 684}},
        {2048, 1, {0}},
    };
    for (const Case& c : cases) {
        auto effect = make_effect(kSliceReporter, options_with_processors(c.processors));
        ASSERT_TRUE(effect);
        const auto output = render_frame(*effect, strip_context(c.leds));
        EXPECT_EQ(effect->take_error(), std::nullopt);
        for (std::size_t j = 0; j < c.piece_starts.size(); ++j) {
            const std::size_t begin = c.piece_starts[j];
            const std::size_t end = j + 1 < c.piece_starts.size() ? c.piece_starts[j + 1] : c.leds;
            for (std::size_t i = begin; i < end; ++i) {
                ASSERT_EQ(output[i], (LinRgba{static_cast<float>(begin), static_cast<float>(end),
                                              static_cast<float>(c.leds), 1, 0, 0.5f}))
                    << c.leds << " LEDs, pixel " << i;
            }
        }
    }
}

// The top-level code runs once in each state, so started is 1 everywhere instead of counting up to
// 4. After two split frames each state has counted two frames of its own, which is why the whole
// strip reads the same.
TEST(LuaParallel, EveryStateKeepsItsOwnGlobals) {
    auto effect = make_effect(R"(
        parallel = true
        started = (started or 0) + 1
        function render()
          frames = (frames or 0) + 1
          for_each_led(function(i) set_led_rgb(i, started, frames, 0) end)
        end)",
                              options_with_processors(4));
    ASSERT_TRUE(effect);
    ASSERT_EQ(effect->state_count(), 4u);
    render_frame(*effect, strip_context(2000));
    const auto output = render_frame(*effect, strip_context(2000));
    for (const LinRgba& pixel : output) ASSERT_EQ(pixel, (LinRgba{1, 2, 0, 1, 0, 0.5f}));
    // A small frame renders on state 0 alone.
    const auto small = render_frame(*effect, strip_context(10));
    EXPECT_EQ(small[0].g, 3.0f);
    // Pixel 1023 belongs to the last of four pieces (768 to 1024). Its state sat out the small
    // frame, so this is its third frame; had the small frame run on all states, it would read 4.
    EXPECT_EQ(render_frame(*effect, strip_context(1024))[1023].g, 3.0f);
}

// With 1024 LEDs on 8 states, pieces are 128 long, so the failing ones start at 384 and 640.
// Threads may finish in any order, and the frame is repeated to give the later piece chances to
// fail first; piece 3 must still be the one reported.
TEST(LuaParallel, TheFirstErrorInPieceOrderIsKept) {
    logging::ScopedCapture capture;
    auto effect = make_effect(R"(
        parallel = true
        function render()
          if led_start == 3 * 128 then error("piece 3", 0) end
          if led_start == 5 * 128 then error("piece 5", 0) end
          for_each_led(function(i) set_led_rgb(i, 1, 1, 1) end)
        end)",
                              options_with_processors(8));
    ASSERT_TRUE(effect);
    for (int frame = 0; frame < 20; ++frame) {
        const auto output = render_frame(*effect, strip_context(1024));
        const std::optional<std::string> error = effect->take_error();
        ASSERT_TRUE(error);
        EXPECT_TRUE(starts_with(*error, "runtime error: piece 3")) << *error;
        EXPECT_EQ(output[0].r, 1.0f);
        // Piece 3 fails before it writes, so its pixels keep the fill. The piece after it is
        // rendered all the same: one failure does not stop the others.
        EXPECT_EQ(output[3 * 128].r, 0.0f);
        EXPECT_EQ(output[4 * 128].r, 1.0f);
    }
    EXPECT_EQ(capture.find(Level::Error, "piece 5").size(), 0u);
    // Twenty frames with the same error: logged once (the rest is counted for a later line).
    EXPECT_EQ(capture.find(Level::Error, "Lua effect runtime error: runtime error: piece 3").size(), 1u);
}

TEST(LuaParallel, InstancesRenderedFromSeveralThreadsAtOnce) {
    // The render thread and an export may share the pool. Three callers keep ten threads busy, so
    // on a loaded machine a frame may wait for the processor well past the usual time limit: the
    // limits here are long, since stopping a script is not what this test is about.
    ScriptLimits patient;
    patient.top_level = std::chrono::seconds(30);
    patient.frame = std::chrono::seconds(30);
    std::vector<std::thread> threads;
    // Shared by all three threads, hence atomic. The workers only count, and the expectations are
    // checked on the main thread after the join.
    std::atomic<int> wrong{0};
    std::atomic<int> failed_frames{0};
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            auto effect = make_effect(kSliceReporter, options_with_processors(8, patient));
            if (!effect) return;
            for (int frame = 0; frame < 30; ++frame) {
                const auto output = render_frame(*effect, strip_context(4096));
                // 4096 LEDs over 8 states make pieces of 512, and red holds led_start. Integer
                // division finds the expected start: pixel 1300 gives 1300 / 512 = 2, times 512 =
                // 1024.
                for (std::size_t i = 0; i < output.size(); ++i)
                    if (output[i].r != static_cast<float>(i / 512 * 512)) ++wrong;
                if (effect->take_error()) ++failed_frames;
            }
        });
    }
    // The workers hold references to the limits and counters above, so they must end before those
    // go out of scope and before the totals are read.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed_frames.load(), 0);
}

}  // namespace
}  // namespace lumavant::effects::lua

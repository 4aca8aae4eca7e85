// The script host: host functions, prelude and sandboxed libraries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "effects/hsv.h"
#include "effects/lua/prelude.h"
#include "effects/lua/script_run.h"
#include "logging/capture.h"
#include "lua_test_support.h"

namespace lumavant::effects::lua {
namespace {

using namespace testing;
using logging::Level;

// Fill value for output slices. No case in the table below expects this colour, so a pixel that
// still compares exactly equal to it after a render was not written.
constexpr LinRgba kUntouched{0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};

// A pixel of -1 covers two outcomes: with a null error the call is accepted and its write dropped,
// with an error text the call raises. In both, expected is never compared, which is why those rows
// leave it as {}.
struct WriteCase {
    const char* call;
    int pixel;  // -1: nothing written
    LinRgba expected;
    const char* error;  // substring of the frame's error, or nullptr
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of WriteCase. Without it a failing case would be shown as the raw bytes of the struct instead of
// the Lua call.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.call; }

class HostWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(HostWriteTest, WritesOnlyInsideTheSlice) {
    const WriteCase& c = GetParam();
    auto state = prepared_state(std::string("function render() ") + c.call + " end");
    ASSERT_TRUE(state);
    std::vector<LinRgba> output(10, kUntouched);
    const RenderContext context = strip_context(10);
    const util::Status status = render_on(*state, context, output);
    // Neither branch returns, so the pixel loop below also runs for calls that raised and shows
    // that a rejected call left all ten pixels alone.
    if (c.error != nullptr) {
        ASSERT_FALSE(status);
        // An error raised while rendering starts with this prefix alone. The same kind of error at
        // the top level of a script carries "Lua-Kompilierungsfehler: " in front of it, as the
        // sandbox tests below expect.
        EXPECT_TRUE(starts_with(status.error(), "runtime error: ")) << status.error();
        EXPECT_NE(status.error().find(c.error), std::string::npos) << status.error();
    } else {
        ASSERT_TRUE(status) << status.error();
    }
    for (int i = 0; i < 10; ++i) {
        if (i == c.pixel)
            EXPECT_PIXEL_NEAR(output[i], c.expected) << "pixel " << i;
        else
            EXPECT_EQ(output[i], kUntouched) << "pixel " << i;
    }
}

// What set_led_rgb(i, 1, 0, 0) leaves in a pixel: the three arguments, then 1, 0 and 0.5, which
// the call fills in by itself.
const LinRgba kRed{1, 0, 0, 1, 0, 0.5f};

// Indices are cut towards zero, so 2.7 writes pixel 2 and -0.5 writes pixel 0, while -1 raises.
// 1e19 is still below 2^64 (about 1.8e19) and is merely outside the slice; 2^64 itself and NaN
// raise. Numeric strings count as numbers, surplus arguments are ignored and missing ones raise.
// RGB and CCT values pass through unclamped, as 2, -1 and 1.5 show, whereas HSV wraps the hue (400
// to 40, -30 to 330) and limits a saturation of 2 to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostWriteTest,
    ::testing::Values(
        WriteCase{"set_led_rgb(5, 1, 0, 0)", 5, kRed, nullptr},
        WriteCase{"set_led_rgb(10, 1, 0, 0)", -1, {}, nullptr},
        WriteCase{"set_led_rgb(1e19, 1, 0, 0)", -1, {}, nullptr},
        WriteCase{"set_led_rgb(-1, 1, 0, 0)", -1, {}, "bad argument #1 to 'set_led_rgb'"},
        WriteCase{"set_led_rgb(-1.0, 1, 0, 0)", -1, {}, "bad argument #1"},
        WriteCase{"set_led_rgb(2^64, 1, 0, 0)", -1, {}, "bad argument #1"},
        WriteCase{"set_led_rgb(0/0, 1, 0, 0)", -1, {}, "bad argument #1"},
        WriteCase{"set_led_rgb(nil, 1, 0, 0)", -1, {}, "number expected, got nil"},
        WriteCase{"set_led_rgb({}, 1, 0, 0)", -1, {}, "number expected, got table"},
        WriteCase{"set_led_rgb(2.7, 1, 0, 0)", 2, kRed, nullptr},
        WriteCase{"set_led_rgb(-0.5, 1, 0, 0)", 0, kRed, nullptr},
        WriteCase{"set_led_rgb('3', 1, 0, 0)", 3, kRed, nullptr},
        WriteCase{"set_led_rgb('4.9', '1', 0, 0)", 4, kRed, nullptr},
        WriteCase{"set_led_rgb(1, 2, -1, 0.5)", 1, {2, -1, 0.5f, 1, 0, 0.5f}, nullptr},
        WriteCase{"set_led_rgb(1, 1, 0, 0, 'extra')", 1, kRed, nullptr},
        WriteCase{"set_led_rgb(1, 0, 0)", -1, {}, "bad argument #4 to 'set_led_rgb' (number expected, got no value)"},
        WriteCase{"set_led_rgb(1, 'red', 0, 0)", -1, {}, "bad argument #2"},
        WriteCase{"set_led_rgb(12, 1, 0)", -1, {}, "bad argument #4"},  // checked even when out of the slice
        WriteCase{"set_led_rgba(6, 0.1, 0.2, 0.3, 0.4)", 6, {0.1f, 0.2f, 0.3f, 0.4f, 0, 0.5f}, nullptr},
        WriteCase{"set_led_rgba(6, 0.1, 0.2, 0.3)", -1, {}, "bad argument #5 to 'set_led_rgba'"},
        WriteCase{"set_led_cct(3, 0.8, 0.2)", 3, {0, 0, 0, 1, 0.8f, 0.2f}, nullptr},
        WriteCase{"set_led_cct(3, 1.5, -2)", 3, {0, 0, 0, 1, 1.5f, -2}, nullptr},
        WriteCase{"set_led_cct(3, 0.8)", -1, {}, "bad argument #3 to 'set_led_cct'"},
        WriteCase{"set_led_hsv(4, 400, 2, 1)", 4, hsv_to_rgb(40, 1, 1), nullptr},
        WriteCase{"set_led_hsv(4, -30, 1, 0.5)", 4, hsv_to_rgb(330, 1, 0.5f), nullptr},
        WriteCase{"set_led_hsv(4, 0, 1)", -1, {}, "bad argument #4 to 'set_led_hsv'"}));

// The slice holds ten pixels of a 200 pixel output and starts at 100, so index 105 lands in
// output[5]. Index 5 would hit the same element if it were taken as local, and 99 and 110 lie just
// before and just after the slice; these three must leave no trace.
TEST(LuaHostFunctions, IndexIsGlobalOverTheWholeOutput) {
    auto state = prepared_state("function render() set_led_rgb(105, 1, 0, 0) set_led_rgb(5, 0, 1, 0) "
                                "set_led_rgb(99, 0, 0, 1) set_led_rgb(110, 0, 0, 1) end");
    ASSERT_TRUE(state);
    std::vector<LinRgba> output(10, kUntouched);
    const RenderContext context = strip_context(200);
    ASSERT_TRUE(render_on(*state, context, output, 100));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(output[i], i == 5 ? kRed : kUntouched) << i;
}

TEST(LuaHostFunctions, WritesOutsideARenderCallDoNothing) {
    // The top level runs with empty slots: the call is accepted and writes nowhere.
    auto state = prepared_state("set_led_rgb(0, 1, 0, 0) set_led_hsv(1, 0, 1, 1) function render() end");
    // A valid state shows that neither top-level call raised, although there was no output to
    // write to.
    ASSERT_TRUE(state);
    EXPECT_EQ(state->host().slots.output, nullptr);
}

// The script packs what it reads into the colour: red is x, green is y, and blue is the sum of
// both positions 100 places further on, which is past the end of the list. The math.type checks
// insist on floats, since an integer 0 would compare equal to 0.0 and go unnoticed.
TEST(LuaHostFunctions, PositionsComeFromThePlaneList) {
    const char* script = R"(
        function render()
          for i = led_start, led_end - 1 do
            local x, y = pos_x(i), pos_y(i)
            assert(math.type(x) == "float" and math.type(y) == "float")
            set_led_rgb(i, x, y, pos_x(i + 100) + pos_y(i + 100))
          end
        end)";
    auto state = prepared_state(script);
    ASSERT_TRUE(state);

    std::vector<LinRgba> output(3);
    const RenderContext plane = plane_context({{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}});
    ASSERT_TRUE(render_on(*state, plane, output));
    EXPECT_PIXEL_NEAR(output[1], (LinRgba{0.3f, 0.4f, 0.5f, 1, 0, 0.5f}));  // past the list: 0.0 + 0.5

    // The same state now renders without a plane list. Every pixel must get the fallbacks x = 0
    // and y = 0.5, so nothing of the previous render's positions may linger in the state.
    const RenderContext strip = strip_context(3);
    ASSERT_TRUE(render_on(*state, strip, output));
    for (const LinRgba& pixel : output) EXPECT_PIXEL_NEAR(pixel, (LinRgba{0, 0.5f, 0.5f, 1, 0, 0.5f}));
}

TEST(LuaHostFunctions, PositionsOutsideARenderCallAreTheFallbacks) {
    EXPECT_TRUE(prepared_state("assert(pos_x(0) == 0.0 and pos_y(0) == 0.5) function render() end"));
    // The fallbacks do not switch off argument checking: a negative index raises outside a render
    // just as it does for the write functions.
    EXPECT_NE(instantiation_error("pos_x(-3)").find("bad argument #1 to 'pos_x'"), std::string::npos);
}

TEST(LuaPrelude, HelpersBehaveAsDocumented) {
    const char* checks[] = {
        "fmod(-1, 3) == 2",
        "math.fmod(-1, 3) == -1",
        "fmod(7.5, 2) == 1.5",
        "min(3, 1, 0) == 1",
        "max(1, 3, 9) == 3",
        "clamp(5, 0, 1) == 1 and clamp(-5, 0, 1) == 0 and clamp(0.5, 0, 1) == 0.5",
        "lerp(2, 4, 0.25) == 2.5",
        "pow(2, 10) == 1024",
        "math.abs(atan2(1, 1) - pi / 4) < 1e-12",
        "sin == math.sin and cos == math.cos and tan == math.tan and sqrt == math.sqrt",
        "abs == math.abs and floor == math.floor and ceil == math.ceil and pi == math.pi",
    };
    for (const char* check : checks) {
        // Each expression runs in a fresh state as a top-level assert. A false one makes the
        // set-up fail, and the streamed text then names the expression.
        EXPECT_TRUE(prepared_state(std::string("assert(") + check + ") function render() end")) << check;
    }
}

TEST(LuaPrelude, ForEachLedVisitsTheSlice) {
    auto state = prepared_state("function render() for_each_led(function(i) set_led_rgb(i, i, 0, 0) end) end");
    ASSERT_TRUE(state);
    std::vector<LinRgba> output(4, kUntouched);
    const RenderContext context = strip_context(20);
    ASSERT_TRUE(render_on(*state, context, output, 8));
    // The slice starts at 8, so the callback gets 8, 9, 10 and 11, and each index comes back as
    // the red value of its own pixel.
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(output[i].r, 8.0f + i);
}

// Starts from a bare state instead of prepared_state, because the globals have to be recorded
// before the prelude is loaded.
TEST(LuaPrelude, DefinesItsGlobalsAndNothingElse) {
    util::Result<LuaState> state = LuaState::create();
    ASSERT_TRUE(state);
    {
        ScriptRun run(*state, 1s);
        // The snapshot is a global since locals end with their chunk and the second chunk has to
        // read it. That is why the check below must also accept the name "before".
        ASSERT_TRUE(run_chunk(*state, "before = {} for k in pairs(_G) do before[k] = true end", "test"));
    }
    ASSERT_TRUE(load_lua_prelude(*state));
    ScriptRun run(*state, 1s);
    // Checks both directions: each expected name must exist, and each global must be from the
    // snapshot, expected, or the snapshot itself. A name added to the prelude therefore has to be
    // added to this list too.
    const util::Status check = run_chunk(*state, R"(
        local expected = {}
        for name in ("sin cos tan sqrt abs floor ceil pi clamp lerp fmod atan2 pow min max for_each_led"):gmatch("%S+") do
          expected[name] = true
          assert(_G[name] ~= nil, "missing " .. name)
        end
        for name in pairs(_G) do
          assert(before[name] or expected[name] or name == "before", "unexpected global " .. name)
        end)",
                                         "test");
    EXPECT_TRUE(check) << check.error();
}

// The expected texts tell a library that is absent as a global from a function removed out of an
// open one, as with string.dump. The ('').dump case takes the other way to that function, through
// the metatable shared by strings.
TEST(LuaSandbox, OnlyTheListedLibrariesAreOpen) {
    struct Case {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"io.open('x')", "attempt to index a nil value (global 'io')"},
        {"os.execute('true')", "attempt to index a nil value (global 'os')"},
        {"require('io')", "attempt to call a nil value (global 'require')"},
        {"dofile('/etc/passwd')", "attempt to call a nil value (global 'dofile')"},
        {"loadfile('/etc/passwd')", "attempt to call a nil value (global 'loadfile')"},
        {"debug.traceback()", "attempt to index a nil value (global 'debug')"},
        {"package.loadlib('x', 'y')", "attempt to index a nil value (global 'package')"},
        {"string.dump(function() end)", "attempt to call a nil value (field 'dump')"},
        {"('').dump(print)", "attempt to call a nil value (field 'dump')"},
    };
    for (const Case& c : cases) {
        const std::string error = instantiation_error(c.script);
        EXPECT_TRUE(starts_with(error, "Lua-Kompilierungsfehler: runtime error: ")) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.script << " -> " << error;
    }
    // The counterpart: what scripts may use has to work, not just exist. The first resume yields 1
    // + 1 = 2 and the second returns 5 * 2 = 10. The yielder suspends from inside xpcall and
    // pcall, so both must allow a yield across them. Level 0 keeps the position out of the error
    // text, so the handler sees plain "oops".
    EXPECT_TRUE(prepared_state(R"(
        assert(coroutine and table and string and utf8 and math)
        assert(utf8.char(72) == "H" and table.concat({1, 2}, ",") == "1,2" and ("%d"):format(3) == "3")
        local gen = coroutine.wrap(function() coroutine.yield(1) coroutine.yield(2) end)
        assert(gen() == 1 and gen() == 2)
        local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end)
        local _, first = coroutine.resume(co, 1)
        local _, second = coroutine.resume(co, 5)
        assert(first == 2 and second == 10)
        local yielder = coroutine.wrap(function()
          xpcall(function() coroutine.yield(1) end, print)
          pcall(function() coroutine.yield(2) end)
          return 3
        end)
        assert(yielder() == 1 and yielder() == 2 and yielder() == 3)
        local ok, message = xpcall(error, function(e) return "handled " .. e end, "oops", 0)
        assert(not ok and message == "handled oops")
        function render() end)"));
}

// A chunk compiled by a stock interpreter, written as a Lua string literal.
std::string bytecode_literal() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string literal;
    if (luaL_dostring(L, "return string.dump(function() return 42 end)") == LUA_OK) {
        std::size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        for (std::size_t i = 0; i < length; ++i) {
            char escaped[8];
            // Always three digits, because Lua reads up to three after a backslash: a zero byte
            // followed by the character 7 would otherwise become \07. The cast keeps bytes above
            // 127 from turning negative where char is signed.
            std::snprintf(escaped, sizeof escaped, "\\%03u", static_cast<unsigned char>(bytes[i]));
            literal += escaped;
        }
    }
    lua_close(L);
    return "\"" + literal + "\"";
}

// Gives the chunk as plain bytes, for passing as a whole script. An empty result means the stock
// interpreter failed, which the caller has to check.
std::string raw_bytecode() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string bytes;
    if (luaL_dostring(L, "return string.dump(function() return 42 end)") == LUA_OK) {
        std::size_t length = 0;
        const char* data = lua_tolstring(L, -1, &length);
        // Copied with its length, since bytecode contains zero bytes, and before lua_close, which
        // frees the string that data points into.
        bytes.assign(data, length);
    }
    lua_close(L);
    return bytes;
}

TEST(LuaSandbox, BytecodeIsRefusedEverywhere) {
    const std::string bytecode = raw_bytecode();
    ASSERT_FALSE(bytecode.empty());
    // Escape is the first byte of Lua's binary chunk signature. This makes sure the refusals below
    // concern real bytecode and not just text that fails to parse.
    EXPECT_EQ(bytecode[0], '\x1b');

    const std::string as_effect = instantiation_error(bytecode);
    EXPECT_TRUE(starts_with(as_effect, "Lua-Kompilierungsfehler: syntax error: ")) << as_effect;
    EXPECT_NE(as_effect.find("attempt to load a binary chunk"), std::string::npos) << as_effect;

    const util::Status validated = validate_script(bytecode);
    ASSERT_FALSE(validated);
    EXPECT_TRUE(starts_with(validated.error(), "Lua-Fehler: syntax error: ")) << validated.error();

    const std::string literal = bytecode_literal();
    // Tries load with each mode that admits binary chunks, with the default mode, and with a
    // reader function that delivers the chunk once and then nil to end it. Text must still load,
    // also with an environment of its own, and mode "b" must still refuse text.
    const std::string script = "local b = " + literal + R"(
        for _, mode in ipairs({"b", "bt", "tb"}) do
          local f, err = load(b, "x", mode)
          assert(f == nil and err:find("binary chunk"), mode)
        end
        local f, err = load(b)
        assert(f == nil and err:find("binary chunk"))
        local sent = false
        f, err = load(function() if sent then return nil end sent = true return b end)
        assert(f == nil and err:find("binary chunk"))
        assert(load("return 1 + 1")() == 2)
        assert(load("return x", "chunk", "t", {x = 7})() == 7)
        assert(load("return 1", "chunk", "b") == nil)
        function render() end)";
    EXPECT_TRUE(prepared_state(script));
}

// Coroutine calls whose outcomes the sandbox's own coroutine functions must give as the stock
// library does: results, error texts and positions, and the closing of to-be-closed variables.
const char* const kCoroutineOutcomes = R"(
local out = {}
local function note(...)
  local values = table.pack(...)
  for i = 1, values.n do
    local v = values[i]
    out[#out + 1] = type(v) == "table" and "table" or tostring(v)
  end
end
local f = coroutine.wrap(function() error("x") end)
note(pcall(f))
note(pcall(f))
local g = coroutine.wrap(function() error("y") end)
note(pcall(function() g() end))
note(pcall(coroutine.wrap(function() error({}) end)))
local closed = false
note(pcall(coroutine.wrap(function()
  local v <close> = setmetatable({}, {__close = function() closed = true end})
  error("with close", 0)
end)), closed)
note(pcall(coroutine.wrap(function()
  local v <close> = setmetatable({}, {__close = function() error("in close", 0) end})
  error("body", 0)
end)))
local h = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end)
note(h(1), h(5))
note(pcall(h))
local co = coroutine.create(function() local v <close> = setmetatable({}, {__close = function() note("closing") end}) coroutine.yield() end)
note(coroutine.resume(co))
note(coroutine.close(co), coroutine.status(co), coroutine.close(co))
note(coroutine.resume(co))
local failed = coroutine.create(function() local v <close> = setmetatable({}, {__close = function() note("closing") end}) error("z", 0) end)
note(coroutine.resume(failed))
note(coroutine.close(failed))
note(pcall(coroutine.close, coroutine.running()))
note(pcall(function() return coroutine.close(coroutine.running()) end))
local outer
outer = coroutine.create(function()
  return coroutine.resume(coroutine.create(function() return coroutine.close(outer) end))
end)
note(coroutine.resume(outer))
note(pcall(coroutine.resume, nil))
note(pcall(function() coroutine.resume(nil) end))
note(pcall(function() coroutine.close(1) end))
note(pcall(function() coroutine.wrap(1) end))
note(coroutine.resume(coroutine.create(function(...) return select("#", ...), ... end), 1, nil, 3))
outcome = table.concat(out, "|")
)";

// kCoroutineOutcomes as a stock interpreter runs it, under the chunk name of an effect.
std::string stock_coroutine_outcomes() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string outcome;
    // The chunk name appears in error positions, so it has to match the name effects are compiled
    // under. If loading, running or the type check fails, the result stays empty and the test
    // stops there.
    if (luaL_loadbufferx(L, kCoroutineOutcomes, std::strlen(kCoroutineOutcomes), "effect", "t") == LUA_OK &&
        lua_pcall(L, 0, 0, 0) == LUA_OK && lua_getglobal(L, "outcome") == LUA_TSTRING) {
        outcome = lua_tostring(L, -1);
    }
    lua_close(L);
    return outcome;
}

TEST(LuaSandbox, CoroutinesBehaveAsTheStockLibrary) {
    const std::string stock = stock_coroutine_outcomes();
    ASSERT_FALSE(stock.empty());
    // Shows that the stock run got as far as a coroutine closing the one that resumed it, so the
    // comparison covers that case.
    EXPECT_NE(stock.find("cannot close a normal coroutine"), std::string::npos) << stock;
    std::string literal;
    // The outcome holds texts such as [string "effect"]:9:, whose quotes would end the Lua literal
    // early unless escaped.
    for (char c : stock) literal += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    // The assert comes after the shared code, so the line numbers in its error texts are the same
    // in both interpreters. Its second argument makes a mismatch report the sandbox's own outcome.
    const std::string script = std::string(kCoroutineOutcomes) + "assert(outcome == \"" + literal +
                               "\", outcome)\nfunction render() end";
    EXPECT_EQ(instantiation_error(script), "") << stock;
}

TEST(LuaSandbox, FinalizersAreRefused) {
    const std::string error = instantiation_error("setmetatable({}, {__gc = function() end})");
    EXPECT_NE(error.find("__gc metamethods are not available to scripts"), std::string::npos) << error;
    // The sandbox's setmetatable must still check its arguments like the library's, and below
    // still return its table and accept nil to remove a metatable.
    EXPECT_NE(instantiation_error("setmetatable({}, 5)").find("bad argument #2 to 'setmetatable'"),
              std::string::npos);
    EXPECT_TRUE(prepared_state(R"(
        local t = setmetatable({}, {__index = function() return 3 end})
        assert(t.anything == 3 and getmetatable(t) ~= nil)
        assert(setmetatable(t, nil) == t and getmetatable(t) == nil)
        function render() end)"));
}

TEST(LuaSandbox, PrintAndWarnGoToTheDebugLog) {
    logging::ScopedCapture capture;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // In stock Lua "@on" is a control message that turns warnings on, which then go to stderr.
    // Here stderr must stay empty, and the pieces "wa" and "rn" must arrive as one message.
    EXPECT_TRUE(prepared_state(R"(
        print("hello", 1, nil, true)
        warn("@on")
        warn("wa", "rn")
        function render() end)"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(capture.contains(Level::Debug, "Lua print: hello\t1\tnil\ttrue"));
    EXPECT_TRUE(capture.contains(Level::Debug, "Lua warn: warn"));
    for (const auto& record : capture.find(Level::Debug, "Lua "))
        EXPECT_EQ(record.target, "lumavant_studio_lib::effects::lua");
}

TEST(LuaSandbox, PrintIsRateLimited) {
    logging::ScopedCapture capture;
    EXPECT_TRUE(prepared_state("for i = 1, 1000 do print('line', i) end function render() end"));
    // Each print has a different number, so this counts messages by their common start; merging of
    // equal texts cannot explain the low count.
    const std::size_t logged = capture.find(Level::Debug, "Lua print: line").size();
    // 1000 prints take far less than the seconds it would take to log them all.
    EXPECT_GE(logged, 1u);
    EXPECT_LE(logged, 100u);
}

}  // namespace
}  // namespace lumavant::effects::lua

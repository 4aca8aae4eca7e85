// The deadline-checked string.find/match/gmatch/gsub and table.move against the stock library:
// same results, same error texts, and no run past the deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "effects/lua/script_run.h"
#include "lua_test_support.h"

namespace lumavant::effects::lua {
namespace {

using namespace testing;

// Lua helpers that flatten results into one string. ser writes type and value of each result and
// counts with select('#'), so nil results are not lost: string.find('hello', 'l+') under pcall
// gives "boolean:true,number:3,number:4". each drains an iterator and joins the first two values
// of each step, so an empty match stays visible as well.
const char* kSerializer =
    "local function ser(...) local t = {} for i = 1, select('#', ...) do local v = select(i, ...) "
    "t[i] = type(v) .. ':' .. tostring(v) end return table.concat(t, ',') end\n"
    "local function each(f, ...) local r = {} for a, b in f(...) do r[#r + 1] = tostring(a) .. '/' .. tostring(b) end "
    "return table.concat(r, ';') end\n";

// The expression's results (or error) as a Lua literal, computed by a stock interpreter.
std::string stock_result(const std::string& expression) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // pcall turns a raised error into ordinary results, so error texts are compared like values.
    // The %q format writes the string as a quoted Lua literal, which lets it be pasted into the
    // second chunk even when it holds quotes, newlines or zero bytes.
    const std::string chunk = std::string(kSerializer) + "return string.format('%q', ser(pcall(function() return " +
                              expression + " end)))";
    // If the stock run fails, this text stays in place. It is not valid Lua, so the chunk built
    // from it does not compile and the test fails visibly.
    std::string literal = "<stock interpreter failed>";
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "cmp") == LUA_OK && lua_pcall(L, 0, 1, 0) == LUA_OK)
        literal = lua_tostring(L, -1);
    // The literal already holds its own copy of the text. The pointer from lua_tostring belongs to
    // the state and would dangle after this call.
    lua_close(L);
    return literal;
}

TEST(LuaBoundedLibrary, BehavesLikeTheStockLibrary) {
    // Covers plain results, unusual arguments and misuse, since error texts have to match too. A
    // start of -2 in 'hello' means position 4, where the search finds an l. For an empty pattern,
    // position 6, one past the end, still matches, while 10 gives nil. Malformed patterns, 33
    // captures where stock Lua allows 32 by default, and wrong argument types make up the failing
    // side.
    const char* expressions[] = {
        "string.find('hello world', 'o w')",
        "string.find('hello world', 'o', 6)",
        "string.find('hello', 'l', -2)",
        "string.find('hello', 'l', -100)",
        "string.find('hello', 'x', 10)",
        "string.find('hello', '', 10)",
        "string.find('hello', '', 6)",
        "string.find('a.b', '.', 1, true)",
        "string.find('a+b', '+', 1, true)",
        "string.find('a\\0b', '\\0b')",
        "string.find('hello', 'l+')",
        "string.find('hello', '(l)(l)')",
        "string.find('hello', '()ll()')",
        "string.find('hello', '^h')",
        "string.find('hello', '^e')",
        "string.find('hello', 'o$')",
        "string.find('he$llo', 'e$l')",
        "string.match('key = value', '(%w+)%s*=%s*(%w+)')",
        "string.match('  trim  ', '^%s*(.-)%s*$')",
        "string.match('2024-01-15', '(%d+)-(%d+)-(%d+)')",
        "string.match('THE (quick) fox', '%((%a+)%)')",
        "string.match('f(a(b)c)d', '%b()')",
        "string.match('THE quick', '%f[%a]%a+', 4)",
        "string.match('abcabc', '(abc)%1')",
        "string.match('[x]', '[%[]')",
        "string.match('a-b', '[a-]+')",
        "string.match('x]y', '[]x]+')",
        "string.match('caps', '[^%l]')",
        "string.match('A1_b', '[%w_]+')",
        "string.match('hello', '.-')",
        "string.match('hello', 'l?l?o')",
        "string.match('hello', '(h)(e)(l)(l)(o)')",
        "string.match('hello', 'h()')",
        "string.match(123456, '3(4)')",
        "string.match('x', '%')",
        "string.match('x', '[a')",
        "string.match('x', '(x')",
        "string.match('x', 'x)')",
        "string.match('x', '%1')",
        "string.match('x', '%b')",
        "string.match('x', '%fx')",
        "string.match(string.rep('a', 40), string.rep('(a)', 33))",
        "string.match(string.rep('(', 300), string.rep('%(', 300))",
        "string.match(nil, 'x')",
        "string.match('x', {})",
        "each(string.gmatch, 'one two  three', '%a+')",
        "each(string.gmatch, 'k=v, a=b', '(%w+)=(%w+)')",
        "each(string.gmatch, 'abc', '')",
        "each(string.gmatch, 'abc', '.-')",
        "each(string.gmatch, 'hello world', '%a+', 3)",
        "each(string.gmatch, 'hello', 'l', -2)",
        "each(string.gmatch, 'hello', 'x', 100)",
        "each(string.gmatch, '^a^a', '^a')",
        "string.gsub('hello world', 'o', '0')",
        "string.gsub('hello world', 'o', '0', 1)",
        "string.gsub('hello', '', '-')",
        "string.gsub('hello world', '(%w+)', '<%1>')",
        "string.gsub('hello world', '%w+', '%0 %0')",
        "string.gsub('abc', '%w', '%%')",
        "string.gsub('abc', '%w', '%2')",
        "string.gsub('abc', '%w', '%x')",
        "string.gsub('abc', '()b', '%1')",
        "string.gsub('hello', 'l', {l = 'L'})",
        "string.gsub('hello', '(h)(e)', {h = 'H'})",
        "string.gsub('hello', 'l', {l = true})",
        "string.gsub('hello', 'l', {l = false})",
        "string.gsub('hello', '.', function(c) return c:upper() end)",
        "string.gsub('hello', '.', function() end)",
        "string.gsub('hello', '.', function() return {} end)",
        "string.gsub('$x $y', '%$(%w+)', {x = 1, y = 2.5})",
        "string.gsub('abc', 'b', 7)",
        "string.gsub('abc', '^a', 'A')",
        "string.gsub('aaa', '^a', 'A')",
        "string.gsub('abc', 'x*', '-')",
        "string.gsub('abc', 'b', true)",
        "string.gsub('abc', 'b', 'x', 0)",
        "string.gsub('abc', 'b', 'x', -1)",
        "('Hello'):find('l')",
        "('Hello'):gsub('l', 'L')",
        "table.concat(table.move({1, 2, 3, 4, 5}, 2, 4, 1), ',')",
        "table.concat(table.move({1, 2, 3, 4, 5}, 1, 3, 3), ',')",
        "table.concat(table.move({1, 2, 3}, 1, 3, 2, {9, 9, 9, 9}), ',')",
        "table.concat(table.move({1, 2, 3}, 3, 1, 1), ',')",
        "table.move({}, 1, math.maxinteger, 2)",
        "table.move({}, -1, math.maxinteger, 2)",
        "table.move({}, 1, 2, math.maxinteger)",
        "table.move(1, 1, 2, 1)",
        "table.move({}, 1, 2, 1, 5)",
        "table.move({}, 'a', 2, 1)",
        "#table.move(setmetatable({}, {__index = function(_, k) return k * 10 end}), 1, 3, 1, {})",
        "string.rep('ab', 3)",
        "string.rep('ab', 3, ', ')",
        "string.rep('', 5, '-')",
        "string.rep('x', 0)",
        "string.rep('x', -3, 'y')",
        "string.rep('x', 2^40)",
        "string.rep('x', 1.5)",
        "string.rep({}, 2)",
        "('ab'):rep(2)",
        "table.concat({1, 2, 'three'}, '-')",
        "table.concat({1, 2, 3}, ',', 2)",
        "table.concat({1, 2, 3}, ',', 2, 1)",
        "table.concat({1, {}, 3})",
        "table.concat({}, 'x', 1, 0)",
        "table.concat(setmetatable({}, {__index = function(_, k) return k end, __len = function() return 4 end}))",
        "table.concat(5)",
        "(function() local t = {1, 2, 3} table.insert(t, 4) table.insert(t, 1, 0) return table.concat(t, ',') end)()",
        "table.insert({1, 2}, 5, 0)",
        "table.insert({1, 2}, 1, 2, 3)",
        "(function() local t = {1, 2, 3} local r = table.remove(t, 1) return r, table.concat(t, ',') end)()",
        "(function() local t = {1, 2, 3} return table.remove(t), #t end)()",
        "table.remove({}, 0)",
        "table.remove({1}, 5)",
        "(function() local t = {5, 2, 8, 1, 9, 3} table.sort(t) return table.concat(t, ',') end)()",
        "(function() local t = {5, 2, 8, 1} table.sort(t, function(a, b) return a > b end) return table.concat(t, ',') end)()",
        "(function() local t = {} for i = 1, 300 do t[i] = (i * 7919) % 1000 end table.sort(t) "
        "for i = 2, 300 do assert(t[i - 1] <= t[i]) end return t[1], t[300] end)()",
        "table.sort({3, 'a', 1})",
        "table.sort({1, 2, 3}, 5)",
        "table.sort({1, 2, 3, 4, 5}, function() return true end)",
    };
    for (const char* expression : expressions) {
        const std::string want = stock_result(expression);
        // Each expression gets a fresh state and its own five seconds, so neither leftovers nor
        // time spent by one can affect the next.
        util::Result<LuaState> state = LuaState::create();
        ASSERT_TRUE(state);
        ScriptRun run(*state, std::chrono::seconds(5));
        // The expression stands on the third line here just as in the stock chunk, and both chunks
        // are named "cmp". Any position inside an error text therefore reads the same on both
        // sides. Adding a line to only one of the chunks would make such cases differ.
        const std::string chunk = std::string(kSerializer) + "local got = ser(pcall(function() return " + expression +
                                  " end))\nlocal want = " + want + "\nassert(got == want, got .. '  <>  ' .. want)";
        const util::Status status = run_chunk(*state, chunk, "cmp");
        // A mismatch is reported without ending the loop, so one run lists all expressions that
        // differ. The assert message carries the actual and the wanted string.
        EXPECT_TRUE(status) << expression << "\n" << status.error();
    }
}

TEST(LuaBoundedLibrary, RunawayMatchingIsStopped) {
    // Nearly all the work happens inside a single library call. Lua's count hook fires on VM
    // instructions only, so it cannot interrupt a C function, and the library has to check the
    // deadline itself. Using rawlen as a metamethod keeps even the element accesses in C: it
    // returns 0 for reads and swallows writes. The sort length of 2^31 - 2 stays just under the
    // stock size limit. The last script catches the first timeout with pcall and loops on, so the
    // error must be raised again.
    const char* bodies[] = {
        "string.find(string.rep('a', 3000), '.-.-.-.-b')",
        "string.match(string.rep('a', 3000), string.rep('a*', 10) .. 'b')",
        "for x in string.gmatch(string.rep('a', 3000), '.-.-.-b') do end",
        "string.gsub(string.rep('a', 3000), '.-.-.-b', '')",
        "string.find(string.rep('(', 1e5), '%b()%b()%b()x')",
        "table.move({}, 1, 1e15, 1)",
        "table.insert(setmetatable({}, {__len = function() return 1 << 62 end}), 1, 0)",
        "table.remove(setmetatable({}, {__len = function() return 1 << 62 end}), 1)",
        "table.concat(setmetatable({}, {__len = function() return 1 << 62 end, __index = rawlen}), '', 1, 1 << 62)",
        "table.sort(setmetatable({}, {__len = function() return (1 << 31) - 2 end, __index = rawlen, "
        "__newindex = rawlen}))",
        "local ok = pcall(string.find, string.rep('a', 3000), '.-.-.-.-b') while true do end",
    };
    for (const char* body : bodies) {
        // The body goes into render, so loading the script stays cheap and it is the frame limit
        // that has to stop it.
        auto effect = make_effect(std::string("function render() ") + body + " end",
                                  options_with_processors(1, short_limits()));
        ASSERT_TRUE(effect);
        std::vector<LinRgba> output(1);
        const auto started = std::chrono::steady_clock::now();
        effect->render(strip_context(1), {}, output);
        // A generous bound that tolerates slow machines. It is checked only after render returns,
        // so a run that is never stopped hangs the test instead of failing here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << body;
        // render itself reports nothing; the failure waits in the effect until it is taken.
        const std::optional<std::string> error = effect->take_error();
        ASSERT_TRUE(error) << body;
        // The expected text is built from the configured frame limit, so the limits can change
        // without touching this test.
        EXPECT_NE(error->find(fmt::format("script exceeded its time limit of {} ms", short_limits().frame.count())),
                  std::string::npos) << body << " -> " << *error;
    }
}

TEST(LuaBoundedLibrary, EmptyRepetitionsAnswerAtOnce) {
    // Each would otherwise copy nothing 10^15 times or more, past every deadline.
    const char* scripts[] = {
        "assert(string.rep('', 2^62) == '') function render() end",
        "assert(string.rep('', 1e15, '') == '') function render() end",
        "assert((''):rep(1 << 60) == '') function render() end",
        "function render() local s = string.rep('', 2^62) end",
    };
    for (const char* script : scripts) {
        const auto started = std::chrono::steady_clock::now();
        // Validation executes the top-level code, so a wrong result in one of the asserts would
        // already show here.
        const util::Status status = validate_script(script, short_limits());
        EXPECT_TRUE(status) << script << "\n" << status.error();
        auto effect = make_effect(script, options_with_processors(1, short_limits()));
        ASSERT_TRUE(effect) << script;
        std::vector<LinRgba> output(1);
        effect->render(strip_context(1), {}, output);
        // The repetition in the last script runs only when a frame is rendered, so its failure
        // would surface only at this point.
        EXPECT_EQ(effect->take_error(), std::nullopt) << script;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << script;
    }
}

TEST(LuaBoundedLibrary, LongPlainSearchesAreLinear) {
    // A needle of 2 MB against a haystack of 4 MB: a linear search takes milliseconds, a naive one
    // some 10^12 byte comparisons, far beyond the limit.
    ScriptLimits limits;
    // Only the top-level limit is raised, because the searches run while the chunk loads and
    // render is empty.
    limits.top_level = std::chrono::seconds(30);
    // The needle is 2,000,000 a's and a final b, so at almost any start a naive comparison runs
    // through two million equal bytes before it fails. The first haystack has no b and yields nil.
    // With one appended it is 4,000,001 bytes long, and the needle of 2,000,001 bytes fits only at
    // its very end, which starts at 4,000,001 - 2,000,001 + 1 = 2,000,001.
    const util::Status status = validate_script(R"(
        local hay = string.rep("a", 4000000)
        local needle = string.rep("a", 2000000) .. "b"
        assert(string.find(hay, needle, 1, true) == nil)
        assert(string.find(hay .. "b", needle, 1, true) == 2000001)
        function render() end)",
                                                limits);
    EXPECT_TRUE(status) << status.error();
}

}  // namespace
}  // namespace lumavant::effects::lua

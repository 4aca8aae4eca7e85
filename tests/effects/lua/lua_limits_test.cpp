// Time and memory bounds of script runs. The limits are shortened; the margins allowed for a
// stopped run are generous, since a loaded machine may be slow to schedule the stop.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logging/capture.h"
#include "effects/lua/script_run.h"
#include "lua_test_support.h"

namespace lumavant::effects::lua {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

constexpr auto kGenerous = std::chrono::seconds(30);
const int kTopLevelMs = static_cast<int>(short_limits().top_level.count());
const int kFrameMs = static_cast<int>(short_limits().frame.count());

bool mentions_timeout(const std::string& text, int limit_ms) {
    return text.find("script exceeded its time limit of " + std::to_string(limit_ms) + " ms") != std::string::npos;
}

// A busy machine for as long as the object lives: a process per core that spins, in a session of
// their own, so that the scheduler weighs them as another program rather than as threads of this
// one. They die with this process should it end first.
class BusyMachine {
public:
    BusyMachine() {
        leader_ = ::fork();
        if (leader_ == 0) lead(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    }
    ~BusyMachine() {
        if (leader_ <= 0) return;
        ::kill(leader_, SIGTERM);
        ::waitpid(leader_, nullptr, 0);
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

private:
    static constexpr int kMaxSpinners = 256;
    static inline pid_t spinners_[kMaxSpinners];
    static inline int spinner_count_ = 0;

    [[noreturn]] static void spin() {
        volatile std::uint64_t x = 1;
        for (;;) x = x * 6364136223846793005ULL + 1;
    }
    static void stop(int) {
        for (int i = 0; i < spinner_count_; ++i) ::kill(spinners_[i], SIGKILL);
        for (int i = 0; i < spinner_count_; ++i) ::waitpid(spinners_[i], nullptr, 0);
        ::_exit(0);
    }
    [[noreturn]] static void lead(long cores) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setsid();
        for (long i = 1; i < cores && spinner_count_ < kMaxSpinners; ++i) {
            pid_t child = ::fork();
            if (child == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                spin();
            }
            if (child > 0) spinners_[spinner_count_++] = child;
        }
        ::signal(SIGTERM, stop);
        spin();
    }

    pid_t leader_ = -1;
};

// Lua code that spends about `cpu` of CPU time in a loop, measured once on a quiet machine on this
// thread's own CPU clock.
std::string cpu_loop(std::chrono::milliseconds cpu) {
    auto loop = [](long long n) { return "do local s = 0 for i = 1, " + std::to_string(n) + " do s = s + i end end\n"; };
    const long long probe = 2'000'000;
    auto effect = make_effect("function render()\n" + loop(probe) + "end", options_with_processors(1));
    std::vector<LinRgba> output(1);
    effect->render(strip_context(1), {}, output);
    const std::int64_t before = thread_cpu_now_ns();
    effect->render(strip_context(1), {}, output);
    const double used = static_cast<double>(std::max<std::int64_t>(thread_cpu_now_ns() - before, 1));
    const double wanted = static_cast<double>(std::chrono::nanoseconds(cpu).count());
    return loop(static_cast<long long>(static_cast<double>(probe) * wanted / used));
}

TEST(LuaTimeLimit, RunawayTopLevelFailsInstantiation) {
    const auto started = Clock::now();
    const std::string error = instantiation_error("local n = 0\nwhile true do n = n + 1 end", options_with_processors(1, short_limits()));
    EXPECT_LT(Clock::now() - started, kGenerous);
    EXPECT_TRUE(starts_with(error, "Lua-Kompilierungsfehler: runtime error: [string \"effect\"]:2: ")) << error;
    EXPECT_TRUE(mentions_timeout(error, kTopLevelMs)) << error;
}

TEST(LuaTimeLimit, RunawayValidationFails) {
    const auto started = Clock::now();
    const util::Status status = validate_script("while true do end function render() end", short_limits());
    EXPECT_LT(Clock::now() - started, kGenerous);
    ASSERT_FALSE(status);
    EXPECT_TRUE(starts_with(status.error(), "Lua-Fehler: runtime error: [string \"validation\"]:1: ")) << status.error();
    EXPECT_TRUE(mentions_timeout(status.error(), kTopLevelMs)) << status.error();
}

TEST(LuaTimeLimit, AReadOfParallelPastTheDeadlineFailsTheStart) {
    const std::string error = instantiation_error(R"(
        function render() end
        setmetatable(_G, {__index = function(_, k) if k == "parallel" then while true do end end end}))",
                                                  options_with_processors(8, short_limits()));
    EXPECT_TRUE(starts_with(error, "Lua-Kompilierungsfehler: ")) << error;
    EXPECT_TRUE(mentions_timeout(error, kTopLevelMs)) << error;
}

TEST(LuaTimeLimit, ValidationReadsParallelUnderTheSetUpDeadline) {
    // Validation answers as the start would: a read of `parallel` the deadline stops fails it
    // with the start's text, a read that only raises leaves the script valid.
    const util::Status looping = validate_script(R"(
        function render() end
        setmetatable(_G, {__index = function(_, k) if k == "parallel" then while true do end end end}))",
                                                 short_limits());
    ASSERT_FALSE(looping);
    EXPECT_TRUE(starts_with(looping.error(), "Lua-Kompilierungsfehler: runtime error: ")) << looping.error();
    EXPECT_TRUE(mentions_timeout(looping.error(), kTopLevelMs)) << looping.error();

    const char* raising = R"(
        function render() end
        setmetatable(_G, {__index = function(_, k) if k == "parallel" then error("no") end end}))";
    EXPECT_TRUE(validate_script(raising, short_limits()));
    EXPECT_EQ(instantiation_error(raising, options_with_processors(8, short_limits())), "");
}

TEST(LuaTimeLimit, TheStatesOfAParallelEffectShareOneSetUpDeadline) {
    // The set-up's CPU time runs from its start: each state's top level uses half of it here, so
    // the extra states run past the deadline and are stopped, although each alone fits its limit
    // (with room for a loop that turns out faster or slower than measured). The replacement of a
    // string checks the deadline as it goes.
    const std::string script = cpu_loop(short_limits().top_level / 2) +
                               "string.rep('x', 100000):gsub('x', 'y') parallel = true function render() end";
    ScriptLimits generous;
    generous.top_level = kGenerous;
    ASSERT_TRUE(make_effect(script, options_with_processors(4, generous)));

    const std::string error = instantiation_error(script, options_with_processors(4, short_limits()));
    EXPECT_TRUE(mentions_timeout(error, kTopLevelMs)) << error;
}

TEST(LuaTimeLimit, RunawayRenderRetiresTheInstance) {
    logging::ScopedCapture capture;
    auto effect = make_effect(R"(
        function render()
          set_led_rgb(0, frame, 0, 0)
          if frame == 1 then while true do end end
        end)",
                              options_with_processors(1, short_limits()));
    ASSERT_TRUE(effect);
    RenderContext context = strip_context(3);
    std::vector<LinRgba> output(3);

    effect->render(context, {}, output);
    EXPECT_EQ(effect->take_error(), std::nullopt);

    context.frame = 1;
    const auto started = Clock::now();
    effect->render(context, {}, output);
    EXPECT_LT(Clock::now() - started, kGenerous);
    const std::optional<std::string> error = effect->take_error();
    ASSERT_TRUE(error);
    EXPECT_TRUE(starts_with(*error, "runtime error: [string \"effect\"]:4: ")) << *error;
    EXPECT_TRUE(mentions_timeout(*error, kFrameMs)) << *error;
    EXPECT_TRUE(effect->retired());

    // Later frames do not run the script and report the stored error.
    context.frame = 2;
    effect->render(context, {}, output);
    EXPECT_EQ(output[0].r, 1.0f);
    EXPECT_EQ(effect->take_error(), error);
    // The same text again within seconds is counted, not logged again.
    EXPECT_EQ(capture.find(logging::Level::Error, "script exceeded its time limit").size(), 1u);
}

TEST(LuaTimeLimit, RunawayParallelWorkersAreStopped) {
    // Every piece loops, or one of them.
    for (const char* condition : {"true", "led_start == 2 * 128"}) {
        auto effect = make_effect(std::string(R"(
            parallel = true
            function render()
              for_each_led(function(i) set_led_rgb(i, 1, 0, 0) end)
              if )") + condition + R"( then while true do end end
            end)",
                                  options_with_processors(8, short_limits()));
        ASSERT_TRUE(effect);
        std::vector<LinRgba> output(1024);
        const auto started = Clock::now();
        effect->render(strip_context(1024), {}, output);
        EXPECT_LT(Clock::now() - started, kGenerous);
        const std::optional<std::string> error = effect->take_error();
        ASSERT_TRUE(error) << condition;
        EXPECT_TRUE(mentions_timeout(*error, kFrameMs)) << *error;
        EXPECT_TRUE(effect->retired()) << condition;
        for (const LinRgba& pixel : output) ASSERT_EQ(pixel.r, 1.0f);
    }
}

TEST(LuaTimeLimit, TheFrameLimitCountsTheScriptsCpuTimeNotTheBusyMachine) {
    // Every piece uses 50 ms of CPU per frame, a fifth of the 250 ms limit, while processes spin on
    // every core; waiting for a core does not count against the script.
    const std::string script = "parallel = true\nfunction render()\n" + cpu_loop(std::chrono::milliseconds(50)) +
                               "for_each_led(function(i) set_led_rgb(i, 1, 0, 0) end)\nend";
    auto effect = make_effect(script, options_with_processors(8));
    ASSERT_TRUE(effect);
    BusyMachine busy;
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<LinRgba> output(1024);
        effect->render(strip_context(1024), {}, output);
        EXPECT_EQ(effect->take_error(), std::nullopt) << frame;
        ASSERT_FALSE(effect->retired()) << frame;
        for (const LinRgba& pixel : output) ASSERT_EQ(pixel.r, 1.0f) << frame;
    }

    // A script that loops for ever is still retired under the same load.
    auto runaway = make_effect("parallel = true function render() while true do end end",
                               options_with_processors(2, short_limits()));
    ASSERT_TRUE(runaway);
    std::vector<LinRgba> output(1024);
    const auto started = Clock::now();
    runaway->render(strip_context(1024), {}, output);
    EXPECT_LT(Clock::now() - started, kGenerous);
    const std::optional<std::string> error = runaway->take_error();
    ASSERT_TRUE(error);
    EXPECT_TRUE(mentions_timeout(*error, kFrameMs)) << *error;
    EXPECT_TRUE(runaway->retired());
}

TEST(LuaTimeLimit, AScriptWaitingInTheHostEndsByTheWallClockBackstop) {
    // The extra states of a parallel effect start after the question for the processor count,
    // which here waits (using no CPU) past the backstop of the set-up: they are stopped. The
    // replacement of a string checks the deadline as it goes.
    const std::string script = "string.rep('x', 100000):gsub('x', 'y') parallel = true function render() end";
    LuaEffectOptions options = options_with_processors(8, short_limits());
    options.processor_count = [] {
        std::this_thread::sleep_for(short_limits().top_level * kWallBackstopFactor);
        return std::optional<unsigned>(8);
    };
    const std::string error = instantiation_error(script, options);
    EXPECT_TRUE(mentions_timeout(error, kTopLevelMs)) << error;
}

TEST(LuaTimeLimit, TheScriptCannotSwallowTheTimeout) {
    const char* bodies[] = {
        "while true do pcall(function() while true do end end) end",
        "while true do xpcall(function() while true do end end, function(e) return e end) end",
        "while true do xpcall(error, function() while true do end end) end",
        "xpcall(function() while true do end end, function() while true do end end)",
        "error(setmetatable({}, {__tostring = function() while true do end end}))",
        "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
        "while true do pcall(coroutine.wrap(function() while true do end end)) end",
        "local co = coroutine.create(function() while true do pcall(function() while true do end end) end end)\n"
        "while true do coroutine.resume(co) end",
        "while true do load(function() while true do end end) end",
        "while true do pcall(string.gsub, 'aaa', 'a', function() while true do end end) end",
        "local t = {3, 2, 1} while true do pcall(table.sort, t, function() while true do end end) end",
        "local o = setmetatable({}, {__tostring = function() while true do end end}) while true do pcall(tostring, o) end",
        "while true do pcall(function() local x <close> = setmetatable({}, {__close = function() while true do end end}) end) end",
        "local function f() return f() end while true do pcall(f) end",
    };
    for (const char* body : bodies) {
        auto effect = make_effect(std::string("function render()\n") + body + "\nend", options_with_processors(1, short_limits()));
        ASSERT_TRUE(effect) << body;
        std::vector<LinRgba> output(4);
        const auto started = Clock::now();
        effect->render(strip_context(4), {}, output);
        EXPECT_LT(Clock::now() - started, kGenerous) << body;
        const std::optional<std::string> error = effect->take_error();
        ASSERT_TRUE(error) << body;
        EXPECT_TRUE(mentions_timeout(*error, kFrameMs)) << body << " -> " << *error;
    }
}

// Top levels that catch their timeout once and then end as if nothing happened: the run still
// fails with the timeout, in validation and at the start.
TEST(LuaTimeLimit, ASwallowedTimeoutStillFailsTheSetUp) {
    ScriptLimits limits;
    limits.top_level = 200ms;
    const int limit_ms = static_cast<int>(limits.top_level.count());
    const char* loop_in_close = "setmetatable({}, {__close = function() while true do end end})";
    const std::string scripts[] = {
        // coroutine.close returns the error of a __close that ran past the deadline
        std::string("local co = coroutine.create(function() local x <close> = ") + loop_in_close +
            " coroutine.yield() end)\ncoroutine.resume(co)\ncoroutine.close(co)",
        // the same after the coroutine itself was stopped (its __close would run without hooks)
        std::string("local co = coroutine.create(function() local x <close> = ") + loop_in_close +
            " while true do end end)\ncoroutine.resume(co)\ncoroutine.close(co)",
        std::string("pcall(coroutine.wrap(function() local x <close> = ") + loop_in_close + " while true do end end))",
        // a __close that replaces the timeout by an error of its own
        "local co = coroutine.create(function()\n"
        "  local a <close> = setmetatable({}, {__close = function() error('replaced', 0) end})\n"
        "  local b <close> = setmetatable({}, {__close = function() while true do end end})\n"
        "  coroutine.yield()\nend)\ncoroutine.resume(co)\ncoroutine.close(co)",
        "pcall(function() local x <close> = setmetatable({}, {__close = function() error({}) end}) while true do end end)",
        "pcall(function() while true do end end)",
        "xpcall(function() while true do end end, function() return 'fine' end)",
        "load(function() while true do end end)",
        "coroutine.resume(coroutine.create(function() while true do end end))",
        "coroutine.resume(coroutine.create(function() pcall(function() while true do end end) return 1 end))",
        "pcall(coroutine.wrap(function() while true do end end))",
        // nested coroutines: each level hands the failure up as a return value
        "coroutine.resume(coroutine.create(function()\n"
        "  coroutine.resume(coroutine.create(function() while true do end end))\nend))",
        "coroutine.wrap(function() pcall(coroutine.wrap(function() while true do end end)) end)()",
    };
    for (const std::string& script : scripts) {
        const std::string source = "function render() end\n" + script;
        const auto started = Clock::now();
        const util::Status validated = validate_script(source, limits);
        const std::string invalid = validated ? "valid" : validated.error();
        EXPECT_TRUE(starts_with(invalid, "Lua-Fehler: runtime error: ")) << script << " -> " << invalid;
        EXPECT_TRUE(mentions_timeout(invalid, limit_ms)) << script << " -> " << invalid;

        const std::string refused = instantiation_error(source, options_with_processors(1, limits));
        EXPECT_TRUE(starts_with(refused, "Lua-Kompilierungsfehler: runtime error: ")) << script << " -> " << refused;
        EXPECT_TRUE(mentions_timeout(refused, limit_ms)) << script << " -> " << refused;
        EXPECT_LT(Clock::now() - started, kGenerous) << script;
    }
}

// The set-up's reads of `parallel` and `render` go through the globals' metamethods: one that
// catches its own timeout and answers still fails the set-up with the timeout.
TEST(LuaTimeLimit, AReadThatSwallowsTheTimeoutFailsTheSetUp) {
    ScriptLimits limits;
    limits.top_level = 200ms;
    const int limit_ms = static_cast<int>(limits.top_level.count());
    const std::string parallel = R"(
        function render() end
        setmetatable(_G, {__index = function(_, k)
          if k == "parallel" then pcall(function() while true do end end) return true end
        end}))";
    const util::Status validated = validate_script(parallel, limits);
    ASSERT_FALSE(validated);
    EXPECT_TRUE(starts_with(validated.error(), "Lua-Kompilierungsfehler: runtime error: ")) << validated.error();
    EXPECT_TRUE(mentions_timeout(validated.error(), limit_ms)) << validated.error();
    const std::string refused = instantiation_error(parallel, options_with_processors(8, limits));
    EXPECT_TRUE(mentions_timeout(refused, limit_ms)) << refused;

    const util::Status render = validate_script(R"(
        setmetatable(_G, {__index = function(_, k)
          if k == "render" then pcall(function() while true do end end) return print end
        end}))",
                                                limits);
    ASSERT_FALSE(render);
    EXPECT_TRUE(starts_with(render.error(), "Lua-Fehler: runtime error: ")) << render.error();
    EXPECT_TRUE(mentions_timeout(render.error(), limit_ms)) << render.error();
}

TEST(LuaTimeLimit, SettingGlobalsIsBounded) {
    auto effect = make_effect(R"(
        function render() end
        setmetatable(_G, {__newindex = function() while true do end end}))",
                              options_with_processors(1, short_limits()));
    ASSERT_TRUE(effect);
    std::vector<LinRgba> output(1);
    effect->render(strip_context(1), {}, output);
    const std::optional<std::string> error = effect->take_error();
    ASSERT_TRUE(error);
    EXPECT_TRUE(mentions_timeout(*error, kFrameMs)) << *error;
}

TEST(LuaTimeLimit, AStoppedRunLeavesTheThreadUsable) {
    EXPECT_FALSE(validate_script("while true do end", short_limits()));
    // The next runs on this thread and on the same kind of state are not affected.
    auto effect = make_effect("function render() local s = 0 for i = 1, 100000 do s = s + i end set_led_rgb(0, 1, 0, 0) end");
    ASSERT_TRUE(effect);
    for (int frame = 0; frame < 3; ++frame) {
        std::vector<LinRgba> output(1);
        effect->render(strip_context(1), {}, output);
        EXPECT_EQ(effect->take_error(), std::nullopt);
        EXPECT_EQ(output[0].r, 1.0f);
    }
    EXPECT_TRUE(validate_script("function render() end"));
}

// A run whose caller has gone is stopped at its next hook; one started after the stop request
// ends at its first instruction. The time limit is long enough that only the stop can end them.
TEST(LuaTimeLimit, ACancelledRunStopsLongBeforeItsLimit) {
    ScriptLimits limits;
    limits.top_level = std::chrono::seconds(45);
    struct Case {
        const char* what;
        bool cancel_first;
    };
    for (const Case& c : {Case{"cancelled while it runs", false}, Case{"cancelled before it starts", true}}) {
        auto stop = std::make_shared<RunCancel>();
        if (c.cancel_first) stop->cancel();
        std::optional<util::Status> status;
        std::thread worker([&] {
            RunCancelScope scope(stop);
            status = validate_script("while true do end function render() end", limits);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto cancelled_at = Clock::now();
        stop->cancel();
        worker.join();
        EXPECT_LT(Clock::now() - cancelled_at, kGenerous) << c.what;
        ASSERT_TRUE(status) << c.what;
        EXPECT_FALSE(*status) << c.what;
    }
    // A later run on a thread without the scope is not affected.
    EXPECT_TRUE(validate_script("function render() end", limits));
}

// Time limits long enough that only memory can stop these scripts, however slow the machine.
ScriptLimits small_memory() {
    ScriptLimits limits;
    limits.top_level = std::chrono::seconds(60);
    limits.frame = std::chrono::seconds(60);
    limits.memory_bytes = std::size_t{16} << 20;
    return limits;
}

TEST(LuaMemoryLimit, AllocationsPastTheCapFail) {
    const char* hog = "local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 4096) .. i end";
    const std::string error = instantiation_error(hog, options_with_processors(1, small_memory()));
    EXPECT_EQ(error, "Lua-Kompilierungsfehler: runtime error: not enough memory (script memory limit of 16 MiB)");

    const util::Status validation = validate_script(hog, small_memory());
    ASSERT_FALSE(validation);
    EXPECT_EQ(validation.error(), "Lua-Fehler: runtime error: not enough memory (script memory limit of 16 MiB)");

    auto effect = make_effect(std::string("function render() ") + hog + " end", options_with_processors(1, small_memory()));
    ASSERT_TRUE(effect);
    std::vector<LinRgba> output(1);
    effect->render(strip_context(1), {}, output);
    EXPECT_EQ(effect->take_error(), "runtime error: not enough memory (script memory limit of 16 MiB)");
    EXPECT_FALSE(effect->retired());
}

TEST(LuaMemoryLimit, ACaughtMemoryErrorLeavesTheStateUsable) {
    auto effect = make_effect(R"(
        local ok = pcall(string.rep, "x", 64 * 1024 * 1024)
        assert(not ok)
        function render()
          local big = {}
          local ok2 = pcall(function() for i = 1, 1e9 do big[i] = {i} end end)
          big = nil
          collectgarbage()
          set_led_rgb(0, ok2 and 0 or 1, 0, 0)
        end)",
                              options_with_processors(1, small_memory()));
    ASSERT_TRUE(effect);
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<LinRgba> output(1);
        effect->render(strip_context(1), {}, output);
        EXPECT_EQ(effect->take_error(), std::nullopt);
        EXPECT_EQ(output[0].r, 1.0f);
    }
}

// Sets the process-wide memory budget for one test and puts the default back.
class ScopedBudget {
public:
    explicit ScopedBudget(std::size_t bytes) { set_script_memory_budget(bytes); }
    ~ScopedBudget() { set_script_memory_budget(kDefaultScriptMemoryBudget); }
    ScopedBudget(const ScopedBudget&) = delete;
    ScopedBudget& operator=(const ScopedBudget&) = delete;
};

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Holds 3 MiB for as long as its state lives.
const std::string kHolder = "held = string.rep('x', 3 * 1024 * 1024) function render() end";

TEST(LuaMemoryBudget, StartsPastTheBudgetAreRefusedAndTheTotalStaysUnderIt) {
    const std::size_t before = script_memory_in_use();
    ScopedBudget budget(before + 16 * kMiB);
    const std::string refusal =
        "Lua-Initialisierung: Skript-Speicherbudget von " + std::to_string((before >> 20) + 16) + " MiB erschoepft";
    {
        std::vector<util::Result<EffectInstancePtr>> started;
        std::string first_refusal;
        for (int i = 0; i < 12 && first_refusal.empty(); ++i) {
            started.push_back(make_lua_effect(script_definition(kHolder), options_with_processors(1)));
            if (!started.back()) first_refusal = started.back().error();
            EXPECT_LE(script_memory_in_use(), script_memory_budget());
        }
        EXPECT_EQ(first_refusal, refusal);
        EXPECT_TRUE(ends_in_budget_exhausted(first_refusal));
        EXPECT_GE(started.size(), 4u);  // each start below the budget was made
        const util::Status validation = validate_script(kHolder);
        ASSERT_FALSE(validation);
        EXPECT_EQ(validation.error(), refusal);
    }
    // Closed states give their memory back, and starts succeed again.
    EXPECT_EQ(script_memory_in_use(), before);
    EXPECT_TRUE(make_effect(kHolder, options_with_processors(1)));
    EXPECT_EQ(script_memory_in_use(), before);
}

// A refusal for the budget reads so whatever the budget was when it was refused.
TEST(LuaMemoryBudget, ARefusalForTheBudgetIsToldByItsText) {
    const struct {
        const char* text;
        bool refused_for_the_budget;
    } cases[] = {
        {"Lua-Initialisierung: Skript-Speicherbudget von 512 MiB erschoepft", true},
        {"Lua-Initialisierung: Skript-Speicherbudget von 24 MiB erschoepft", true},
        {"Skript-Speicherbudget von 0 MiB erschoepft", true},
        {"Lua-Initialisierung: Skript-Speicherbudget von  MiB erschoepft", false},
        {"Lua-Kompilierungsfehler: [string \"effect\"]:1: boom MiB erschoepft", false},
        {"Lua-Initialisierung: Skript-Speicherbudget von 512 MiB erschoepft.", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ends_in_budget_exhausted(c.text), c.refused_for_the_budget) << c.text;
}

// Resident memory of this process, from /proc/self/status; 0 when it cannot be read.
std::size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;  // kB
    return 0;
}

TEST(LuaMemoryBudget, ManyFixturesHoldingMuchStayWithinTheBudget) {
    // Twelve fixtures, each with a script that holds 24 MiB: without a budget that is 288 MiB.
    const std::size_t before = script_memory_in_use();
    ScopedBudget budget(before + 64 * kMiB);
    const std::size_t resident_before = resident_bytes();
    ASSERT_GT(resident_before, 0u);
    std::vector<util::Result<EffectInstancePtr>> fixtures;
    for (int i = 0; i < 12; ++i)
        fixtures.push_back(make_lua_effect(
            script_definition("held = string.rep('x', 24 * 1024 * 1024) function render() end"),
            options_with_processors(1)));
    const auto refused = std::count_if(fixtures.begin(), fixtures.end(), [](const auto& f) { return !f; });
    EXPECT_GE(refused, 9);
    EXPECT_LE(script_memory_in_use(), script_memory_budget());
    // What the allocator cannot see (its own bookkeeping, freed pages kept) gets 16 MiB of room.
    EXPECT_LT(resident_bytes(), resident_before + 64 * kMiB + 16 * kMiB);
}

TEST(LuaMemoryBudget, EveryStateOfAParallelEffectCounts) {
    const std::size_t before = script_memory_in_use();
    ScopedBudget budget(before + 16 * kMiB);
    const std::string parallel_holder = "parallel = true " + kHolder;
    {
        auto effect = make_effect(parallel_holder, options_with_processors(4));
        ASSERT_TRUE(effect);
        EXPECT_EQ(effect->state_count(), 4u);
        EXPECT_GE(script_memory_in_use() - before, 4 * 3 * kMiB);
        EXPECT_TRUE(starts_with(instantiation_error(parallel_holder, options_with_processors(4)),
                                "Lua-Initialisierung: Skript-Speicherbudget von "));
        EXPECT_LE(script_memory_in_use(), script_memory_budget());
    }
    EXPECT_EQ(script_memory_in_use(), before);
}

TEST(LuaMemoryBudget, ARenderPastTheBudgetFailsLikeOnePastTheCap) {
    const std::size_t before = script_memory_in_use();
    ScopedBudget budget(before + 8 * kMiB);
    auto effect = make_effect("function render() local t = string.rep('x', 16 * 1024 * 1024) end",
                              options_with_processors(1));
    ASSERT_TRUE(effect);
    std::vector<LinRgba> output(1);
    effect->render(strip_context(1), {}, output);
    EXPECT_EQ(effect->take_error(), "runtime error: not enough memory (script memory budget of " +
                                        std::to_string((before >> 20) + 8) + " MiB exhausted)");
    EXPECT_FALSE(effect->retired());
    EXPECT_LE(script_memory_in_use(), script_memory_budget());
}

}  // namespace
}  // namespace lumavant::effects::lua

/*
 * Exercises a Dispatcher through its public calls: bodies are added by hand or by the register
 * functions, an Invocation goes into invoke, and the Reply comes back through a Responder
 * callback. An answer may arrive on another thread, so replies are collected in Answers and waited
 * for there. The runners handed to the Dispatcher's constructor decide where its jobs execute, and
 * the tests pass inline, thread-starting or merely queueing ones to make the order of work
 * visible. The first test needs no dispatcher and checks the command table alone.
 */
#include "commands/dispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "commands/register.h"
#include "json/reader.h"
#include "json/writer.h"

namespace lumavant::commands {
namespace {

using namespace std::chrono_literals;

// Uses EXPECT because ASSERT only works in functions returning void: malformed text marks the test
// as failed, but the caller still gets whatever value the reader left.
json::Value parse(std::string_view text) {
    json::Value value;
    json::Reader reader(text);
    EXPECT_TRUE(reader.read_value(value)) << text;
    return value;
}

// Hooks stay at their defaults and no state is attached, which is enough for commands that fail at
// their arguments or never touch the state.
state::AppHandle make_app() { return std::make_shared<state::Application>(state::Application::Hooks{}); }

// Collects answers from any thread.
class Answers {
public:
    // The callback holds a bare `this`, so the Answers object must stay alive until the last reply
    // has come in.
    Responder responder() {
        return [this](Reply reply) {
            std::lock_guard lock(mutex_);
            replies_.push_back(std::move(reply));
            changed_.notify_all();
        };
    }
    // Returns a copy taken under the lock. The predicate also covers replies that came in before
    // the wait began. After 10 seconds it returns whatever is there, so callers have to check the
    // size themselves.
    std::vector<Reply> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return replies_.size() >= count; });
        return replies_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Reply> replies_;
};

// Blocks until the one reply is in, whichever thread it comes from. A timeout turns into a failure
// reply, so front() is not called on an empty vector and the caller's comparison prints a readable
// text.
Reply call(Dispatcher& dispatcher, std::string command, std::string_view args = "{}") {
    Answers answers;
    Invocation invocation;
    invocation.command = std::move(command);
    invocation.args = parse(args);
    dispatcher.invoke(std::move(invocation), answers.responder());
    auto replies = answers.wait_for(1);
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? Reply::failure("no answer") : replies.front();
}

// Marks the test as failed when the reply was a success, and gives a placeholder when the value is
// no string, so a wrong reply shows up as a text mismatch rather than a null dereference.
std::string error_of(const Reply& reply) {
    EXPECT_FALSE(reply.ok);
    const std::string* text = reply.value.get_string();
    return text ? *text : std::string("(not a text)");
}

TEST(CommandTable, Holds105DistinctCommands) {
    // The set drops repeated names, while `tasks` counts entries of the table.
    std::set<std::string_view> names;
    std::size_t tasks = 0;
    for (const CommandEntry& entry : command_table()) {
        EXPECT_FALSE(entry.name.empty());
        names.insert(entry.name);
        if (entry.runs_on == RunsOn::Task) ++tasks;
    }
    // Both numbers change together with the table: a new task command raises them to 106 and 19, a
    // new window command only the first.
    EXPECT_EQ(names.size(), 105u);
    EXPECT_EQ(tasks, 18u);
    EXPECT_EQ(command_runs_on("get_active_effects"), RunsOn::Task);
    EXPECT_EQ(command_runs_on("get_sequence"), RunsOn::Task);
    for (const char* name : {"export_wled", "export_tpm2", "export_scn", "export_artnet_stream", "read_audio_file"}) {
        EXPECT_EQ(command_runs_on(name), RunsOn::Task) << name;
    }
    EXPECT_EQ(command_runs_on("greet"), RunsOn::Window);
    // The lookup is case-sensitive, and an unknown name gives no runner at all instead of a
    // default one.
    EXPECT_EQ(command_runs_on("Greet"), std::nullopt);
}

// The table's names that no area registers a body for yet. An area that registers its commands
// takes its names out of this list; when every area is done the list is empty.
const std::set<std::string_view> kNamesWithoutBody = {};

// Comparing whole sets catches both directions: a table name that lost its body, and a listed name
// that has one by now. The empty refused_names shows that no register function tried a name
// outside the table.
TEST(Dispatcher, EveryTableNameHasABodyButTheListedOnes) {
    Dispatcher dispatcher(make_app(), nullptr);
    register_all_commands(dispatcher);
    EXPECT_TRUE(dispatcher.refused_names().empty());
    std::set<std::string_view> without_body;
    for (const CommandEntry& entry : command_table()) {
        if (!dispatcher.has(entry.name)) without_body.insert(entry.name);
    }
    EXPECT_EQ(without_body, kNamesWithoutBody);
}

// A refused name is reported twice, in add's result and in refused_names. The second way lets the
// test above notice refusals that happen inside register_all_commands.
TEST(Dispatcher, RefusesANameOutsideTheTableAndKeepsIt) {
    Dispatcher dispatcher(make_app(), nullptr);
    auto refused = dispatcher.add("greet_all", [](CommandRequest&) { return Reply::success(); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "`greet_all` is not a command of the table");
    EXPECT_EQ(dispatcher.refused_names(), std::vector<std::string>{"greet_all"});
    EXPECT_FALSE(dispatcher.has("greet_all"));
    EXPECT_EQ(error_of(call(dispatcher, "greet_all")), "Command greet_all not found");
}

TEST(Dispatcher, NamesMatchExactly) {
    Dispatcher dispatcher(make_app(), nullptr);
    register_core_commands(dispatcher);
    EXPECT_TRUE(call(dispatcher, "greet", R"({"name":"Ada"})").ok);
    // Variants in case, spacing and length, then the empty name. `list_effects` is in the table
    // but gets no body from register_core_commands, so it answers just like an unknown name.
    for (std::string name : {"Greet", "greet ", " greet", "gree", "greeting", "", "list_effects"}) {
        // The name is quoted back unchanged: for the empty one the text has two spaces, "Command
        // not found".
        EXPECT_EQ(error_of(call(dispatcher, name)), "Command " + name + " not found") << name;
    }
    EXPECT_FALSE(dispatcher.add("no_such_command", [](CommandRequest&) { return Reply::success(); }));
}

TEST(Dispatcher, GreetAnswersItsGreeting) {
    Dispatcher dispatcher(make_app(), nullptr);
    register_core_commands(dispatcher);
    Reply reply = call(dispatcher, "greet", R"({"name":"Ada"})");
    // The compact text includes the JSON quotes, so this also shows that the reply is a plain
    // string and not an object.
    EXPECT_EQ(json::to_compact(reply.value), R"("Hallo, Ada! Willkommen bei Lumavant Studio.")");
}

TEST(Dispatcher, ValidatesLuaScripts) {
    Dispatcher dispatcher(make_app(), nullptr);
    register_core_commands(dispatcher);
    Reply valid = call(dispatcher, "validate_lua_script", R"({"sourceCode":"function render() end"})");
    EXPECT_TRUE(valid.ok);
    EXPECT_TRUE(valid.value.is_null());
    std::string syntax = error_of(call(dispatcher, "validate_lua_script", R"({"sourceCode":"function render("})"));
    // rfind with position 0 can only match at the start, so it is a prefix check. What follows the
    // prefix is the Lua compiler's own message and is left open.
    EXPECT_EQ(syntax.rfind("Lua-Fehler: ", 0), 0u) << syntax;
    // `x = 1` compiles, so this error comes from the separate check for a render function.
    EXPECT_EQ(error_of(call(dispatcher, "validate_lua_script", R"({"sourceCode":"x = 1"})")),
              "Lua-Skript muss eine `function render() ... end` definieren.");
    EXPECT_EQ(error_of(call(dispatcher, "validate_lua_script", "{}")),
              "invalid args `sourceCode` for command `validate_lua_script`: command validate_lua_script missing "
              "required key sourceCode");
}

// A command reads its arguments in its declared order and answers the first that fails, even
// when a later one (or the state, which this application does not manage) fails as well.
TEST(Dispatcher, ACommandAnswersItsFirstFailingArgument) {
    struct Case {
        const char* command;
        const char* args;
        const char* missing;
    };
    // Each row supplies the arguments that are read before the missing one. For
    // reorder_fixture_in_gruppe, deviceId, gruppeId and fixtureId are given, so newIndex is the
    // first to fail.
    const Case cases[] = {
        {"add_fixture_gruppe", "{}", "deviceId"},
        {"reorder_fixture_in_gruppe", R"({"deviceId":"d","gruppeId":"g","fixtureId":"f"})", "newIndex"},
        {"set_canvas_fixture_position", R"({"fixtureId":"f","x":1})", "y"},
        {"set_master_brightness", "{}", "value"},
        {"save_preset", R"({"name":"n","description":"d","slotsJson":"[]"})", "color"},
        {"update_script_in_library", R"({"id":"i","name":"n"})", "description"},
        {"update_udp_protocol_device", R"({"id":"i","name":"n","ip":"10.0.0.1","port":1})", "protocol"},
        {"log_frontend_error", R"({"level":"warn","message":"m"})", "source"},
        {"export_tpm2", R"({"sequenceJson":"{}","path":"p","framerate":30,"deviceId":"d"})", "variant"},
    };
    // Runs every job inside invoke, so window and task commands alike have answered by the time it
    // returns.
    auto inline_run = [](std::function<void()> job) { job(); };
    Dispatcher dispatcher(make_app(), inline_run, inline_run);
    register_all_commands(dispatcher);
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(call(dispatcher, c.command, c.args)),
                  fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", c.missing,
                              c.command, c.command, c.missing));
    }
}

TEST(Dispatcher, AThrowingBodyIsAnsweredAndTheNextRequestGoesOn) {
    Dispatcher dispatcher(make_app(), nullptr);
    // The explicit `-> Reply` is needed: a lambda that only throws would be deduced to return
    // void. The exception's what() becomes the error text.
    ASSERT_TRUE(dispatcher.add("list_effects", [](CommandRequest&) -> Reply { throw std::runtime_error("kaputt"); }));
    register_core_commands(dispatcher);
    EXPECT_EQ(error_of(call(dispatcher, "list_effects")), "kaputt");
    EXPECT_TRUE(call(dispatcher, "greet", R"({"name":"x"})").ok);
}

TEST(Dispatcher, WindowCommandsRunOneAtATimeInArrivalOrderAndTasksBesideThem) {
    std::vector<std::thread> task_threads;
    std::mutex task_mutex;
    // Every task job gets its own thread, kept so that it can be joined at the end; destroying a
    // std::thread that is still joinable terminates the program.
    Dispatcher dispatcher(make_app(), [&](std::function<void()> job) {
        std::lock_guard lock(task_mutex);
        task_threads.emplace_back(std::move(job));
    });
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::mutex order_mutex;
    std::vector<std::string> order;
    std::atomic<bool> release{false};
    // `running` counts the bodies inside at this moment, so an overlap of two would show up as 2
    // in `most`.
    auto window_body = [&](CommandRequest& request) {
        int now = ++running;
        most = std::max(most.load(), now);
        // Only the task body sets `release`. If tasks queued behind window commands, "first" would
        // never get past this loop.
        if (request.text("name").value_or("") == "first") {
            while (!release) std::this_thread::sleep_for(1ms);
        }
        {
            std::lock_guard lock(order_mutex);
            order.push_back(request.text("name").value_or("?"));
        }
        --running;
        return Reply::success();
    };
    ASSERT_TRUE(dispatcher.add("greet", window_body));
    ASSERT_TRUE(dispatcher.add("get_active_effects", [&](CommandRequest&) {
        release = true;  // a task runs while the first window command still holds the thread
        return Reply::success(json::Value("task"));
    }));

    Answers answers;
    // invoke has to return while "first" is still blocked; otherwise the task that frees it could
    // not be sent.
    for (std::string name : {"first", "second", "third"}) {
        Invocation invocation;
        invocation.command = "greet";
        invocation.args = json::Value::object({{"name", name}});
        dispatcher.invoke(std::move(invocation), answers.responder());
    }
    Invocation task;
    task.command = "get_active_effects";
    dispatcher.invoke(std::move(task), answers.responder());
    // Three window replies and one task reply. Their mutual order is not checked, because the task
    // and "first" may finish either way round.
    auto replies = answers.wait_for(4);
    EXPECT_EQ(replies.size(), 4u);
    // Read without order_mutex: each body pushes its name before it replies, and all replies are
    // in.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(most.load(), 1);
    std::lock_guard lock(task_mutex);
    for (auto& thread : task_threads) thread.join();
}

// A staged command takes its copy on the window runner, in arrival order among the window
// commands, and works on the staged runner; a window command cannot be staged.
TEST(Dispatcher, AStagedCommandCopiesInTheWindowOrderAndWorksOnItsOwnRunner) {
    // The runners only store jobs, so the test decides when each stage runs and everything stays
    // on one thread.
    std::vector<std::function<void()>> window_jobs;
    std::vector<std::function<void()>> staged_jobs;
    // The constructor takes the task runner, the window runner and the staged runner in this
    // order. No plain task command is sent here, so the first may be null.
    Dispatcher dispatcher(
        make_app(), nullptr, [&](std::function<void()> job) { window_jobs.push_back(std::move(job)); },
        [&](std::function<void()> job) { staged_jobs.push_back(std::move(job)); });
    std::vector<std::string> order;
    ASSERT_TRUE(dispatcher.add("greet", [&](CommandRequest& request) {
        order.push_back(request.text("name").value_or("?"));
        return Reply::success();
    }));
    // The first stage runs in window order and returns the second as a closure. That closure
    // outlives this call, so it may only refer to things that last longer, such as the test's
    // `order`. It receives the request again with the arguments still readable.
    ASSERT_TRUE(dispatcher.add_staged("export_wled", [&](CommandRequest& request) -> CommandBody {
        order.push_back("copy " + request.text("path").value_or("?"));
        return [&order](CommandRequest& rest) {
            order.push_back("work " + rest.text("path").value_or("?"));
            return Reply::success(json::Value("written"));
        };
    }));
    auto refused = dispatcher.add_staged("list_effects", [](CommandRequest&) { return CommandBody(); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "`list_effects` is a window command and cannot be staged");
    EXPECT_FALSE(dispatcher.has("list_effects"));

    Answers answers;
    auto send = [&](std::string command, json::Value args) {
        Invocation invocation;
        invocation.command = std::move(command);
        invocation.args = std::move(args);
        dispatcher.invoke(std::move(invocation), answers.responder());
    };
    send("greet", json::Value::object({{"name", "before"}}));
    send("export_wled", json::Value::object({{"path", "show.wled"}}));
    send("greet", json::Value::object({{"name", "after"}}));
    // The copy stage counts as a window job, and the staged runner gets nothing until that stage
    // has run.
    ASSERT_EQ(window_jobs.size(), 3u);
    EXPECT_TRUE(staged_jobs.empty());
    // Works only as long as no job adds to window_jobs while running, since push_back could
    // invalidate the loop's iterators.
    for (auto& job : window_jobs) job();
    EXPECT_EQ(order, (std::vector<std::string>{"before", "copy show.wled", "after"}));
    ASSERT_EQ(staged_jobs.size(), 1u);
    staged_jobs.front()();
    EXPECT_EQ(order.back(), "work show.wled");
    auto replies = answers.wait_for(3);
    ASSERT_EQ(replies.size(), 3u);
    // Both greet replies came during the window loop, so the staged reply, sent only after the
    // work stage, is the last.
    EXPECT_EQ(replies.back().value, json::Value("written"));
}

}  // namespace
}  // namespace lumavant::commands

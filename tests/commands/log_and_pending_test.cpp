/*
 * Tests the log commands and the pending-request commands by calling them on a real dispatcher and
 * looking at the reply and its side effects. Frontend records are caught in memory by a
 * ScopedCapture, while the file commands work on app.log in a temporary data folder. The reveal
 * tests replace PATH and supply their own xdg-open script, which leaves files behind that the test
 * polls for. PATH belongs to the whole process, so these tests must not run in parallel threads.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/register.h"
#include "json/writer.h"
#include "logging/app_logger.h"
#include "logging/capture.h"
#include "util/fs.h"

namespace lumavant::commands {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Owns a folder whose name joins the process id and a counter, so test programs running side by
// side and several objects in one program do not collide. In process 4711 the first two end in
// 4711-0 and 4711-1. The folder and its content go away with the object.
class TempDir {
public:
    TempDir() {
        static int counter = 0;
        path_ = fs::temp_directory_path() /
                ("lumavant-cmd-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload reports a failed removal through its argument. An exception
        // leaving a destructor would end the test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A dispatcher whose window commands run inline, over an application with the given data folder.
struct Fixture {
    // Takes a Result so that a test can pass either a folder or an error. The hook keeps its own
    // copy and returns it each time it is asked, so the outcome stays the same for the fixture's
    // lifetime.
    explicit Fixture(util::Result<fs::path> data) {
        state::Application::Hooks hooks;
        hooks.data_dir = [data] { return data; };
        app = std::make_shared<state::Application>(std::move(hooks));
        dispatcher = std::make_unique<Dispatcher>(app, nullptr, [](std::function<void()> job) { job(); });
        register_all_commands(*dispatcher);
    }
    Reply call(std::string command, json::Value args = json::Value::object()) {
        Invocation invocation;
        invocation.command = std::move(command);
        invocation.args = std::move(args);
        // The callback writes to this local by reference, so the answer has to arrive before
        // invoke returns. If it does not, the placeholder is what the test sees.
        Reply out = Reply::failure("no answer");
        dispatcher->invoke(std::move(invocation), [&](Reply reply) { out = std::move(reply); });
        return out;
    }
    state::AppHandle app;
    std::unique_ptr<Dispatcher> dispatcher;
};

// Works for failures as well, since their error text is also held in the value. A null or non-text
// value becomes a marker, so a comparison fails readably instead of dereferencing a null pointer.
std::string text_of(const Reply& reply) {
    const std::string* text = reply.value.get_string();
    return text ? *text : std::string("(not a text)");
}

TEST(LogCommands, FrontendRecordsMapTheirLevelAndTarget) {
    Fixture f(fs::path("/nonexistent"));
    logging::ScopedCapture capture(logging::LevelFilter::Info);
    struct Case {
        std::string level;
        logging::Level expected;
    };
    // Only the exact lower-case words warn and error select their level. Other texts fall back to
    // Info, including the near misses WARN and warning, the empty text and even debug.
    const std::vector<Case> cases = {
        {"warn", logging::Level::Warn},  {"error", logging::Level::Error}, {"warning", logging::Level::Info},
        {"Error", logging::Level::Info}, {"WARN", logging::Level::Info},   {"debug", logging::Level::Info},
        {"", logging::Level::Info},
    };
    for (const Case& c : cases) {
        capture.clear();
        Fixture fresh(fs::path("/nonexistent"));  // its own throttle: one source writes one line per interval
        Reply reply = fresh.call("log_frontend_error",
                             json::Value::object({{"level", c.level}, {"source", "devices.load"}, {"message", "m"}}));
        EXPECT_TRUE(reply.ok);
        EXPECT_TRUE(reply.value.is_null());
        auto records = capture.records();
        ASSERT_EQ(records.size(), 1u) << c.level;
        EXPECT_EQ(records[0].level, c.expected) << c.level;
        EXPECT_EQ(records[0].target, "frontend::devices.load");
        EXPECT_EQ(records[0].message, "m");
    }
    capture.clear();
    // The source is appended to the prefix unchanged, even when it contains `::` itself, and an
    // empty message is still logged. The shared fixture f has written nothing before, so its
    // throttle lets this record through.
    EXPECT_TRUE(f.call("log_frontend_error", json::Value::object({{"level", "info"}, {"source", "a::Editor"}, {"message", ""}})).ok);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].target, "frontend::a::Editor");
    // The message is absent here as well, but the wrong type of source is reported first, along
    // with the offending value.
    EXPECT_EQ(text_of(f.call("log_frontend_error", json::Value::object({{"level", "info"}, {"source", 3}}))),
              "invalid args `source` for command `log_frontend_error`: invalid type: integer `3`, expected a string");
}

// A page that reports every new error text (the scripts view while a script is typed) writes one
// line per source and a few seconds, whatever the texts, so that app.log keeps its session start.
TEST(LogCommands, FrontendRecordsAreThrottledPerSource) {
    Fixture f(fs::path("/nonexistent"));
    logging::ScopedCapture capture(logging::LevelFilter::Info);
    // These 1000 calls have to finish within one throttle interval; a slower run would give a
    // source its second line.
    for (int i = 0; i < 500; ++i) {
        for (std::string source : {"scripts.error", "devices.load"}) {
            Reply reply = f.call("log_frontend_error", json::Value::object({{"level", "error"},
                                                                            {"source", source},
                                                                            {"message", "attempt " + std::to_string(i)}}));
            // A suppressed record is answered exactly like a written one, so the page does not get
            // an error for reporting too often.
            EXPECT_TRUE(reply.ok);
            EXPECT_TRUE(reply.value.is_null());
        }
    }
    auto records = capture.records();
    // One record per source remains, in the order of first use, and it carries the first text
    // rather than the latest.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].target, "frontend::scripts.error");
    EXPECT_EQ(records[0].message, "attempt 0");
    EXPECT_EQ(records[1].target, "frontend::devices.load");
}

TEST(LogCommands, ReadAndClearTheFileInTheDataFolder) {
    TempDir dir;
    Fixture f(dir.path());
    Reply missing = f.call("read_log_file");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(text_of(missing), "Failed to read log file: No such file or directory (os error 2)");

    // Clearing a log that does not exist creates an empty one, so the next read succeeds with an
    // empty text instead of failing as above.
    Reply cleared = f.call("clear_log_file");
    EXPECT_TRUE(cleared.ok);
    EXPECT_TRUE(fs::exists(dir.path() / "app.log"));
    EXPECT_EQ(text_of(f.call("read_log_file")), "");

    { std::ofstream(dir.path() / "app.log") << "line one\nzwei \xc3\xbc\n"; }
    EXPECT_EQ(text_of(f.call("read_log_file")), "line one\nzwei \xc3\xbc\n");
    EXPECT_TRUE(f.call("clear_log_file").ok);
    EXPECT_EQ(fs::file_size(dir.path() / "app.log"), 0u);

    { std::ofstream(dir.path() / "app.log") << "bad \xff byte"; }
    // The byte 0xff can never occur in UTF-8. The read fails as a whole rather than returning the
    // text with a replacement character.
    EXPECT_EQ(text_of(f.call("read_log_file")), "Failed to read log file: stream did not contain valid UTF-8");

    // Even the parent of this data folder is absent, so app.log cannot be created in it. Only the
    // start of the message is compared because the rest is the system's reason.
    Fixture no_folder(fs::path(dir.path() / "missing" / "deeper"));
    EXPECT_EQ(text_of(no_folder.call("clear_log_file")).rfind("Failed to clear log file: ", 0), 0u);
}

// After the logger has cut app.log, the viewer reads and clears the new app.log; app.log.1 keeps
// what came before the cut.
TEST(LogCommands, AfterACutTheViewerReadsTheNewFile) {
    TempDir dir;
    Fixture f(dir.path());
    auto logger = logging::AppLogger::open(dir.path() / "app.log");
    ASSERT_TRUE(logger) << logger.error();
    const std::string line(4000, 'f');
    // Logs until the byte count drops, which is the sign of a cut: the loop goes on while the
    // count is at least what it was before the last line. With 4000 characters a line and the
    // limit of 1048576 bytes this takes roughly 260 rounds.
    for (std::uint64_t before = 0; before <= (*logger)->bytes_written();) {
        before = (*logger)->bytes_written();
        (*logger)->log(logging::Record{logging::Level::Info, "x", line});
    }

    const std::string text = text_of(f.call("read_log_file"));
    EXPECT_TRUE(text.ends_with("] [INFO] [logging] === Log truncated after exceeding 1048576 bytes ===\n")) << text.substr(0, 100);
    // The only line break is the last character, so the new file holds just the notice and the
    // line that led to the cut is not in it.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    EXPECT_TRUE(f.call("clear_log_file").ok);
    EXPECT_EQ(text_of(f.call("read_log_file")), "");
    (*logger)->log(logging::Record{logging::Level::Info, "x", "after clearing"});
    // The logger stayed open while the command cleared the file, and its next line must still land
    // in the file the viewer reads.
    EXPECT_TRUE(text_of(f.call("read_log_file")).ends_with("] [INFO] [x] after clearing\n"));
    ASSERT_TRUE(fs::exists(dir.path() / "app.log.1"));
    EXPECT_NE(util::read_file(dir.path() / "app.log.1")->find("=== Lumavant Studio session started ==="), std::string::npos);
}

TEST(LogCommands, WithoutADataFolderTheFileCommandsFail) {
    Fixture f(util::err("no home"));
    for (std::string command : {"read_log_file", "clear_log_file", "reveal_log_file"})
        EXPECT_EQ(text_of(f.call(command)), "App data directory not found: no home") << command;
}

// Puts a fake xdg-open first on PATH for the scope.
class FakeOpener {
public:
    // PATH becomes dir/bin alone, without the previous folders. With present set to false the
    // folder stays empty, so looking up xdg-open fails even on a machine that has one installed.
    explicit FakeOpener(const fs::path& dir, bool present) : previous_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        fs::path bin = dir / "bin";
        fs::create_directories(bin);
        if (present) {
            std::ofstream script(bin / "xdg-open");
            // The script writes each argument followed by a bar, first to a .tmp file that it then
            // renames, so the polling test never reads a half-written result. It calls mv by its
            // full path because PATH no longer leads to it.
            script << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << (dir / "opened").string() << ".tmp\"\n/bin/mv \""
                   << (dir / "opened").string() << ".tmp\" \"" << (dir / "opened").string() << "\"\n";
            // The script must be flushed and closed before it is run; Linux refuses to execute a
            // file that is still open for writing.
            script.close();
            fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        }
        ::setenv("PATH", bin.c_str(), 1);
    }
    ~FakeOpener() { ::setenv("PATH", previous_.c_str(), 1); }

private:
    // A copy, because the pointer from getenv may become invalid once setenv changes the variable.
    std::string previous_;
};

TEST(LogCommands, RevealOpensTheFolderWithoutAShell) {
    TempDir dir;
    Fixture f(dir.path());
    {
        FakeOpener opener(dir.path(), true);
        Reply reply = f.call("reveal_log_file");
        EXPECT_TRUE(reply.ok) << text_of(reply);
    }
    // The reply does not wait for the opener to finish, so its result is polled for, with a limit
    // of ten seconds.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(dir.path() / "opened") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    auto opened = util::read_text_file(dir.path() / "opened");
    ASSERT_TRUE(opened);
    // One bar at the end means exactly one argument, the folder itself and not app.log. Two
    // arguments a and b would have given `a|b|`.
    EXPECT_EQ(*opened, dir.path().string() + "|");

    // Another studio's commands: this one's opener may still be ending, and meanwhile a reveal is
    // answered as that one was.
    Fixture other(dir.path());
    FakeOpener missing(dir.path() / "empty", false);
    EXPECT_EQ(text_of(other.call("reveal_log_file")), "Failed to open Explorer: No such file or directory (os error 2)");
}

// A file that does not exist yet gives an empty list, so the test can poll it before the opener
// has started.
std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Signal 0 delivers nothing and only checks whether the process can be signalled. An ended child
// still counts as present until its parent has collected it, so this turns true only after that.
bool process_gone(const std::string& pid) { return ::kill(std::stoi(pid), 0) != 0; }

// A page that calls reveal in a loop starts one file manager at a time: while the one started last
// still runs, a call is answered as that one was, without a new process or a new waiting thread.
TEST(LogCommands, RevealStartsOneOpenerAtATime) {
    TempDir dir;
    Fixture f(dir.path());
    const fs::path starts = dir.path() / "starts";
    const fs::path release = dir.path() / "release";
    FakeOpener path(dir.path(), false);  // PATH is dir/bin for the scope; the opener is written here
    {
        std::ofstream script(dir.path() / "bin" / "xdg-open");
        // Each opener appends its process id to starts and then stays alive until the release file
        // exists. That gives the test one line per start and control over when the opener ends.
        script << "#!/bin/sh\necho $$ >> \"" << starts.string() << "\"\nwhile [ ! -e \"" << release.string()
               << "\" ]; do /bin/sleep 0.01; done\n";
    }
    fs::permissions(dir.path() / "bin" / "xdg-open", fs::perms::owner_all);
    auto wait_until = [](auto done) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        // Evaluates the condition once more after the loop, so one that came true just at the
        // deadline still counts.
        return done();
    };

    EXPECT_TRUE(f.call("reveal_log_file").ok);
    ASSERT_TRUE(wait_until([&] { return lines_of(starts).size() == 1; }));
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(f.call("reveal_log_file").ok);
    { std::ofstream(release.string()) << ""; }
    const std::string first = lines_of(starts).at(0);
    // The first opener has to be gone before the next call, which would otherwise be answered on
    // its behalf without starting anything.
    ASSERT_TRUE(wait_until([&] { return process_gone(first); }));
    EXPECT_TRUE(f.call("reveal_log_file").ok);  // the first one is done: a new one starts
    // Waits for at least two lines, not exactly two, so a surplus start is reported by the final
    // count instead of running into the timeout.
    ASSERT_TRUE(wait_until([&] { return lines_of(starts).size() >= 2; }));
    // The release file still exists, so the second opener ends by itself. Waiting for that keeps
    // it from outliving the temporary folder.
    ASSERT_TRUE(wait_until([&] {
        auto pids = lines_of(starts);
        return std::all_of(pids.begin(), pids.end(), process_gone);
    }));
    // Twenty-two calls in all lead to two starts: the first, none for the twenty made while it
    // ran, and one after it had ended.
    EXPECT_EQ(lines_of(starts).size(), 2u);
}

TEST(PendingRequests, AreTakenOnceThenNull) {
    Fixture f(fs::path("/nonexistent"));
    state::AppState state;
    state.pending_open_file = "/home/u/show.LUMAVANT";
    state.pending_deep_link = "lumavant://open?path=\"x\"";
    // The state is handed over after the commands were registered, so they have to look it up when
    // called.
    f.app->manage_app_state(state::new_app_state(std::move(state)));

    Reply file = f.call("take_pending_open_file");
    // Comparing the JSON text shows that the value is a string, with the path's upper-case ending
    // kept.
    EXPECT_EQ(json::to_compact(file.value), R"("/home/u/show.LUMAVANT")");
    EXPECT_TRUE(f.call("take_pending_open_file").value.is_null());
    // File and link are held separately: taking the file twice has not used up the link.
    Reply link = f.call("take_pending_deep_link");
    EXPECT_EQ(text_of(link), "lumavant://open?path=\"x\"");
    EXPECT_TRUE(f.call("take_pending_deep_link").ok);
    // Asking again after the link is gone stays a success with null, however often it is repeated.
    EXPECT_TRUE(f.call("take_pending_deep_link").value.is_null());
}

}  // namespace
}  // namespace lumavant::commands

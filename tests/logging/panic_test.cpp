/*
 * Checks that whatever is thrown inside catch_panic comes back as an error result with one Error
 * record, and that an error escaping a thread reaches the log before the process dies. In-process
 * tests set up a ScopedCapture before anything throws and read its records afterwards. The death
 * tests replace the process-wide logger in a child process, so the parent judges by the log file,
 * exit code or standard error.
 */
#include <regex>

#include <gtest/gtest.h>

#include "logging/app_logger.h"
#include "logging/capture.h"
#include "logging/panic.h"
#include "util/fs.h"
#include "util/temp_dir.h"
#include "util/thread.h"

using namespace lumavant::logging;
using lumavant::testing::TempDir;

TEST(CatchPanic, ReturnsValueOrReportsAndReturnsPayload) {
    ScopedCapture capture;
    auto fine = catch_panic([] { return 5; });
    ASSERT_TRUE(fine);
    EXPECT_EQ(*fine, 5);
    EXPECT_TRUE(capture.records().empty());

    // The explicit return type keeps this the value form, since a body that just throws would
    // deduce void. A standard exception carries no source position, hence <unknown> in the
    // message.
    auto failed = catch_panic([]() -> int { throw std::runtime_error("index out of range"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "index out of range");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::Error);
    EXPECT_EQ(records[0].target, "lumavant_studio_lib::logging");
    EXPECT_EQ(records[0].message, "[panic] thread 'main' panicked at <unknown>: index out of range");
}

TEST(CatchPanic, PayloadAndLocationForms) {
    ScopedCapture capture;
    auto non_text = catch_panic([] { throw 42; });
    ASSERT_FALSE(non_text);
    EXPECT_EQ(non_text.error(), "<non-string panic payload>");
    EXPECT_EQ(catch_panic([] { throw std::string("text payload"); }).error(), "text payload");

    int line = 0;
    auto located = catch_panic([&] {
        // Must stay directly above the panic() call: __LINE__ + 1 is that call's line, and the
        // pattern below demands exactly this number.
        line = __LINE__ + 1;
        panic("slot exploded");
    });
    ASSERT_FALSE(located);
    auto records = capture.find(Level::Error, "slot exploded");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(std::regex_match(records[0].message,
                                 std::regex("\\[panic\\] thread 'main' panicked at .*panic_test\\.cpp:" +
                                            std::to_string(line) + ": slot exploded")))
        << records[0].message;
}

TEST(CatchPanic, NamesTheFailingThread) {
    ScopedCapture capture;
    auto named = lumavant::util::spawn_named_thread("render-loop", [] {
        (void)catch_panic([] { throw std::runtime_error("boom"); });
    });
    ASSERT_TRUE(named);
    // Joining before the second thread starts fixes the record order that the indexes below rely
    // on.
    named->join();
    std::thread unnamed([] { (void)catch_panic([] { throw std::runtime_error("boom"); }); });
    unnamed.join();
    auto records = capture.find(Level::Error, "boom");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "[panic] thread 'render-loop' panicked at <unknown>: boom");
    EXPECT_EQ(records[1].message, "[panic] thread '<unnamed>' panicked at <unknown>: boom");
}

TEST(CatchPanic, NothingLoggedWithoutLogger) {
    // Off silences the record but not the result: the caller still gets the failure.
    ScopedCapture capture(LevelFilter::Off);
    EXPECT_FALSE(catch_panic([] { throw std::runtime_error("quiet"); }));
    EXPECT_TRUE(capture.records().empty());
}

// The whole start and a fatal error in a named thread, in a child process: the terminate handler
// writes the panic line into app.log and then the previous handler ends the process.
TEST(PanicHookDeathTest, UncaughtErrorIsLoggedBeforeProcessEnds) {
    TempDir dir;
    std::filesystem::path folder = dir / "data";
    EXPECT_DEATH(
        {
            replace_logger(nullptr);
            init_app_logging(lumavant::util::Result<std::filesystem::path>(folder));
            auto thread = lumavant::util::spawn_named_thread("render-loop", [] { panic("frame buffer gone"); });
            thread->join();
        },
        "");
    // The empty pattern above accepts any output of the child, so the evidence is this file, read
    // after the child has died.
    std::string text = *lumavant::util::read_file(folder / "app.log");
    EXPECT_NE(text.find("] [INFO] [app] === Lumavant Studio session started ===\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] [INFO] [lumavant_studio_lib] Lumavant Studio started\n"), std::string::npos) << text;
    // The file shows the target as logging, where a captured record holds
    // lumavant_studio_lib::logging.
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(\] \[ERROR\] \[logging\] \[panic\] thread 'render-loop' panicked at .*panic_test\.cpp:\d+: frame buffer gone\n)")))
        << text;
}

TEST(InitAppLogging, NoFolderMeansNoLogAndNoMessage) {
    auto before = current_logger();
    LevelFilter filter = max_level();
    init_app_logging(lumavant::util::Result<std::filesystem::path>(lumavant::util::err("no home")));
    EXPECT_EQ(current_logger(), before);
    EXPECT_EQ(max_level(), filter);
}

TEST(InitAppLoggingDeathTest, OpenFailureGoesToStandardError) {
    TempDir dir;
    std::filesystem::create_directories(dir / "data" / "app.log");  // a folder where the file should be
    // Clearing the logger first makes the exit code tell about this start alone: 3 means the
    // failed open left no logger, 4 that one was installed.
    EXPECT_EXIT(
        {
            replace_logger(nullptr);
            init_app_logging(lumavant::util::Result<std::filesystem::path>(dir / "data"));
            std::exit(current_logger() == nullptr ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "Failed to initialize logger: Is a directory \\(os error 21\\)");
}

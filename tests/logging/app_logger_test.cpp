/*
 * Checks the log's line and timestamp formats on their own, then the file logger by writing
 * records in a temporary directory and reading the file back. Opening a logger adds an empty line
 * and a header, so in a new file the first record is at index 2 of the lines. The logger's byte
 * count decides when the file is cut: the old content moves to app.log.1 and a notice starts the
 * new file. The last tests go through the logging macros and so share the process-wide logger and
 * level, which must be put back afterwards.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "logging/app_logger.h"
#include "logging/capture.h"
#include "logging/log.h"
#include "util/fs.h"
#include "util/temp_dir.h"

using namespace lumavant::logging;
using lumavant::testing::TempDir;

namespace {

// Its length serves in size calculations; the date itself is compared in one timestamp case.
const std::string kStamp = "2026-01-05 09:04:07.031";  // every timestamp has this length

// Dereferences the result directly, so the file must exist and be readable at the time of the
// call.
std::string read_all(const std::filesystem::path& path) { return *lumavant::util::read_file(path); }

// The stream is closed on return, so the bytes are in the file before a logger opens it.
void put(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The lines of a file, without their line feeds.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A line feed at the very start gives an empty first entry: "\nab\n" yields "" and "ab".
        // This is why the header is looked for at index 1.
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::shared_ptr<AppLogger> open_logger(const std::filesystem::path& path) {
    auto logger = AppLogger::open(path);
    EXPECT_TRUE(logger) << logger.error();
    return *logger;
}

// Hands the record to the given logger directly, without the macros or the process-wide logger, so
// tests using it need no global state.
void write_record(AppLogger& logger, Level level, std::string_view target, std::string_view message) {
    logger.log(Record{level, target, message});
}

// Matched against a line from lines_of(), so it must not include a line feed.
const std::regex kHeader(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[INFO\] \[app\] === Lumavant Studio session started ===$)");

}  // namespace

TEST(LogLine, TargetTailAndLevelNames) {
    struct Case {
        Level level;
        std::string target;
        std::string line;
    };
    // What follows the last "::" is printed: "frontend::a::b" gives "b". A target without the
    // separator is printed whole, and one that ends with it gives empty brackets.
    const Case cases[] = {
        {Level::Info, "lumavant_studio_lib::control", "[T] [INFO] [control] msg\n"},
        {Level::Warn, "frontend::Editor", "[T] [WARN] [Editor] msg\n"},
        {Level::Error, "frontend::a::b", "[T] [ERROR] [b] msg\n"},
        {Level::Info, "lumavant_studio_lib", "[T] [INFO] [lumavant_studio_lib] msg\n"},
        {Level::Info, "frontend::", "[T] [INFO] [] msg\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_log_line("T", c.level, c.target, "msg"), c.line) << c.target;
}

// A caller's text can neither start a record of its own nor fill the file in one line.
TEST(LogLine, ControlCharactersAreEscapedAndLongMessagesCut) {
    struct Case {
        const char* name;
        std::string target;
        std::string message;
        std::string line;
    };
    // Line breaks turn into a visible backslash and letter, so the forged record stays inside the
    // line of the real one. The case with a NUL passes the length 9, because the string would
    // otherwise end at the NUL. Tabs are left as they are.
    const Case cases[] = {
        {"line feed", "x", "two\nlines", "[T] [INFO] [x] two\\nlines\n"},
        {"a forged record", "frontend::UI", "ok\r\n[2026-01-05 09:04:07.031] [ERROR] [app] forged",
         "[T] [INFO] [UI] ok\\r\\n[2026-01-05 09:04:07.031] [ERROR] [app] forged\n"},
        {"escape and NUL", "x", std::string("a\x1b[31m\0b\x7f", 9), "[T] [INFO] [x] a\\x1b[31m\\x00b\\x7f\n"},
        {"tab stays", "x", "a\tb", "[T] [INFO] [x] a\tb\n"},
        {"a line break in the target", "frontend::a\nb", "m", "[T] [INFO] [a\\nb] m\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_log_line("T", Level::Info, c.target, c.message), c.line) << c.name;

    // 2 << 20 is 2,097,152, the size that the notice at the end of the cut line must name.
    const std::string huge(2 << 20, 'E');
    const std::string line = format_log_line("T", Level::Error, "x", huge);
    // The 100 bytes leave room for what surrounds the message: stamp, level, target and cut
    // notice.
    EXPECT_LT(line.size(), kMaxLogMessageBytes + 100);
    EXPECT_TRUE(line.ends_with(" [... cut, 2097152 bytes in all]\n")) << line.substr(line.size() - 60);
    // The first line feed found is the last byte, so the record is a single line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(AppLoggerRunning, AHugeMessageDoesNotEmptyTheFile) {
    TempDir dir;
    auto logger = open_logger(dir / "app.log");
    write_record(*logger, Level::Info, "x", "before");
    // Uncut, this message alone would exceed the file's limit of 1,048,576 bytes and push out the
    // header and "before".
    write_record(*logger, Level::Error, "frontend::UI", std::string(2 << 20, 'M'));
    std::vector<std::string> lines = lines_of(read_all(dir / "app.log"));
    ASSERT_EQ(lines.size(), 4u);  // empty line, header, "before", the cut message
    EXPECT_TRUE(lines[2].ends_with("] [INFO] [x] before"));
    EXPECT_TRUE(lines[3].ends_with(" bytes in all]"));
}

TEST(LogTimestamp, UtcWithCutMilliseconds) {
    using namespace std::chrono;
    struct Case {
        system_clock::time_point when;
        std::string text;
    };
    // 31,999 microseconds are 31.999 milliseconds and print as .031: the rest is cut, not rounded.
    // A time before 1970 prints as the epoch itself. The last case is the final millisecond before
    // a leap day.
    const Case cases[] = {
        {system_clock::time_point(seconds(1767603847) + microseconds(31999)), "2026-01-05 09:04:07.031"},
        {system_clock::time_point(seconds(0)), "1970-01-01 00:00:00.000"},
        {system_clock::time_point(seconds(-5)), "1970-01-01 00:00:00.000"},
        {system_clock::time_point(seconds(951782399) + milliseconds(999)), "2000-02-28 23:59:59.999"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_log_timestamp(c.when), c.text);
    // The current time is unknown to the test, so the length is what can be compared.
    EXPECT_EQ(log_timestamp().size(), kStamp.size());
}

TEST(AppLoggerStart, NewFileGetsEmptyLineAndHeader) {
    TempDir dir;
    auto logger = open_logger(dir / "app.log");
    std::string text = read_all(dir / "app.log");
    ASSERT_EQ(text[0], '\n');
    std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "");
    EXPECT_TRUE(std::regex_match(lines[1], kHeader)) << lines[1];
    // The count includes the empty line and the header, not just records logged later.
    EXPECT_EQ(logger->bytes_written(), text.size());
}

TEST(AppLoggerStart, SizeRuleAtTheLimit) {
    struct Case {
        std::size_t existing;
        bool emptied;
    };
    // The rule looks at the size found before the header is added: a file of exactly the limit is
    // kept, although the header then takes it past the limit. One byte more and it is emptied.
    const Case cases[] = {{kMaxLogBytes, false}, {kMaxLogBytes + 1, true}, {10, false}};
    for (const Case& c : cases) {
        TempDir dir;
        put(dir / "app.log", std::string(c.existing, 'x'));
        auto logger = open_logger(dir / "app.log");
        std::string text = read_all(dir / "app.log");
        // The header's size depends on the stamp's length and not its date, so kStamp can stand
        // for the real time.
        std::size_t header = start_header(kStamp).size();
        if (c.emptied) {
            EXPECT_EQ(text.size(), header);
            EXPECT_TRUE(std::regex_match(lines_of(text)[1], kHeader));
        } else {
            EXPECT_EQ(text.size(), c.existing + header);
            EXPECT_EQ(text.substr(0, c.existing), std::string(c.existing, 'x'));
        }
        // A kept file's old bytes belong to the count; starting from zero would let the file grow
        // far past the limit.
        EXPECT_EQ(logger->bytes_written(), text.size()) << c.existing;
    }
}

TEST(AppLoggerStart, SecondStartAppendsAnotherHeader) {
    TempDir dir;
    {
        // The inner block releases the first logger before the second one opens the same file.
        auto first = open_logger(dir / "app.log");
        write_record(*first, Level::Info, "lumavant_studio_lib", "first run");
    }
    auto second = open_logger(dir / "app.log");
    std::vector<std::string> lines = lines_of(read_all(dir / "app.log"));
    // An empty line and a header for each start, with the one record between them: 2 + 1 + 2.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[2].ends_with("[INFO] [lumavant_studio_lib] first run"));
    EXPECT_EQ(lines[3], "");
    EXPECT_TRUE(std::regex_match(lines[4], kHeader));
}

TEST(AppLoggerRunning, EmptiedWhenCountGoesAboveLimit) {
    TempDir dir;
    auto logger = open_logger(dir / "app.log");
    const std::string target = "lumavant_studio_lib::engine";
    // One record that brings the count to exactly the limit: the file stays.
    std::size_t overhead = format_log_line(kStamp, Level::Info, target, "").size();
    // Messages longer than this would be cut, and the sizes worked out here would no longer hold.
    const std::size_t chunk = kMaxLogMessageBytes;
    // Stops while there is still room for two records, so that the last two can be sized to fit
    // exactly.
    while (kMaxLogBytes - logger->bytes_written() > 2 * (chunk + overhead))
        write_record(*logger, Level::Info, target, std::string(chunk, 'f'));
    // Takes off the fixed part of both records; what is left is at most two chunks, so neither
    // half gets cut. An odd number works too: 7 is split into 3 and 4.
    std::size_t left = kMaxLogBytes - logger->bytes_written() - 2 * overhead;
    write_record(*logger, Level::Info, target, std::string(left / 2, 'f'));
    write_record(*logger, Level::Info, target, std::string(left - left / 2, 'f'));
    EXPECT_EQ(logger->bytes_written(), kMaxLogBytes);
    EXPECT_EQ(read_all(dir / "app.log").size(), kMaxLogBytes);

    // The next record crosses it: it is lost with the old content, the notice starts the file.
    write_record(*logger, Level::Info, target, "lost line");
    std::string text = read_all(dir / "app.log");
    // The notice has no empty line before it, unlike the header at a start.
    ASSERT_EQ(lines_of(text).size(), 1u);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(^\[[0-9 :.-]{23}\] \[INFO\] \[logging\] === Log truncated after exceeding 1048576 bytes ===\n$)")))
        << text;
    // The count starts again from the notice's size, so the next cut is a full file away.
    EXPECT_EQ(logger->bytes_written(), text.size());

    write_record(*logger, Level::Warn, target, "after");
    std::vector<std::string> lines = lines_of(read_all(dir / "app.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].ends_with("] [WARN] [engine] after"));
}

// Writes records of `text` until the logger has cut the file `cuts` times.
void flood_until_cut(AppLogger& logger, int cuts, std::string_view text) {
    for (int done = 0; done < cuts;) {
        const std::uint64_t before = logger.bytes_written();
        write_record(logger, Level::Warn, "lumavant_studio_lib::control::osc", text);
        // Every record adds bytes, so a smaller count after a write means that the file was cut.
        // The function returns right after the last cut, with no further record written.
        if (logger.bytes_written() < before) ++done;
    }
}

// A cut keeps what came before as app.log.1: a flood cannot erase the session's start.
TEST(AppLoggerCut, TheOldContentBecomesAppLog1) {
    struct Case {
        const char* name;
        bool older_file;  // an app.log.1 of an earlier cut is there
        int cuts;
        // True while app.log.1 still holds the session's start. A second cut replaces that file
        // with content that begins with the first cut's notice.
        bool header_in_previous;
    };
    const Case cases[] = {
        {"the first cut", false, 1, true},
        {"an older app.log.1 is replaced", true, 1, true},
        {"a second cut of one flood", false, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.older_file) put(dir / "app.log.1", "older\n");
        auto logger = open_logger(dir / "app.log");
        write_record(*logger, Level::Info, "lumavant_studio_lib", "before the flood");
        flood_until_cut(*logger, c.cuts, std::string(2000, 'j'));

        std::vector<std::string> now = lines_of(read_all(dir / "app.log"));
        // The flood stops at the cut, so the new file holds the notice and nothing else.
        ASSERT_EQ(now.size(), 1u);
        EXPECT_TRUE(now[0].ends_with("] [INFO] [logging] === Log truncated after exceeding 1048576 bytes ==="));

        ASSERT_TRUE(std::filesystem::exists(dir / "app.log.1"));
        const std::string previous = read_all(dir / "app.log.1");
        // The record that crosses the limit is written before the cut, so the kept file is larger
        // than the limit.
        EXPECT_GT(previous.size(), kMaxLogBytes);
        EXPECT_EQ(previous.find("older"), std::string::npos);
        std::vector<std::string> kept = lines_of(previous);
        EXPECT_TRUE(kept.back().ends_with(std::string(2000, 'j')));  // the line that crossed the limit
        // After one cut, index 1 is the header and index 2 the record before the flood. After two,
        // both are flood lines.
        EXPECT_EQ(std::regex_match(kept[1], kHeader), c.header_in_previous) << kept[1];
        EXPECT_EQ(kept[2].ends_with("] [INFO] [lumavant_studio_lib] before the flood"), c.header_in_previous);
        // No file of this name may be left beside the log once a cut is done.
        EXPECT_FALSE(std::filesystem::exists(dir / "app.log.new"));
    }
}

TEST(AppLoggerCut, AtStartTheOversizedFileBecomesAppLog1) {
    TempDir dir;
    put(dir / "app.log.1", "older\n");
    // One byte above the limit is the smallest size that is cut at a start.
    put(dir / "app.log", std::string(kMaxLogBytes + 1, 'x'));
    auto logger = open_logger(dir / "app.log");
    ASSERT_TRUE(std::filesystem::exists(dir / "app.log.1"));
    // The content is moved whole and the older file replaced, not added to.
    EXPECT_EQ(read_all(dir / "app.log.1"), std::string(kMaxLogBytes + 1, 'x'));
    std::vector<std::string> lines = lines_of(read_all(dir / "app.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[1], kHeader));
}

// The log viewer reads app.log by its name while a flood cuts it: it never finds the file missing.
TEST(AppLoggerCut, AppLogIsNeverMissingDuringCuts) {
    TempDir dir;
    auto logger = open_logger(dir / "app.log");
    // Both variables are shared with the reader thread, so they are atomic.
    std::atomic<bool> done = false;
    std::atomic<int> missing = 0;
    std::thread reader([&] {
        while (!done) {
            // Each open looks the name up again, so a moment without the file between two steps of
            // a cut would show as a failure.
            int fd = ::open((dir / "app.log").c_str(), O_RDONLY);
            if (fd < 0)
                ++missing;
            else
                ::close(fd);
        }
    });
    // Messages of the greatest length reach five cuts with the fewest records.
    flood_until_cut(*logger, 5, std::string(kMaxLogMessageBytes, 'f'));
    done = true;
    // The thread is joined before the count is compared, so no probe is still running.
    reader.join();
    EXPECT_EQ(missing, 0);
}

TEST(AppLoggerRunning, EmptiedByAnotherHandleContinuesAtTheStart) {
    TempDir dir;
    auto logger = open_logger(dir / "app.log");
    write_record(*logger, Level::Info, "lumavant_studio_lib", "before clear");
    // What the clear-log command does: its own handle, truncate, close.
    int fd = ::open((dir / "app.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    write_record(*logger, Level::Info, "lumavant_studio_lib", "after clear");
    std::string text = read_all(dir / "app.log");
    // Had the logger gone on writing at its old offset, the gap before the new record would read
    // back as NUL bytes.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    // Emptying from outside brings neither a new header nor a notice: the record is the first
    // line.
    ASSERT_EQ(lines_of(text).size(), 1u);
    EXPECT_TRUE(text.ends_with("] [INFO] [lumavant_studio_lib] after clear\n")) << text;
}

TEST(AppLoggerRunning, RecreatedWhenDeletedAtTheLimit) {
    TempDir dir;
    auto logger = open_logger(dir / "app.log");
    // The logger goes on writing to the file it has open, so the name comes back at the next cut
    // and not with the next record.
    std::filesystem::remove(dir / "app.log");
    // Messages are cut at kMaxLogMessageBytes: the count reaches the limit over many records.
    for (int i = 0; i < 1000 && !std::filesystem::exists(dir / "app.log"); ++i)
        write_record(*logger, Level::Info, "x", std::string(kMaxLogMessageBytes, 'y'));
    std::string text = read_all(dir / "app.log");
    // The loop ends when the file appears, or after 1,000 records at the latest. Finding the
    // notice shows that a cut made the new file.
    EXPECT_NE(text.find("=== Log truncated after exceeding 1048576 bytes ==="), std::string::npos);
}

TEST(AppLoggerRunning, LinesOfManyThreadsNeverInterleave) {
    TempDir dir;
    auto logger = open_logger(dir / "app.log");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value, because the loop changes it while earlier threads are
        // running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                write_record(*logger, Level::Info, "t", std::string(50, static_cast<char>('a' + t)));
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<std::string> lines = lines_of(read_all(dir / "app.log"));
    // The empty line and the header, then four threads with 200 records each.
    ASSERT_EQ(lines.size(), 2u + 800u);
    // A message must be 50 copies of a single letter, so text from two threads in one line fails.
    // The order of the records is left open.
    const std::regex record(R"(^\[[0-9 :.-]{23}\] \[INFO\] \[t\] (a{50}|b{50}|c{50}|d{50})$)");
    for (std::size_t i = 2; i < lines.size(); ++i) ASSERT_TRUE(std::regex_match(lines[i], record)) << lines[i];
}

TEST(AppLoggerOpen, FailsWithCause) {
    TempDir dir;
    // The parent directory does not exist, and open() reports this instead of creating it.
    auto logger = AppLogger::open(dir / "missing" / "app.log");
    ASSERT_FALSE(logger);
    EXPECT_EQ(logger.error(), "No such file or directory (os error 2)");
}

TEST(LevelFilter, InfoPassesDebugAndTraceDoNot) {
    TempDir dir;
    auto logger = open_logger(dir / "app.log");
    // The macros write to the process-wide logger, so the previous one is kept, as is the level,
    // and both are put back below.
    auto previous = replace_logger(logger);
    LevelFilter previous_filter = max_level();
    set_max_level(LevelFilter::Info);
    LV_LOG_ERROR("lumavant_studio_lib::a", "e {}", 1);
    LV_LOG_WARN("lumavant_studio_lib::a", "w {}", 2);
    LV_LOG_INFO("lumavant_studio_lib::a", "i {}", 3);
    LV_LOG_DEBUG("lumavant_studio_lib::a", "d {}", 4);
    LV_LOG_TRACE("lumavant_studio_lib::a", "t {}", 5);
    logf(Level::Info, "lumavant_studio_lib::b", "via {}", "logf");
    set_max_level(previous_filter);
    replace_logger(previous);

    std::vector<std::string> lines = lines_of(read_all(dir / "app.log"));
    // The empty line, the header and four records; debug and trace left no line. Both globals are
    // restored by now, so a failed assertion that ends the test here does not affect later ones.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[2].ends_with("] [ERROR] [a] e 1"));
    EXPECT_TRUE(lines[3].ends_with("] [WARN] [a] w 2"));
    EXPECT_TRUE(lines[4].ends_with("] [INFO] [a] i 3"));
    EXPECT_TRUE(lines[5].ends_with("] [INFO] [b] via logf"));
}

TEST(LevelFilter, NothingIsFormattedWhenOff) {
    ScopedCapture capture(LevelFilter::Off);
    int formatted = 0;
    // Counts how often the macro evaluates its argument. With the level off it must stay at zero,
    // so a disabled log call costs no formatting work.
    auto counted = [&] { return ++formatted; };
    LV_LOG_ERROR("x", "{}", counted());
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(capture.records().empty());
}

TEST(ScopedCapture, CollectsAndRestores) {
    auto before = current_logger();
    {
        // The default capture lets Debug through, which the Info filter in the test above drops.
        ScopedCapture capture;
        LV_LOG_DEBUG("lumavant_studio_lib::engine", "[PERF] {} fps", 60);
        EXPECT_TRUE(capture.contains(Level::Debug, "[PERF]"));
        EXPECT_FALSE(capture.contains(Level::Warn, "[PERF]"));
        ASSERT_EQ(capture.records().size(), 1u);
        // A captured record keeps the full target; it is shortened when the line is formatted.
        EXPECT_EQ(capture.records()[0].target, "lumavant_studio_lib::engine");
    }
    // Leaving the block ends the capture, and the logger from before must be in place again.
    EXPECT_EQ(current_logger(), before);
}

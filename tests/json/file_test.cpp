// json::write_file: the bytes of the string writers, written through in chunks, and a save that fails
// half-way keeps the previous file.
#include "json/file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/file_size_limit.h"
#include "util/fs.h"
#include "util/temp_dir.h"

namespace {

using namespace lumavant;
using Write = std::function<void(json::Writer&)>;

// A file that can't be read is recorded as a failure with its error text, but the test goes on:
// the caller then compares against an empty string.
std::string read_back(const std::filesystem::path& path) {
    auto text = util::read_file(path);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
}

// Every entry counts, so a leftover temporary shows up as a second name. The order of a directory
// listing is unspecified, which does no harm while callers expect a single name.
std::vector<std::string> folder_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// The reference text for the file tests: the same callback writes into a string instead of a file.
// The flush comes before the return so that nothing the writer still holds is missing from the
// result.
std::string string_text(json::Style style, const Write& write) {
    std::string out;
    json::Writer w(out, style);
    write(w);
    w.flush();
    return out;
}

// A list of `n` objects, each with a string that needs escapes and a few numbers: about 100 bytes each.
void object_list(json::Writer& w, std::size_t n) {
    w.begin_array();
    for (std::size_t i = 0; i < n; ++i) {
        w.begin_object();
        w.key("name");
        // The quote and the line break must be escaped in JSON, while the last two bytes are one
        // non-ASCII letter in UTF-8.
        w.string("Strip \"" + std::to_string(i) + "\"\n\xc3\xbc");
        w.key("gain");
        w.f32(static_cast<float>(i) / 7.0f);
        w.key("ids");
        w.begin_array();
        w.u64(i);
        // The cast comes before the minus: negating the unsigned index itself would wrap round to
        // a huge positive number.
        w.i64(-static_cast<std::int64_t>(i));
        w.end_array();
        w.end_object();
    }
    w.end_array();
}

TEST(JsonWriteFile, GivesTheBytesOfTheStringWriterInBothStyles) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::string long_piece(3000, 'x');                        // above the writer's long-piece size
    // Sized from the sink's own constant, so this one string outgrows a chunk even if the chunk
    // size changes.
    const std::string chunk_plus(json::FileSink::kChunkBytes + 17, 'y');  // longer than one chunk
    struct Case {
        const char* name;
        Write write;
    };
    // The callbacks capture the two strings above by reference, so those must be declared first
    // and outlive this list. Each callback runs once for the file and once for the string in each
    // style, so it must write the same thing every time.
    const std::vector<Case> cases = {
        {"non-finite numbers",
         [&](json::Writer& w) {
             w.begin_array();
             w.f64(std::nan(""));
             w.f64(-inf);
             w.f32(std::numeric_limits<float>::infinity());
             w.f64(1e16);
             w.f32(-0.0f);
             w.end_array();
         }},
        {"nested empty containers",
         [](json::Writer& w) {
             w.begin_object();
             w.key("a");
             w.begin_object();
             w.end_object();
             w.key("b");
             w.begin_array();
             w.begin_array();
             w.end_array();
             w.begin_object();
             w.key("c");
             w.begin_array();
             w.end_array();
             w.end_object();
             w.end_array();
             w.end_object();
         }},
        {"empty array alone", [](json::Writer& w) { w.begin_array(); w.end_array(); }},
        {"scalar alone", [](json::Writer& w) { w.null(); }},
        {"long and escaped strings",
         [&](json::Writer& w) {
             w.begin_array();
             w.string(long_piece);
             // Ready-made JSON text goes in between two long strings, so its place among large
             // pieces is compared too.
             w.compact_text(R"({"pre":"made"})");
             w.string(chunk_plus);
             // Three characters that need escapes stand directly before 3,000 that need none, so
             // one string mixes both kinds.
             w.string(std::string("\x01\"\\", 3) + long_piece);
             w.end_array();
         }},
        {"many chunks", [](json::Writer& w) { object_list(w, 6000); }},
    };
    lumavant::testing::TempDir dir;
    for (const auto& c : cases) {
        for (json::Style style : {json::Style::Compact, json::Style::Indented}) {
            SCOPED_TRACE(std::string(c.name) + (style == json::Style::Compact ? " compact" : " indented"));
            // All twelve saves (six cases, two styles) go to the same path, so each one after the
            // first replaces a file. Some texts are shorter than the one before, such as the empty
            // array after the nested containers, and an old tail left behind would show.
            const std::filesystem::path path = dir / "out.json";
            // A failed save ends the test here, since the path could still hold the previous
            // case's text and the comparison would mislead.
            ASSERT_TRUE(json::write_file(path, style, c.write));
            EXPECT_EQ(read_back(path), string_text(style, c.write));
        }
    }
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"out.json"});
}

TEST(JsonWriteFile, TextsOfRecordsAreThoseOfToCompactAndToPretty) {
    // The keys are out of alphabetical order and one member is an empty object, so a difference in
    // member order or in empty containers between the two routes would show.
    json::Value v = json::Value::object({{"b", json::Value::array({1, 2.5, "s"})}, {"a", json::Value::object()}});
    lumavant::testing::TempDir dir;
    ASSERT_TRUE(json::write_file(dir / "c.json", json::Style::Compact, [&](json::Writer& w) { json::write(w, v); }));
    ASSERT_TRUE(json::write_file(dir / "p.json", json::Style::Indented, [&](json::Writer& w) { json::write(w, v); }));
    EXPECT_EQ(read_back(dir / "c.json"), json::to_compact(v));
    EXPECT_EQ(read_back(dir / "p.json"), json::to_pretty(v));
}

TEST(JsonWriteFile, FailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
    lumavant::testing::TempDir dir;
    const std::filesystem::path path = dir / "list.json";
    ASSERT_TRUE(util::write_file_atomic(path, "[\"old\"]"));
    {
        // The first chunk is written, a later one fails: the failure comes in the middle of the text.
        lumavant::testing::FileSizeLimit limit(json::FileSink::kChunkBytes + 100);
        // At about 100 bytes an object, 20,000 of them make some 2 MB.
        auto saved = json::write_file(path, json::Style::Indented, [](json::Writer& w) { object_list(w, 20000); });
        ASSERT_FALSE(saved);
        // On Linux 27 is EFBIG, so the system's own reason for the failed write must reach the
        // caller.
        EXPECT_EQ(saved.error(), "File too large (os error 27)");
    }
    EXPECT_EQ(read_back(path), "[\"old\"]");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"list.json"});

    // The parent folder doesn't exist, and the save must report that instead of creating it.
    auto no_folder = json::write_file(dir / "missing" / "x.json", json::Style::Compact, [](json::Writer& w) { w.null(); });
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "No such file or directory (os error 2)");
}

// Lines of indented text, long enough that the reader hands pages back several times: 6,000 lists of
// eight strings that need escapes and hold non-ASCII letters, about 3.5 MB in 60,000 lines.
using Lists = std::vector<std::vector<std::string>>;
Lists long_lists() {
    Lists lists(6000);
    for (std::size_t i = 0; i < lists.size(); ++i) {
        // Each string carries its list and its place in it, such as 12.3, so a swapped, lost or
        // repeated string makes the comparison fail.
        for (int k = 0; k < 8; ++k) lists[i].push_back("Strip \"" + std::to_string(i) + "." + std::to_string(k) + "\" B\xc3\xbchne\t" + std::string(40, 'x'));
    }
    return lists;
}

TEST(JsonParseFile, ReadsWhatParseReadsAndHandsThePassedPagesBack) {
    lumavant::testing::TempDir dir;
    const Lists lists = long_lists();
    const std::string text = json::to_pretty(lists);
    // Guards the released-pages check further down: with more than 3 MiB of text, subtracting 2
    // MiB can't wrap below zero and still demands over 1 MiB handed back.
    ASSERT_GT(text.size(), std::size_t{3} << 20);
    ASSERT_TRUE(util::write_file_atomic(dir / "lists.json", text));

    auto read = json::parse_file<Lists>(dir / "lists.json");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, lists);

    // All but the last stretch of the text went back while it was read.
    auto pages = util::PageText::read(dir / "lists.json");
    ASSERT_TRUE(pages);
    json::Reader r(pages->text());
    // Must be set before the read starts. The pages are held here, unlike in the parse_file call
    // above, so that the released amount can be asked for afterwards.
    r.hand_back_passed_pages(*pages);
    auto again = json::read<Lists>(r);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, lists);
    EXPECT_GT(pages->released(), text.size() - (std::size_t{2} << 20));

    auto missing = json::parse_file<Lists>(dir / "missing.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A fault far into the file, after pages went back, is named at the same line and column.
TEST(JsonParseFile, LateErrorsNameTheirLineAsParseDoes) {
    lumavant::testing::TempDir dir;
    const std::string text = json::to_pretty(long_lists());
    // Finds the opening quote of the very last string. The quotes inside the strings don't match,
    // as they are followed by digits or a space.
    const std::size_t last = text.rfind("\"Strip");
    struct Case {
        const char* name;
        std::string text;
    };
    // Each text is broken at or after the end of the last list. The missing comma is the one
    // before the last string, and the cut keeps eight characters of that string, so the text ends
    // right after the backslash of an escape.
    const Case cases[] = {
        {"a number for a string", text.substr(0, last) + "7, " + text.substr(last)},
        {"a missing comma", text.substr(0, text.rfind(',', last)) + text.substr(text.rfind(',', last) + 1)},
        {"trailing characters", text + "\n  x"},
        {"a cut string", text.substr(0, last + 8)},
    };
    for (const Case& c : cases) {
        auto expected = json::parse<Lists>(c.text);
        ASSERT_FALSE(expected) << c.name;
        const std::size_t at = expected.error().find(" at line ");
        ASSERT_NE(at, std::string::npos) << c.name;
        EXPECT_GT(std::stoul(expected.error().substr(at + 9)), 50000u) << c.name << ": " << expected.error();
        ASSERT_TRUE(util::write_file_atomic(dir / "bad.json", c.text));
        auto read = json::parse_file<Lists>(dir / "bad.json");
        ASSERT_FALSE(read) << c.name;
        // The whole message is compared, so the column must agree as well as the line.
        EXPECT_EQ(read.error(), expected.error()) << c.name;
    }
}

}  // namespace

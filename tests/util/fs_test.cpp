/*
 * Exercises the file helpers on real files in temporary folders: error texts, UTF-8 validation,
 * bounded reading, text held in pages, atomic replacement and folder creation. The starting state
 * is laid down by put, without the code under test, and names_in lists a folder afterwards, so
 * that a temporary file left behind shows up as an extra name. Error texts are mostly compared
 * word for word, so rewording one breaks a test here. FileSizeLimit makes a write fail partway; it
 * acts on the whole process and therefore belongs in a narrow scope.
 */
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "util/fs.h"
#include "util/os_error.h"
#include "util/temp_dir.h"
#include "util/utf8.h"

using namespace lumavant::util;
using lumavant::testing::TempDir;

namespace {

// The stream closes on return, so the bytes have left its buffer before the next step reads the
// file.
void put(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A directory_iterator gives names in no fixed order, so they are sorted; a list compared with the
// result must be sorted too.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Limits the size of files this process may write; restores the old limit when it goes.
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops, and the destructor raises the limit before it
    // restores the handler. In between, a write past the limit cannot meet the signal's default
    // action, which would end the test program.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
        rlimit limit = old_;
        // Only the soft limit changes. Lowering the hard one could not be undone by a process
        // without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_signal_);
    }

private:
    rlimit old_{};
    void (*previous_signal_)(int);
};

}  // namespace

TEST(OsError, NamesTextAndNumber) {
    EXPECT_EQ(os_error(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error(EACCES), "Permission denied (os error 13)");
}

TEST(Utf8, Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // Overlong forms and range limits follow from the decoded bits: C0 AF gives 0x2F, which fits
    // in one byte, ED A0 80 gives U+D800, and F4 90 80 80 gives 0x110000, one past the last code
    // point. Among the long rows, 0123456 followed by C3 BC puts a two-byte character across the
    // border between the first and second group of 8 bytes.
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"Gr\xC3\xBC\xC3\x9F" "e", true},             // Grüße
        {"\xE2\x82\xAC", true},                       // €
        {"\xF0\x9F\x92\xA1", true},                   // U+1F4A1
        {"\xF4\x8F\xBF\xBF", true},                   // U+10FFFF
        {"\xFF", false},
        {"\xC3", false},                              // cut short
        {"\xC0\xAF", false},                          // overlong '/'
        {"\xE0\x80\xAF", false},                      // overlong
        {"\xED\xA0\x80", false},                      // surrogate
        {"\xF4\x90\x80\x80", false},                  // above U+10FFFF
        {"\xE2\x82", false},
        {"ok\x80", false},
        {std::string("nul\0inside", 10), true},
        // Behind, inside and at the end of whole 8-byte ASCII runs.
        {"abcdefgh\xC3", false},
        {"abcdefghijklmno\xE2\x82\xAC", true},
        {"abcdefgh\xFFijklmnop", false},
        {"abcdefghijklmnop\xED\xA0\x80", false},
        {"0123456\xC3\xBC" "0123456789abcdef", true},
        {"0123456789abcdef0123456789abcdef\x80", false},
    };
    // The failing bytes are printed escaped, as many of them are not printable text.
    for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(ReadTextFile, ReadsWholeFileAndRefusesInvalidUtf8) {
    TempDir dir;
    put(dir / "good.txt", "zeile 1\nzeile 2 \xC3\xA4\n");
    Result<std::string> good = read_text_file(dir / "good.txt");
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, "zeile 1\nzeile 2 \xC3\xA4\n");

    put(dir / "bad.txt", "abc\xFF");
    Result<std::string> bad = read_text_file(dir / "bad.txt");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");

    Result<std::string> missing = read_text_file(dir / "missing.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    // Linux lets a folder be opened for reading and fails only the read, so this error can come
    // from a later step than the one for a missing file.
    Result<std::string> folder = read_text_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

// Paths that must be refused before anything is read, without waiting and without memory growing
// with the file.
TEST(ReadFile, RefusesWhatIsNotASmallRegularFile) {
    TempDir dir;
    put(dir / "good.lumavant", "{}");
    // A plain blocking open of a FIFO for reading waits for a writer. None ever comes here, so
    // such an open would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    {
        // A sparse file far beyond the cap: refused by its size, not by reading it.
        int fd = ::open((dir / "sparse").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // The shift is done in off_t because 2 << 30 does not fit in a 32-bit int. The file gets a
        // length of 2147483648 bytes without any data being written.
        ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
        ::close(fd);
    }
    put(dir / "seventeen", std::string(17, 'x'));
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::size_t max_bytes;
        std::string error;
    };
    // The NUL row needs the explicit length of 19: 14 bytes of name, the NUL and 4 more. Cut at
    // the NUL, the path would name good.lumavant, which exists and would be read without
    // complaint.
    const Case cases[] = {
        {"a FIFO without a writer", dir / "pipe", kMaxFileBytes, "not a regular file"},
        {"an endless device", "/dev/zero", kMaxFileBytes, "not a regular file"},
        {"a 2 GiB sparse file", dir / "sparse", kMaxFileBytes, "file is larger than 268435456 bytes"},
        {"a file one byte over a cap", dir / "seventeen", 16, "file is larger than 16 bytes"},
        {"a path cut by a NUL byte", dir.path().string() + std::string("/good.lumavant\0.png", 19), kMaxFileBytes,
         "path contains a NUL byte"},
    };
    // Both readers must refuse with the same text, so a new check in one of them is needed in the
    // other as well.
    for (const Case& c : cases) {
        Result<std::string> read = read_file(c.path, c.max_bytes);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error(), c.error) << c.name;
        Result<PageText> pages = PageText::read(c.path, c.max_bytes);
        ASSERT_FALSE(pages) << c.name;
        EXPECT_EQ(pages.error(), c.error) << c.name;
    }
    // The cap is inclusive: 17 bytes pass a cap of 17 and fail the cap of 16 above.
    EXPECT_EQ(read_file(dir / "seventeen", 17).value_or(""), std::string(17, 'x'));
    EXPECT_EQ(read_file(dir / "good.lumavant").value_or(""), "{}");
}

// The text in pages of its own: the same bytes and errors as read_text_file, and pages that go back
// whole, never a byte past the offset asked for.
TEST(PageText, HoldsTheFileAndHandsBackWholePages) {
    TempDir dir;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // The sizes surround the page border, where an off-by-one would show, and include the empty
    // file. The last one leaves the file that the second half of the test reads again.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, page - 1, page, page + 1, 5 * page + 7}) {
        std::string bytes;
        // A page size is a power of two and so no multiple of 26; neighbouring pages start with
        // different letters, and a shifted or swapped page would be noticed.
        for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>('a' + i % 26);
        put(dir / "text", bytes);
        Result<PageText> pages = PageText::read(dir / "text");
        ASSERT_TRUE(pages) << size;
        EXPECT_EQ(pages->text(), bytes) << size;
        EXPECT_EQ(pages->released(), 0u);
    }
    // 5 pages and 7 bytes: handing back stops at the page boundary at or before the offset, only
    // goes forward, and never past the text.
    Result<PageText> pages = PageText::read(dir / "text");
    ASSERT_TRUE(pages);
    pages->release_before(page - 1);
    EXPECT_EQ(pages->released(), 0u);
    // With pages of 4096 bytes, 8292 is rounded down to 8192.
    pages->release_before(2 * page + 100);
    EXPECT_EQ(pages->released(), 2 * page);
    // An offset behind what was already handed back changes nothing; the count never shrinks.
    pages->release_before(page);
    EXPECT_EQ(pages->released(), 2 * page);
    // Offsets still count from the start of the file after a release. Only bytes from released()
    // onwards are read here.
    EXPECT_EQ(pages->text()[2 * page], static_cast<char>('a' + (2 * page) % 26));
    // The offset is first held to the text's end, 5 pages and 7 bytes, and then rounded down, so
    // the partly filled last page stays readable.
    pages->release_before(100 * page);
    EXPECT_EQ(pages->released(), 5 * page);
    EXPECT_EQ(pages->text().back(), static_cast<char>('a' + (5 * page + 6) % 26));
    // The count has to move along with the text, or the new owner would not know which pages are
    // gone.
    PageText moved = std::move(*pages);
    EXPECT_EQ(moved.released(), 5 * page);
    EXPECT_EQ(moved.text().size(), 5 * page + 7);

    put(dir / "bad.txt", "abc\xFF");
    Result<PageText> bad = PageText::read(dir / "bad.txt");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
}

TEST(WriteFileAtomic, RefusesAPathCutByANulByte) {
    TempDir dir;
    // A path cut at the NUL would create a.json; the empty folder below shows that neither this
    // file nor a temporary one was made.
    Status status = write_file_atomic(dir.path().string() + std::string("/a.json\0.png", 12), "x");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "path contains a NUL byte");
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(WriteFileAtomic, KeepsTheModeOfTheReplacedFile) {
    TempDir dir;
    struct Case {
        mode_t old_mode;
        mode_t asked;
        mode_t wanted;
    };
    // In each row the wanted mode consists of the bits that the old and the asked mode share, as
    // in 0640 & 0644 = 0640.
    const Case cases[] = {
        {0600, 0644, 0600},  // a private project stays private
        {0640, 0644, 0640},
        {0644, 0600, 0600},  // a file asked for as a secret never keeps group or other bits
    };
    for (const Case& c : cases) {
        put(dir / "file", "old");
        // The mode put creates depends on the umask, and from the second round on the file already
        // exists, so the old mode is set outright.
        ASSERT_EQ(::chmod((dir / "file").c_str(), c.old_mode), 0);
        ASSERT_TRUE(write_file_atomic(dir / "file", "new", c.asked));
        struct stat info{};
        ASSERT_EQ(::stat((dir / "file").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.wanted) << std::oct << c.old_mode;
    }
}

TEST(WriteFileAtomic, WritesThroughASymbolicLink) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    put(dir / "real" / "project.lumavant", "old");
    // A relative target is resolved from the folder of the link, not from the working directory.
    std::filesystem::create_symlink("real/project.lumavant", dir / "link.lumavant");
    std::filesystem::create_symlink("link.lumavant", dir / "link2.lumavant");
    // Two links have to be followed, link2 to link to the real file. A rename onto the name given
    // would turn link2 into a regular file and leave the real one old.
    ASSERT_TRUE(write_file_atomic(dir / "link2.lumavant", "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.lumavant"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link2.lumavant"));
    EXPECT_EQ(*read_file(dir / "real" / "project.lumavant"), "new");
    EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"project.lumavant"});
}

TEST(WriteFileAtomic, RemovesStaleTemporaryFilesOfInterruptedSaves) {
    TempDir dir;
    // Names that count as ours have a leading dot, then .tmp- and 12 hex digits at the end. The
    // second belongs to another target, so the sweep covers the folder and not just the file being
    // saved.
    const std::vector<std::string> ours = {".project.lumavant.tmp-0123456789ab", ".other.json.tmp-a1b2c3d4e5f6"};
    // Each of these lacks one condition: the first is too young and might belong to a save still
    // running, the second has no hex digits at the end, the third no leading dot.
    const std::vector<std::string> kept = {".young.json.tmp-00112233aabb", ".notes.tmp-xyz", "plain.tmp-0123456789ab"};
    for (const auto& name : ours) put(dir / name, "partial");
    for (const auto& name : kept) put(dir / name, "partial");
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& name : ours) std::filesystem::last_write_time(dir / name, old);
    // These two are made old as well, so that only their names can keep them.
    std::filesystem::last_write_time(dir / kept[1], old);
    std::filesystem::last_write_time(dir / kept[2], old);

    ASSERT_TRUE(write_file_atomic(dir / "project.lumavant", "{}"));
    std::vector<std::string> wanted = kept;
    wanted.push_back("project.lumavant");
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(names_in(dir.path()), wanted);
}

TEST(WriteFileAtomic, ReplacesContentAndLeavesNoTemporaryFile) {
    TempDir dir;
    put(dir / "data.json", "old");
    ASSERT_TRUE(write_file_atomic(dir / "data.json", "new content"));
    EXPECT_EQ(*read_file(dir / "data.json"), "new content");
    // Empty content still creates a file, of zero length.
    ASSERT_TRUE(write_file_atomic(dir / "fresh.json", ""));
    EXPECT_EQ(*read_file(dir / "fresh.json"), "");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"data.json", "fresh.json"}));
}

TEST(WriteFileAtomic, SecretFileGetsItsMode) {
    TempDir dir;
    ASSERT_TRUE(write_file_atomic(dir / "secret.json", "{}", 0600));
    struct stat info{};
    ASSERT_EQ(stat((dir / "secret.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(WriteFileAtomic, FailedWriteKeepsOldFileByteForByte) {
    TempDir dir;
    // The length is given because the text holds a NUL; without it the string would end after old.
    std::string old_bytes("old\0bytes\xFF\n", 11);
    put(dir / "project.lumavant", old_bytes);
    {
        FileSizeLimit limit(4096);  // works for root too, unlike a read-only folder
        // The 100000 bytes cannot fit under the limit of 4096, so the failure comes while the new
        // content is written, before it may take the old file's place.
        Status status = write_file_atomic(dir / "project.lumavant", std::string(100000, 'x'));
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), "File too large (os error 27)");
    }
    EXPECT_EQ(*read_file(dir / "project.lumavant"), old_bytes);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"project.lumavant"});
}

TEST(WriteFileAtomic, FailedRenameKeepsTargetAndRemovesTemporary) {
    TempDir dir;
    std::filesystem::create_directory(dir / "taken");
    put(dir / "taken" / "inside", "keep");
    // A file cannot be renamed over a folder, so this fails only after the content was written,
    // when a temporary file exists and has to be removed.
    Status status = write_file_atomic(dir / "taken", "x");
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("(os error "), std::string::npos);
    EXPECT_EQ(*read_file(dir / "taken" / "inside"), "keep");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

TEST(WriteFileAtomic, MissingFolderFails) {
    TempDir dir;
    // Parent folders are not created on the way; that is left to create_dirs.
    Status status = write_file_atomic(dir / "no" / "file.txt", "x");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "No such file or directory (os error 2)");
}

TEST(CreateDirs, CreatesParentsWithModeAndAcceptsExisting) {
    TempDir dir;
    ASSERT_TRUE(create_dirs(dir / "a/b/c", 0700));
    struct stat info{};
    ASSERT_EQ(stat((dir / "a/b/c").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A folder that already exists counts as success, so callers need not check first.
    EXPECT_TRUE(create_dirs(dir / "a/b/c", 0700));
    put(dir / "file", "x");
    Status onto_file = create_dirs(dir / "file", 0700);
    ASSERT_FALSE(onto_file);
    EXPECT_EQ(onto_file.error(), "Not a directory (os error 20)");
}

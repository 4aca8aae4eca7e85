#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "util/fs.h"
#include "util/os_error.h"
#include "util/temp_dir.h"
#include "util/utf8.h"

using namespace lumavant::util;
using lumavant::testing::TempDir;

namespace {

void put(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Limits the size of files this process may write; restores the old limit when it goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
        rlimit limit = old_;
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
    };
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

    Result<std::string> folder = read_text_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST(WriteFileAtomic, ReplacesContentAndLeavesNoTemporaryFile) {
    TempDir dir;
    put(dir / "data.json", "old");
    ASSERT_TRUE(write_file_atomic(dir / "data.json", "new content"));
    EXPECT_EQ(*read_file(dir / "data.json"), "new content");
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
    std::string old_bytes("old\0bytes\xFF\n", 11);
    put(dir / "project.lumavant", old_bytes);
    {
        FileSizeLimit limit(4096);  // works for root too, unlike a read-only folder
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
    Status status = write_file_atomic(dir / "taken", "x");
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("(os error "), std::string::npos);
    EXPECT_EQ(*read_file(dir / "taken" / "inside"), "keep");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

TEST(WriteFileAtomic, MissingFolderFails) {
    TempDir dir;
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
    EXPECT_TRUE(create_dirs(dir / "a/b/c", 0700));
    put(dir / "file", "x");
    Status onto_file = create_dirs(dir / "file", 0700);
    ASSERT_FALSE(onto_file);
    EXPECT_EQ(onto_file.error(), "Not a directory (os error 20)");
}

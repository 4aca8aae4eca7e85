// The atomic file with a link at its target's name, and with a check of where its bytes land.
#include "util/atomic_file.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/fs.h"
#include "util/temp_dir.h"

namespace lumavant::util {
namespace {

namespace fs = std::filesystem;
using lumavant::testing::TempDir;

void put(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string bytes_of(const fs::path& path) {
    auto bytes = read_file(path);
    return bytes ? *bytes : std::string("(unreadable)");
}

Status write_whole(const fs::path& path, const AtomicFileOptions& options, std::string_view bytes) {
    auto file = AtomicFile::create(path, options);
    if (!file) return err(file.error());
    if (auto written = file->write(bytes); !written) return written;
    return file->commit();
}

// A check that refuses one landing place, the way an export keeps off the studio's own files.
TargetCheck refusing(const fs::path& kept) {
    return [kept = fs::canonical(kept.parent_path()) / kept.filename()](const fs::path& landing) -> Status {
        if (landing == kept) return err("refused: " + landing.string());
        return {};
    };
}

TEST(AtomicFileLinkAtTarget, ReplaceTakesTheLinksPlaceAndLeavesWhatItLedTo) {
    struct Case {
        const char* name;
        const char* link_to;  // relative to the folder
    };
    const Case cases[] = {
        {"a link to a file", "settings.json"},
        {"a link through a second link", "second.json"},
        {"a dangling link", "missing.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        put(dir / "settings.json", "precious");
        fs::create_symlink("settings.json", dir / "second.json");
        fs::create_symlink(c.link_to, dir / "show.bin");
        ASSERT_TRUE(write_whole(dir / "show.bin", {0644, LinkAtTarget::Replace, {}}, "frames"));
        EXPECT_FALSE(fs::is_symlink(dir / "show.bin"));
        EXPECT_EQ(bytes_of(dir / "show.bin"), "frames");
        EXPECT_EQ(bytes_of(dir / "settings.json"), "precious");
        EXPECT_FALSE(fs::exists(dir / "missing.json"));
    }
}

TEST(AtomicFileLinkAtTarget, ALinkPutInPlaceAfterCreateIsReplacedAtCommit) {
    TempDir dir;
    put(dir / "settings.json", "precious");
    auto file = AtomicFile::create(dir / "show.bin", {0644, LinkAtTarget::Replace, {}});
    ASSERT_TRUE(file) << file.error();
    fs::create_symlink("settings.json", dir / "show.bin");
    ASSERT_TRUE(file->write("frames"));
    ASSERT_TRUE(file->commit());
    EXPECT_FALSE(fs::is_symlink(dir / "show.bin"));
    EXPECT_EQ(bytes_of(dir / "show.bin"), "frames");
    EXPECT_EQ(bytes_of(dir / "settings.json"), "precious");
}

// The export's case: the target's folder was swapped for a link to the protected folder while the
// export rendered, before its file was created.
TEST(AtomicFileCheck, RefusesATargetWhoseFolderNowLeadsToAProtectedFile) {
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "out");
    put(dir / "data" / "control.json", "precious");
    const AtomicFileOptions options{0644, LinkAtTarget::Replace, refusing(dir / "data" / "control.json")};
    ASSERT_TRUE(write_whole(dir / "out" / "control.json", options, "frames"));

    fs::remove_all(dir / "out");
    fs::create_directory_symlink("data", dir / "out");
    Status refused = write_whole(dir / "out" / "control.json", options, "frames");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refused: " + (fs::canonical(dir / "data") / "control.json").string());
    EXPECT_EQ(bytes_of(dir / "data" / "control.json"), "precious");
    EXPECT_EQ(fs::directory_iterator(dir / "data")->path().filename(), "control.json");  // no temporary left
}

// The folder is held from create() on: a swap of its path afterwards does not move the bytes.
TEST(AtomicFileCheck, TheBytesLandInTheFolderThatWasChecked) {
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "out");
    put(dir / "data" / "control.json", "precious");
    auto file = AtomicFile::create(dir / "out" / "control.json",
                                   {0644, LinkAtTarget::Replace, refusing(dir / "data" / "control.json")});
    ASSERT_TRUE(file) << file.error();
    fs::rename(dir / "out", dir / "out.old");
    fs::create_directory_symlink("data", dir / "out");
    ASSERT_TRUE(file->write("frames"));
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(bytes_of(dir / "data" / "control.json"), "precious");
    EXPECT_EQ(bytes_of(dir / "out.old" / "control.json"), "frames");
}

// The check runs again right before the rename; a refusal then keeps the target and removes the
// temporary file.
TEST(AtomicFileCheck, RunsAgainAtCommit) {
    TempDir dir;
    put(dir / "show.bin", "old");
    std::vector<fs::path> landings;
    AtomicFileOptions options;
    options.check = [&](const fs::path& landing) -> Status {
        landings.push_back(landing);
        if (landings.size() > 1) return err("now refused");
        return {};
    };
    auto file = AtomicFile::create(dir / "show.bin", options);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write("new"));
    Status committed = file->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "now refused");
    const fs::path landing = fs::canonical(dir.path()) / "show.bin";
    EXPECT_EQ(landings, (std::vector<fs::path>{landing, landing}));
    EXPECT_EQ(bytes_of(dir / "show.bin"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace lumavant::util

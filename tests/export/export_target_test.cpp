// Where an export may write: the path's length, and the studio's own files when the export is
// asked for and where its file lands.
#include "export/export_target.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/temp_dir.h"

namespace lumavant::exports {
namespace {

namespace fs = std::filesystem;
using lumavant::testing::TempDir;

// The check goes by the length of the text, not by whether a file system would take the name: the
// accepted path is a single component of 4094 letters after the slash.
TEST(ExportTarget, ThePathsLengthIsBoundedBeforeAnythingElse) {
    struct Case {
        std::size_t length;
        std::string error;  // empty: taken
    };
    const Case cases[] = {
        {4095, ""},
        {4096, "Pfad zu lang: 4096 Bytes (erlaubt: hoechstens 4095)"},
        {std::size_t{4} << 20, "Pfad zu lang: 4194304 Bytes (erlaubt: hoechstens 4095)"},
    };
    for (const Case& c : cases) {
        // The slash counts towards the length, so length - 1 letters make a path of exactly
        // c.length bytes: 4095 is the longest taken and 4096 the first refused.
        const fs::path path = "/" + std::string(c.length - 1, 'a');
        util::Status checked = check_export_target({path, {"/nowhere/control.json"}});
        EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.length;
    }
}

TEST(ExportTarget, TheStudiosOwnFilesAreRefusedHoweverTheyAreReached) {
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "out");
    std::ofstream(dir / "data" / "control.json") << "kept";
    fs::create_symlink(dir / "data" / "control.json", dir / "out" / "link.bin");
    // A hard link is a second name for the same file, so resolving its path does not lead back to
    // control.json; only comparing the files themselves can refuse it.
    fs::create_hard_link(dir / "data" / "control.json", dir / "out" / "hard.bin");
    fs::create_directory_symlink(dir / "data", dir / "out" / "folder");
    const std::vector<fs::path> own = {dir / "data" / "control.json"};
    struct Case {
        fs::path path;
        bool refused;
    };
    // The last two cases show that neither the folder nor the file name alone decides: a new name
    // beside control.json and a control.json in another folder are both taken.
    const Case cases[] = {
        {dir / "data" / "control.json", true},
        {dir / "out" / ".." / "data" / "control.json", true},
        {dir / "out" / "link.bin", true},
        {dir / "out" / "hard.bin", true},
        {dir / "out" / "folder" / "control.json", true},
        {dir / "data" / "show.bin", false},
        {dir / "out" / "control.json", false},
    };
    for (const Case& c : cases) {
        util::Status checked = check_export_target({c.path, own});
        EXPECT_EQ(!checked, c.refused) << c.path;
        if (!checked) {
            EXPECT_EQ(checked.error(), "Export target is one of the studio's own files: " + c.path.string());
        }
    }
}

// Where the file lands: the folder as it resolves then, the name as it stands.
TEST(ExportTarget, TheLandingPlaceIsCheckedWithoutFollowingTheName) {
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directory_symlink(dir / "data", dir / "link-to-data");
    const fs::path real = fs::canonical(dir / "data");
    // The studio's file is named through the link, the landing place by its real folder, so they
    // match only once the link is resolved. No control.json is created here, so the match rests on
    // the paths.
    util::TargetCheck check = landing_check({dir / "link-to-data" / "control.json"}, "/asked/for.bin");
    util::Status refused = check(real / "control.json");
    ASSERT_FALSE(refused);
    // The message names the path that was asked for, not the resolved one that was refused.
    EXPECT_EQ(refused.error(), "Export target is one of the studio's own files: /asked/for.bin");
    EXPECT_TRUE(check(real / "show.bin"));
    EXPECT_TRUE(check(fs::canonical(dir.path()) / "control.json"));
}

}  // namespace
}  // namespace lumavant::exports

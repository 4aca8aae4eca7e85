/*
 * Checks where the data folder is found, when a data file counts as present and how its parent
 * folders are made. The first test changes environment variables through a guard that restores
 * them when it goes out of scope; the others work in a temporary folder of their own.
 */
#include "model/data_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "util/temp_dir.h"

namespace lumavant::model {
namespace {

// Sets or clears environment variables for one test and puts them back afterwards.
class EnvironmentGuard {
public:
    // A null value clears the variable. The old value is saved on the first call for a name only:
    // a second call would otherwise save the test's own value and restore that. It is copied into
    // a string because a later setenv may invalidate the pointer from getenv.
    void set(const char* name, const char* value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvironmentGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(AppDataDir, NamesTheFolderOrSaysWhyNot) {
    EnvironmentGuard env;
    env.set("LUMAVANT_DATA_DIR", "/tmp/lumavant-daten");
    auto dir = app_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, "/tmp/lumavant-daten");

    // With all three variables cleared there is nothing left to build a path from, so an error is
    // expected.
    env.set("LUMAVANT_DATA_DIR", nullptr);
    env.set("XDG_DATA_HOME", nullptr);
    env.set("HOME", nullptr);
    auto none = app_data_dir();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().rfind("App-Datenverzeichnis konnte nicht ermittelt werden: ", 0), 0u) << none.error();
}

TEST(DataFileExists, OnlyAMissingFileIsNoFile) {
    lumavant::testing::TempDir dir;
    auto missing = data_file_exists(dir / "fehlt");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(*missing);
    auto present = data_file_exists(dir.path());
    ASSERT_TRUE(present) << present.error();
    EXPECT_TRUE(*present);
    // The target is relative to the folder of the link, so the link points to itself. Following it
    // fails with an error that is not "not found", and this must not be taken for a missing file.
    std::filesystem::create_symlink("schleife", dir / "schleife");
    auto looped = data_file_exists(dir / "schleife");
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error(), "Too many levels of symbolic links (os error 40)");
}

TEST(CreateDataFileFolder, MakesMissingParentsPrivate) {
    lumavant::testing::TempDir dir;
    ASSERT_TRUE(create_data_file_folder(dir / "a" / "b" / "datei.json"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
    const auto perms = std::filesystem::status(dir / "a" / "b").permissions();
    // The mask keeps the nine permission bits and drops others, such as a set-group-ID bit
    // inherited from the parent folder.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace lumavant::model

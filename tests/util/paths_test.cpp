/*
 * Checks where the data and runtime folders are placed for given environment variables, and that
 * the ensure functions leave them with mode 0700. ScopedEnv sets the variables for one scope and
 * puts the old values back, so tests do not affect each other or depend on the user's settings.
 * The environment belongs to the whole process, so no other thread may use it meanwhile.
 */
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "util/paths.h"
#include "util/temp_dir.h"

using namespace lumavant::util;
using lumavant::testing::TempDir;

namespace {

// Sets (or, with nullopt, unsets) environment variables for one scope.
class ScopedEnv {
public:
    // A name should appear once per list: a second entry would save the value set by the first,
    // and the destructor, going in the same order, would end on that one.
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // The old value is copied, since the pointer from getenv may no longer hold once
            // setenv runs. A null pointer becomes nullopt, which keeps unset apart from empty.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) {
                setenv(name, value->c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(DataDir, FollowsEnvironmentInOrder) {
    struct Case {
        std::optional<std::string> own, xdg, home;
        std::optional<std::string> expected;
    };
    // The first variable is taken as it stands, while the other two get the application's folder
    // name appended. Empty counts as unset, as the third row shows, and with none of them set
    // there is an error instead of a guess.
    const Case cases[] = {
        {"/d/own", "/d/xdg", "/home/u", "/d/own"},
        {std::nullopt, "/d/xdg", "/home/u", "/d/xdg/com.halvorn.lumavantstudio"},
        {"", "", "/home/u", "/home/u/.local/share/com.halvorn.lumavantstudio"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/com.halvorn.lumavantstudio"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        ScopedEnv env{{"LUMAVANT_DATA_DIR", c.own}, {"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}};
        Result<std::filesystem::path> dir = data_dir();
        if (c.expected) {
            ASSERT_TRUE(dir) << dir.error();
            EXPECT_EQ(dir->string(), *c.expected);
        } else {
            EXPECT_FALSE(dir);
        }
    }
}

TEST(DataDir, EnsureCreatesPrivateFolder) {
    TempDir tmp;
    // The folder share does not exist yet, so the missing parent has to be created too.
    ScopedEnv env{{"LUMAVANT_DATA_DIR", std::nullopt}, {"XDG_DATA_HOME", (tmp / "share").string()}};
    Result<std::filesystem::path> dir = ensure_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    struct stat info{};
    ASSERT_EQ(stat(dir->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(DataDir, EnsureMakesAnExistingFolderPrivate) {
    TempDir tmp;
    ScopedEnv env{{"LUMAVANT_DATA_DIR", (tmp / "data").string()}};
    ASSERT_EQ(mkdir((tmp / "data").c_str(), 0755), 0);
    // The umask may take bits from the mode given to mkdir; chmod makes sure the folder starts out
    // open to others.
    chmod((tmp / "data").c_str(), 0755);
    Result<std::filesystem::path> dir = ensure_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    struct stat info{};
    ASSERT_EQ(stat(dir->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link in its place is not followed.
    std::filesystem::create_directory_symlink(tmp / "data", tmp / "link");
    // The link leads to a folder that is already private, so the link itself is the only reason
    // for refusal.
    EXPECT_FALSE(make_private_dir(tmp / "link"));
}

TEST(RuntimeDir, UsesXdgRuntimeDirOrTmpWithUid) {
    // The user id keeps the folders of different users apart under the shared /tmp; it is appended
    // under XDG_RUNTIME_DIR too.
    std::string suffix = "com.halvorn.lumavantstudio-" + std::to_string(getuid());
    {
        ScopedEnv env{{"XDG_RUNTIME_DIR", "/run/user/77"}};
        EXPECT_EQ(runtime_dir().string(), "/run/user/77/" + suffix);
    }
    {
        ScopedEnv env{{"XDG_RUNTIME_DIR", std::nullopt}};
        EXPECT_EQ(runtime_dir().string(), "/tmp/" + suffix);
    }
}

TEST(RuntimeDir, EnsureMakesItPrivateEvenWhenItExisted) {
    TempDir tmp;
    ScopedEnv env{{"XDG_RUNTIME_DIR", tmp.path().string()}};
    std::filesystem::path dir = runtime_dir();
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    // With a usual umask of 022, mkdir alone would give 0755 and not the widest mode.
    chmod(dir.c_str(), 0777);
    Result<std::filesystem::path> made = ensure_runtime_dir();
    ASSERT_TRUE(made) << made.error();
    struct stat info{};
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

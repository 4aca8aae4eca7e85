#include "state/version.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "json/record.h"
#include "util/fs.h"

namespace lumavant::state {
namespace {

// The version stands once, in CMakeLists.txt; the web UI's package states it again for npm and must
// agree.
TEST(Version, TheUserInterfacePackageNamesTheProgramsVersion) {
    const std::filesystem::path root = std::filesystem::path(LUMAVANT_TEST_DATA_DIR).parent_path().parent_path().parent_path();
    auto text = util::read_file(root / "ui" / "package.json");
    ASSERT_TRUE(text) << text.error();
    auto package = json::parse_value(*text);
    ASSERT_TRUE(package) << package.error();
    const json::Value& version = (*package)["version"];
    ASSERT_NE(version.get_string(), nullptr);
    EXPECT_EQ(*version.get_string(), kAppVersion);
}

}  // namespace
}  // namespace lumavant::state

// The minisign check against key pairs and signatures that Debian's minisign makes.
#include "shell/minisign.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/minisign_fixture.h"

namespace lumavant::shell {
namespace {

namespace fs = std::filesystem;

class MinisignCheck : public ::testing::Test {
protected:
    // A missing minisign merely skips these tests on an ordinary machine. With CI set to "true" it
    // fails them, so a pipeline cannot pass without having checked a signature.
    void SetUp() override {
        if (!e2e::minisign_available()) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true") FAIL() << "minisign is missing (scripts/setup installs it)";
            GTEST_SKIP() << "minisign is not installed";
        }
        // The process id keeps two runs at the same time out of each other's key files.
        folder_ = fs::path("/tmp") / ("lv-minisign-" + std::to_string(::getpid()));
        auto mine = e2e::make_minisign_pair(folder_, "mine");
        auto other = e2e::make_minisign_pair(folder_, "other");
        ASSERT_TRUE(mine && other);
        mine_ = *mine;
        other_ = *other;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
    e2e::MinisignPair mine_, other_;
};

TEST_F(MinisignCheck, TheKeySettingIsTheBase64OfTheKeyFile) {
    std::string setting = mine_.pubkey_setting();
    // 152 characters are 38 base64 groups of four. The cut to 144 below still ends on a whole
    // group, so its refusal has to come from the shortened key text, not from broken base64.
    EXPECT_EQ(setting.size(), 152u);
    EXPECT_TRUE(parse_minisign_public_key(setting));
    EXPECT_FALSE(parse_minisign_public_key("bm90IGEga2V5"));
    EXPECT_FALSE(parse_minisign_public_key(setting.substr(0, 144)));
}

TEST_F(MinisignCheck, OnlyAnUntouchedFileSignedByTheKeyPasses) {
    const std::string data = "#!/bin/sh\necho new build\n" + std::string(3000, '\x7f');
    auto key = parse_minisign_public_key(mine_.pubkey_setting());
    ASSERT_TRUE(key);
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        std::string signature = e2e::minisign_sign(mine_, folder_, data, "timestamp:1 file:lumavant-studio", legacy);
        ASSERT_FALSE(signature.empty());
        EXPECT_TRUE(verify_minisign(data, signature, *key));

        std::string flipped = data;
        // The two script lines take 25 bytes, so byte 100 lies in the filler: one bit turns 0x7f
        // into 0x7e and the length stays the same.
        flipped[100] ^= 0x01;
        EXPECT_EQ(verify_minisign(flipped, signature, *key).error(),
                  "update signature refused: the signature does not match");

        std::string edited = signature;
        // The new text has the same 11 characters and the signature over the data still holds.
        // What fails is minisign's second signature, which covers the trusted comment.
        edited.replace(edited.find("timestamp:1"), 11, "timestamp:2");
        EXPECT_EQ(verify_minisign(data, edited, *key).error(),
                  "update signature refused: the trusted comment was changed");

        // Same data and same comment, so the other key alone causes the refusal, and it is
        // reported as such rather than as a mismatch.
        std::string foreign = e2e::minisign_sign(other_, folder_, data, "timestamp:1 file:lumavant-studio", legacy);
        EXPECT_EQ(verify_minisign(data, foreign, *key).error(), "update signature refused: signed with another key");

        EXPECT_EQ(verify_minisign(data, "untrusted comment: x\nnot base64\n", *key).error(),
                  "update signature refused: malformed");
    }
}

}  // namespace
}  // namespace lumavant::shell

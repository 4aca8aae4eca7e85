/*
 * Pins down how program arguments are read: the project file to open, the deep link to follow, and
 * the switches with the port number. The two finders scan a plain argument list and return the
 * first match or nothing, while the option parser returns a record or an error text. The file
 * search depends on what exists on disk, so its fixture builds a small folder first; the other
 * tests need no files.
 */
#include "app/command_line.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumavant::app {
namespace {

namespace fs = std::filesystem;

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps test processes running at the same time out of
        // each other's files.
        dir_ = fs::temp_directory_path() / ("lumavant-cli-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "x.lumavant");  // a folder counts as existing
        // The upper-case extension checks that the ending is matched without regard to case.
        std::ofstream(dir_ / "show.LUMAVANT") << "{}";
        std::ofstream(dir_ / "other.lumavant") << "{}";
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string in_dir(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(CommandLine, TheFirstExistingProjectFileIsPending) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> found;
    };
    // Order and existence both count: a missing first file is passed over for the second, while
    // two existing files yield the first. The .bak name exists nowhere and ends differently, so it
    // gives nothing.
    const std::vector<Case> cases = {
        {{in_dir("show.LUMAVANT"), in_dir("other.lumavant")}, in_dir("show.LUMAVANT")},
        {{in_dir("missing.lumavant"), in_dir("other.lumavant")}, in_dir("other.lumavant")},
        {{in_dir("x.lumavant")}, in_dir("x.lumavant")},
        {{"--headless", in_dir("show.LUMAVANT.bak")}, std::nullopt},
        {{in_dir("missing.lumavant")}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(find_project_file_arg(c.arguments), c.found);
}

TEST(CommandLineLinks, TheFirstLinkWithTheExactPrefixIsPending) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> found;
    };
    // Unlike the file extension, the prefix is compared with case, and both slashes are required.
    // The bare prefix is already a match, and a space in the link is returned unchanged.
    const std::vector<Case> cases = {
        {{"--headless", "lumavant://open?path=/a b", "lumavant://second"}, "lumavant://open?path=/a b"},
        {{"Lumavant://open"}, std::nullopt},
        {{"lumavant:open"}, std::nullopt},
        {{"x", "lumavant://"}, "lumavant://"},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(find_deep_link_arg(c.arguments), c.found);
}

TEST(CommandLineOptions, SwitchesAndThePort) {
    std::vector<std::string> plain = {"show.lumavant"};
    auto defaults = parse_program_options(plain);
    ASSERT_TRUE(defaults);
    EXPECT_FALSE(defaults->headless);
    EXPECT_EQ(defaults->ipc_port, 9846);
    EXPECT_EQ(defaults->arguments, plain);

    std::vector<std::string> given = {"--headless", "--ipc-port", "0"};
    auto parsed = parse_program_options(given);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->headless);
    EXPECT_EQ(parsed->ipc_port, 0);

    // 65535 is the highest port accepted, here in the joined form with an equals sign; 0 above is
    // the lowest.
    std::vector<std::string> joined = {"--ipc-port=65535", "--version"};
    auto other = parse_program_options(joined);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->ipc_port, 65535);
    EXPECT_TRUE(other->version);

    // 65536 is one past the range. The last two differ: one has an empty value after the equals
    // sign, the other has no argument left to take as its value.
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {"--ipc-port", "65536"}, {"--ipc-port", "-1"}, {"--ipc-port", "x"}, {"--ipc-port="}, {"--ipc-port"}}) {
        auto refused = parse_program_options(bad);
        EXPECT_FALSE(refused) << bad.back();
    }
    std::vector<std::string> big = {"--ipc-port", "70000"};
    EXPECT_EQ(parse_program_options(big).error(),
              "invalid value `70000` for --ipc-port: expected a port number 0..65535");
}

TEST(CommandLineOptions, HelpAndUnknownOptions) {
    // The double dash does not end the options, since the port after it is still read as 0.
    // Neither it nor -x is reported as unknown, but --ipc-port-x=2 is, so sharing the port
    // option's beginning is not enough to match.
    std::vector<std::string> args = {"--help", "--fullscreen", "show.lumavant", "-x", "--", "--ipc-port", "0",
                                     "--ipc-port-x=2", "lumavant://open"};
    auto parsed = parse_program_options(args);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_TRUE(parsed->help);
    EXPECT_EQ(parsed->unknown, (std::vector<std::string>{"--fullscreen", "--ipc-port-x=2"}));
    EXPECT_EQ(parsed->ipc_port, 0);
    // The argument list is kept whole, switches included, so the two finders can still run over
    // it.
    EXPECT_EQ(parsed->arguments, args);
    std::vector<std::string> short_help = {"-h"};
    EXPECT_TRUE(parse_program_options(short_help)->help);
    EXPECT_FALSE(parse_program_options({})->help);

    std::string usage = program_usage();
    for (const char* option : {"--headless", "--ipc-port N", "--version", "--help"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    EXPECT_EQ(unknown_option_warning("--fullscreen"), "unknown option `--fullscreen` ignored (see --help)");
}

}  // namespace
}  // namespace lumavant::app

// How the real program starts and refuses to start: its help, unknown options, and a start that
// cannot open the IPC bridge. The program starts the ArtPoll responder before the bridge listens,
// so the refused start runs inside a private network namespace that the test makes itself.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_studio.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the built lumavant-studio as a child process and judges it by exit status and by its joined
// output. The help and version tests run it directly. The refused start is split in two: an outer
// test passes the inner test's filter and this marker's name to a helper that provides a private
// network, and the inner test occupies a port there before it starts the program. Without the
// marker in its environment the inner test skips itself, so a plain run of all tests does not
// change the host's loopback.
constexpr const char* kInsideMarker = "LUMAVANT_E2E_START_INSIDE";

struct Ended {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// The shell is there for `2>&1`: it folds standard error into the one pipe that is read. The
// studio's path becomes `$0` and the options `$@`, so they need no quoting, and `exec` lets the
// studio take over the shell's pid, which makes the awaited status its own. A child that did not
// start leaves status at -1.
Ended run_studio(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::string studio = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
    std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", studio};
    argv.insert(argv.end(), args.begin(), args.end());
    e2e::Child child = e2e::spawn(argv, env, true);
    Ended ended;
    if (child.pid <= 0) return ended;
    char buffer[4096];
    for (;;) {
        // Reading to the end comes before the wait: a child with more output than the pipe holds
        // would block in its write and not exit.
        ssize_t got = ::read(child.out, buffer, sizeof(buffer));
        if (got <= 0) break;
        ended.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(child.out);
    ended.status = e2e::wait_for(child.pid, 60s);
    return ended;
}

TEST(StartEndToEnd, HelpPrintsTheOptionsAndExits) {
    Ended help = run_studio({"--help"});
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.rfind("Usage: lumavant-studio", 0), 0u) << help.output;
    for (const char* option : {"--headless", "--ipc-port N", "--version"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
    // No announcement line means that help ended the program before a bridge was offered.
    EXPECT_EQ(help.output.find("LUMAVANT_IPC"), std::string::npos);
}

TEST(StartEndToEnd, AnUnknownOptionIsNamedAndIgnored) {
    Ended version = run_studio({"--fullscreen", "--version"});
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_NE(version.output.find("lumavant-studio: unknown option `--fullscreen` ignored (see --help)\n"),
              std::string::npos)
        << version.output;
    EXPECT_NE(version.output.find("lumavant-studio 1.0.13\n"), std::string::npos) << version.output;
}

TEST(StartEndToEnd, ABridgePortInUseEndsTheStart) {
    e2e::InsideRun run = e2e::run_inside_private_network("StartEndToEndInside.*", kInsideMarker, 120s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    // Status 0 is not enough, since a skipped inner test also ends with 0; the count of passed
    // tests tells them apart.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(StartEndToEndInside, PortInUse) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of StartEndToEnd";
    // A new network namespace starts with its loopback interface down.
    e2e::Child lo = e2e::spawn({"ip", "link", "set", "lo", "up"}, {}, false);
    ASSERT_EQ(e2e::wait_for(lo.pid, 30s), 0) << "ip link set lo up";

    int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one, and getsockname reads it back
    // for the command line.
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    fs::path root = fs::path("/tmp") / ("lv-e2e-start-" + std::to_string(::getpid()));
    fs::create_directories(root / "data");
    fs::create_directories(root / "xdg");
    Ended refused = run_studio({"--headless", "--ipc-port", port},
                               {"LUMAVANT_DATA_DIR=" + (root / "data").string(),
                                "XDG_RUNTIME_DIR=" + (root / "xdg").string()});
    EXPECT_EQ(refused.status, 1) << refused.output;
    // The text stops at the last colon, because the system's reason for the failure follows it.
    const std::string expected =
        "lumavant-studio: Fehler beim Starten der Anwendung: IPC bridge could not listen on 127.0.0.1:" + port + ": ";
    EXPECT_NE(refused.output.find(expected), std::string::npos) << refused.output;
    EXPECT_EQ(refused.output.find("LUMAVANT_IPC"), std::string::npos) << refused.output;
    std::ifstream log(root / "data" / "app.log");
    std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("[ERROR] [run] Fehler beim Starten der Anwendung: IPC bridge could not listen"),
              std::string::npos)
        << logged;
    ::close(taken);
    fs::remove_all(root);
}

}  // namespace
}  // namespace lumavant

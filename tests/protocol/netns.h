#pragma once
// Tests that broadcast or multicast run inside a private network namespace that they make
// themselves: the test re-executes this test program under `unshare -rn` with only itself selected,
// and the child brings up loopback with routes for the limited broadcast and for multicast. Nothing
// such a test sends can leave the namespace.
//
//   TEST(Discovery, FindsNodes) {
//       LUMAVANT_RUN_IN_PRIVATE_NETWORK();  // returns in the parent once the child has run the body
//       ...the test body, inside the namespace...
//   }
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace lumavant::testing_netns {

inline constexpr const char* kChildVariable = "LUMAVANT_TEST_IN_NETNS";

inline bool setup_loopback_routes() {
    return std::system("ip link set lo up && "
                       "ip route add broadcast 255.255.255.255 dev lo table local && "
                       "ip route add 224.0.0.0/4 dev lo") == 0;
}

enum class Role { RunHere, RanInChild, Unavailable };

// RunHere in the child, inside the namespace. RanInChild in the parent once the child has run the
// test (its outcome is this test's); Unavailable when no namespace can be made.
inline Role enter_private_network() {
    if (std::getenv(kChildVariable) != nullptr) {
        static const bool ready = setup_loopback_routes();
        EXPECT_TRUE(ready) << "could not set up loopback in the namespace";
        return ready ? Role::RunHere : Role::RanInChild;
    }
    if (std::system("unshare -rn true >/dev/null 2>&1") != 0) return Role::Unavailable;
    char self[4096] = {};
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(length, 0);
    if (length <= 0) return Role::RanInChild;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    std::string log = "/tmp/lumavant-netns-" + std::to_string(::getpid()) + "-" + filter + ".log";
    std::string command = std::string("unshare -rn env ") + kChildVariable + "=1 '" + self + "' --gtest_filter=" +
                          filter + " >'" + log + "' 2>&1";
    int status = std::system(command.c_str());
    std::ifstream file(log);
    std::stringstream output;
    output << file.rdbuf();
    std::remove(log.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test failed inside its network namespace:\n" << output.str();
    return Role::RanInChild;
}

}  // namespace lumavant::testing_netns

#define LUMAVANT_RUN_IN_PRIVATE_NETWORK()                                                       \
    switch (::lumavant::testing_netns::enter_private_network()) {                               \
        case ::lumavant::testing_netns::Role::Unavailable:                                      \
            GTEST_SKIP() << "no private network namespace available (unshare -rn)";             \
        case ::lumavant::testing_netns::Role::RanInChild: return;                               \
        case ::lumavant::testing_netns::Role::RunHere: break;                                   \
    }

// The output of the real program goes on while script segments are set up: held to two cores, the
// studio plays a show of 40 segments whose top level keeps a core busy for a while, then takes a new
// show of 20 such segments every 300 ms, and a receiver on 127.0.0.1 counts its ArtDmx packets. The
// set-ups used to take the cores from the render thread (a few frames a second, half a second and
// more without a packet). Inside a private network namespace that the test makes itself: the studio
// answers Art-Net polls on port 6454.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/e2e_setup_load.h"
#include "support/e2e_studio.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kInsideMarker = "LUMAVANT_E2E_SETUP_LOAD_INSIDE";

TEST(SegmentSetUpLoadEndToEnd, OutputGoesOnWhileSegmentsAreSetUpInAPrivateNetwork) {
    e2e::InsideRun run = e2e::run_inside_private_network("SegmentSetUpLoadEndToEndInside.*", kInsideMarker, 120s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(SegmentSetUpLoadEndToEndInside, OutputGoesOnWhileSegmentsAreSetUp) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of SegmentSetUpLoadEndToEnd";
    e2e::Child lo = e2e::spawn({"ip", "link", "set", "lo", "up"}, {}, false);
    ASSERT_EQ(e2e::wait_for(lo.pid, 30s), 0) << "ip link set lo up";

    const std::string studio = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
    ASSERT_TRUE(fs::exists(studio)) << studio << " is not built";
    const fs::path root = fs::path("/tmp") / ("lv-e2e-setup-load-" + std::to_string(::getpid()));
    e2e::SetUpLoadPlan plan;  // two cores, 40 segments watched for 6 s, 30 shows of 20, 300 ms apart
    const e2e::SetUpLoadFigures figures = e2e::run_setup_load(studio, root, plan);
    fs::remove_all(root);
    ASSERT_TRUE(figures.error.empty()) << figures.error;
    std::printf("output on %d cores while setting up: %.1f fps, longest gap %.0f ms; while swapping: %.1f fps, "
                "longest gap %.0f ms; lowest render-stats %.1f / %.1f fps\n",
                plan.cores, figures.setting_up.fps, figures.setting_up.longest_gap_ms, figures.swapping.fps,
                figures.swapping.longest_gap_ms, figures.render_fps_low_setting_up, figures.render_fps_low_swapping);

    // The target is 60 fps without a gap over 50 ms; these bounds leave room for a loaded machine.
    const struct {
        const char* phase;
        const e2e::OutputFigures& output;
    } phases[] = {{"while 40 segments are set up", figures.setting_up},
                  {"while shows of 20 are swapped in", figures.swapping}};
    for (const auto& phase : phases) {
        EXPECT_GE(phase.output.fps, 40.0) << phase.phase;
        EXPECT_LE(phase.output.longest_gap_ms, 250.0) << phase.phase;
    }
}

}  // namespace
}  // namespace lumavant

/*
 * Runs the real application start in a temporary folder and inspects what it leaves: the initial
 * state, the log file, the tightened folder permissions and the deep-link listener. The paths come
 * from a hook and the context, so the user's own data is untouched. The start also begins a render
 * loop and a listener, which have to be ended before the test returns. A separate small test
 * covers how the version becomes two bytes.
 */
#include "app/setup.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/single_instance.h"
#include "logging/log.h"
#include "support/render_loop_stop.h"
#include "util/fs.h"

namespace lumavant::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(AppSetup, VersionBytesAreMajorAndMinorCutToAByte) {
    EXPECT_EQ(version_bytes("1.0.13"), (std::pair<std::uint8_t, std::uint8_t>{1, 0}));
    // Numbers above 255 keep their low byte: 258 - 256 = 2 and 300 - 256 = 44. A missing minor
    // number, as in the next line, counts as 0.
    EXPECT_EQ(version_bytes("258.300.1"), (std::pair<std::uint8_t, std::uint8_t>{2, 44}));
    EXPECT_EQ(version_bytes("7"), (std::pair<std::uint8_t, std::uint8_t>{7, 0}));
}

TEST(AppSetup, AStartWithoutFilesBuildsTheInitialStateAndTakesTheCommandLine) {
    fs::path root = fs::path("/tmp") / ("lv-setup-" + std::to_string(::getpid()));
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    // A data folder left open to others by an earlier version: the start closes it.
    fs::create_directories(root / "data");
    fs::permissions(root / "data", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    fs::path project = root / "show.lumavant";
    // The file has to exist, because an argument naming a missing project is not taken as the
    // pending one.
    std::ofstream(project) << "{}";

    auto events = std::make_shared<engine::RecordingEventSink>();
    state::Application::Hooks hooks;
    hooks.events = events;
    hooks.data_dir = [root]() -> util::Result<fs::path> { return root / "data"; };
    auto app = std::make_shared<state::Application>(std::move(hooks));

    // The logger is installed once per process; a repeated run of this test finds it in place.
    const bool first_logger = logging::current_logger() == nullptr;
    SetupContext context;
    context.app = app;
    effects::register_builtin_effects(context.registry);
    // One switch, one project file and one link: each of the latter two must end up in its own
    // pending field, wherever it stands in the list.
    context.arguments = {"--headless", project.string(), "lumavant://view/dmx"};
    context.runtime_dir = root / "run";
    // The context is moved from here on; the test keeps its own pointer to the application.
    auto running = app_setup(std::move(context));
    ASSERT_TRUE(running) << running.error();
    ASSERT_EQ(app->app_state(), running->state);
    // The render loop the start began ends with the test, before the program's statics do.
    const std::optional<engine::RenderSender> render_tx = running->state->lock()->render_tx;
    ASSERT_TRUE(render_tx.has_value());
    // Declared after running, so its destructor comes first and stops the loop while the state
    // still exists, even when a later assertion leaves the test early.
    const lumavant::testing::RenderLoopStopper stop_render_loop(*render_tx);
    EXPECT_EQ(fs::status(root / "data").permissions(), fs::perms::owner_all);
    {
        // The block limits the lock to these checks. The link handed over further down changes the
        // same state from elsewhere and would otherwise have to wait.
        auto locked = running->state->lock();
        EXPECT_TRUE(locked->devices.empty());
        EXPECT_EQ(locked->led_layout, model::LedLayout{});
        EXPECT_TRUE(locked->led_layout.vorschau_sichtbar);
        EXPECT_EQ(locked->network_interface, std::nullopt);
        EXPECT_EQ(locked->master_brightness, 1.0f);
        EXPECT_TRUE(locked->render_tx.has_value());
        EXPECT_EQ(locked->effect_registry.size(), 22u);
        EXPECT_EQ(locked->pending_open_file, project.string());
        EXPECT_EQ(locked->pending_deep_link, "lumavant://view/dmx");
    }

    // On a repeated run the logger belongs to an earlier start and does not report to this
    // folder's file, so the file is checked just for the first one.
    if (first_logger) {
        auto log = util::read_text_file(root / "data" / "app.log");
        ASSERT_TRUE(log) << log.error();
        // rfind with position 0 tests the beginning of the text: the session opens with a line
        // break before its first bracket.
        EXPECT_EQ(log->rfind("\n[", 0), 0u) << *log;
        EXPECT_NE(log->find("] [INFO] [app] === Lumavant Studio session started ===\n"), std::string::npos) << *log;
        EXPECT_NE(log->find("] [INFO] [lumavant_studio_lib] Lumavant Studio started\n"), std::string::npos) << *log;
    }

    // The deep-link listener is in place: a later start's link becomes the pending one.
    ASSERT_NE(running->deep_links, nullptr);
    EXPECT_TRUE(hand_over_to_running_instance(root / "run", R"(["lumavant://view/sequencer"])"));
    // The handover can return before the link has been processed, so the event is awaited for up
    // to 10 seconds.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (events->named("deep-link-pending").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    // One event, not two: the link from the command line was stored during the start without being
    // announced.
    EXPECT_EQ(events->named("deep-link-pending").size(), 1u);
    EXPECT_EQ(running->state->lock()->pending_deep_link, "lumavant://view/sequencer");

    // Ends the listener before the folder that holds its socket is deleted.
    running->deep_links.reset();
    fs::remove_all(root);
}

}  // namespace
}  // namespace lumavant::app

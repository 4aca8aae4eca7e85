/*
 * Follows a deep link from its raw text to the running program. URLs are first brought into one
 * normal form, then a JSON list of them is handled by storing, logging and announcing the accepted
 * links and focusing the window. The last test covers the way between processes: a listener owns a
 * socket in a folder, and a later start sends its list there instead of keeping it. Handling is
 * observed through recorded events, captured log lines and the pending link in the state.
 */
#include "app/deep_link.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/single_instance.h"
#include "logging/capture.h"

namespace lumavant::app {
namespace {

using namespace std::chrono_literals;

TEST(DeepLinks, UrlsAreWrittenBackTheWayTheUrlParserWritesThem) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // The scheme is lower-cased but the host keeps its case. Outer blanks and inner tabs vanish,
    // while spaces and non-ASCII bytes are percent-encoded. Dot segments also count when encoded:
    // in /a/b/%2E%2e/.%2e/c the two double dots remove b and then a, leaving /c. Dots in a query
    // or fragment stay. A path without a leading slash is opaque and left alone, and /.//x keeps
    // its dot because //x would read as a host. Port 0080 becomes 80, and 99999 exceeds 65535.
    const std::vector<Case> cases = {
        {"lumavant://open", "lumavant://open"},
        {"Lumavant://open", "lumavant://open"},
        {"LUMAVANT://Sequencer", "lumavant://Sequencer"},
        {"  lumavant://open \n", "lumavant://open"},
        {"lumavant://op\ten", "lumavant://open"},
        {"lumavant://open?path=C:/My Shows/a.lumavant", "lumavant://open?path=C:/My%20Shows/a.lumavant"},
        {"lumavant://open/a b#frag ment", "lumavant://open/a%20b#frag%20ment"},
        {"lumavant://h\xc3\xa4st/p\xc3\xa4th", "lumavant://h%C3%A4st/p%C3%A4th"},
        {"lumavant://host:0080/x", "lumavant://host:80/x"},
        {"lumavant:open", "lumavant:open"},
        {"Lumavant://Host/a/../b c", "lumavant://Host/b%20c"},
        {"lumavant://h/a/./b/%2e/c", "lumavant://h/a/b/c"},
        {"lumavant://h/a/b/%2E%2e/.%2e/c", "lumavant://h/c"},
        {"lumavant://h/a/%2e./b", "lumavant://h/b"},
        {"lumavant://h/a/..", "lumavant://h/"},
        {"lumavant://h/a/.", "lumavant://h/a/"},
        {"lumavant://h/../../x", "lumavant://h/x"},
        {"lumavant://h/a/../", "lumavant://h/"},
        {"lumavant://h/..a/.b./%2ex", "lumavant://h/..a/.b./%2ex"},
        {"lumavant://h/a/..?p=../x#/../y", "lumavant://h/?p=../x#/../y"},
        {"lumavant:/a/../b", "lumavant:/b"},
        {"lumavant:/.//x", "lumavant:/.//x"},
        {"lumavant:a/../b", "lumavant:a/../b"},
        {"other://x", "other://x"},
        {"lumavant://ho st", std::nullopt},
        {"lumavant://host:99999", std::nullopt},
        {"lumavant://host:x", std::nullopt},
        {"no scheme", std::nullopt},
        {"1abc://x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_url(c.in), c.out) << c.in;
}

struct Fixture {
    Fixture() {
        state::Application::Hooks hooks;
        hooks.events = events;
        // The hook holds a pointer to this fixture, so a Fixture must stay where it was built for
        // as long as the application may call it.
        hooks.focus_main_window = [this] { ++focused; };
        app = std::make_shared<state::Application>(std::move(hooks));
        app->manage_app_state(state::new_app_state(state::AppState{}));
    }
    // Copies the link while the state is locked, so the caller compares a value that no longer
    // depends on the lock.
    std::optional<std::string> pending() {
        auto locked = app->app_state()->lock();
        return locked->pending_deep_link;
    }
    std::shared_ptr<engine::RecordingEventSink> events = std::make_shared<engine::RecordingEventSink>();
    std::shared_ptr<state::Application> app;
    int focused = 0;
};

TEST(DeepLinks, EachAcceptedLinkIsLoggedStoredAnnouncedAndFocuses) {
    Fixture f;
    logging::ScopedCapture capture(logging::LevelFilter::Info);
    // The link with a foreign scheme is skipped without stopping the two after it. Both of those
    // are logged and announced, and the second replaces the first as the pending link.
    on_deep_link(*f.app, R"(["other://x","lumavant://a","Lumavant://b"])");
    auto received = capture.find(logging::Level::Info, "Deep link received: ");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].message, "Deep link received: lumavant://a");
    EXPECT_EQ(received[1].message, "Deep link received: lumavant://b");
    EXPECT_EQ(received[0].target, "lumavant_studio_lib");
    EXPECT_EQ(f.events->named("deep-link-pending").size(), 2u);
    EXPECT_TRUE(f.events->named("deep-link-pending")[0].payload.is_null());
    EXPECT_EQ(f.focused, 2);
    EXPECT_EQ(f.pending(), "lumavant://b");
}

TEST(DeepLinks, APayloadThatIsNotAListOfUrlsChangesNothing) {
    Fixture f;
    logging::ScopedCapture capture(logging::LevelFilter::Info);
    // The list is checked as a whole before anything is done: a valid first link has no effect
    // when a number, an unparsable URL or trailing text follows it.
    for (std::string payload : {"lumavant://open", "{\"url\":\"lumavant://a\"}", "[\"lumavant://a\", 3]",
                                "[\"lumavant://a\", \"not a url\"]", "[\"lumavant://a\"] x", ""}) {
        on_deep_link(*f.app, payload);
    }
    EXPECT_TRUE(capture.records().empty());
    EXPECT_TRUE(f.events->events().empty());
    EXPECT_EQ(f.pending(), std::nullopt);
    EXPECT_EQ(f.focused, 0);
}

TEST(DeepLinks, WithoutRegisteredStateTheLinkIsStillAnnounced) {
    auto events = std::make_shared<engine::RecordingEventSink>();
    // No state is registered with this application, so there is nowhere to store the link, yet the
    // event must still go out.
    state::Application app(state::Application::Hooks{events, nullptr, nullptr, nullptr});
    on_deep_link(app, R"(["lumavant://a"])");
    EXPECT_EQ(events->named("deep-link-pending").size(), 1u);
}

TEST(SingleInstance, ALaterStartHandsItsLinkOver) {
    // A Unix socket path has to fit into sun_path, roughly a hundred bytes, so the folder sits
    // directly under /tmp with a short name.
    auto dir = std::filesystem::path("/tmp") / ("lv-si-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    // With no listener in the folder the handover reports false, which tells a starting program
    // that it is the first.
    EXPECT_FALSE(hand_over_to_running_instance(dir, R"(["lumavant://nobody"])"));

    std::mutex mutex;
    std::vector<std::string> received;
    {
        auto listener = DeepLinkListener::start(dir, [&](std::string payload) {
            // The test thread reads the list while payloads may still be arriving, so both sides
            // take the mutex.
            std::lock_guard lock(mutex);
            received.push_back(std::move(payload));
        });
        ASSERT_TRUE(listener) << listener.error();
        struct stat info {};
        ASSERT_EQ(::stat((*listener)->socket_path().c_str(), &info), 0);
        // Only the owner may read and write the socket file.
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // A second listener on the same folder must fail while the first lives, rather than take
        // over its socket.
        auto second = DeepLinkListener::start(dir, [](std::string) {});
        EXPECT_FALSE(second);

        EXPECT_TRUE(hand_over_to_running_instance(dir, R"(["lumavant://one"])"));
        // A payload of 70 KiB is refused and the sender learns of it; the next handover shows that
        // the listener keeps working afterwards.
        EXPECT_TRUE(hand_over_to_running_instance(dir, std::string(70 * 1024, 'x')) == false);
        EXPECT_TRUE(hand_over_to_running_instance(dir, R"(["lumavant://two"])"));
        // A successful handover does not mean the callback has run yet, so the test waits up to 10
        // seconds for both payloads.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::lock_guard lock(mutex);
            if (received.size() >= 2) break;
            std::this_thread::sleep_for(5ms);
        }
    }
    // The listener was destroyed at the end of the block. The two links arrived in order, nothing
    // of the oversized payload was delivered, and the socket file is gone.
    EXPECT_EQ(received, (std::vector<std::string>{R"(["lumavant://one"])", R"(["lumavant://two"])"}));
    EXPECT_FALSE(std::filesystem::exists(dir / kDeepLinkSocketName));

    // A socket file left behind by an instance that ended is replaced.
    {
        // Binding creates the socket file and closing the descriptor does not remove it, which
        // reproduces what an ended process leaves behind.
        int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = (dir / kDeepLinkSocketName).string();
        // The extra byte copies the terminating zero of the path.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(stale);
        ASSERT_TRUE(std::filesystem::exists(path));
        auto replaced = DeepLinkListener::start(dir, [](std::string) {});
        ASSERT_TRUE(replaced) << replaced.error();
        EXPECT_TRUE(hand_over_to_running_instance(dir, "[]"));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumavant::app

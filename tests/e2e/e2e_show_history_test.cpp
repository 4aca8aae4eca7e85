// The one history of the loaded show through the real program, spoken to over several IPC
// connections at once as windows and other clients do: a loop flag set in place by one connection
// is never undone by another's whole send of the same instant, and a client that names another
// window's origin cannot send as that window, while the window's own quick sends are still taken.
// The studio runs the ArtPoll responder, so the scenario runs inside a private network namespace
// that the test makes itself; nothing leaves the machine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <algorithm>
#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/client.h"
#include "json/reader.h"
#include "json/writer.h"
#include "model/sequence.h"
#include "support/e2e_bridge.h"
#include "support/e2e_studio.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kInsideMarker = "LUMAVANT_E2E_SHOW_HISTORY_INSIDE";
constexpr const char* kStalePrefix = "Sequenz nicht uebernommen: Die Show im Studio wurde inzwischen anderswo geaendert";
constexpr const char* kForeignOrigin = "Absender vergeben: Dieser Absender gehoert einem anderen Fenster";
constexpr const char* kLongOrigin = "Absender zu lang: hoechstens 128 Bytes erlaubt";
constexpr const char* kUnreadable = "Sequence-JSON ungueltig: ";

// Inside the private network: its loopback interface brought up.
bool loopback_up() {
    e2e::Child lo = e2e::spawn({"ip", "link", "set", "lo", "up"}, {}, false);
    return e2e::wait_for(lo.pid, 30s) == 0;
}

std::string show_json(const std::string& label, bool loop_active) {
    model::Sequence sequence;
    sequence.id = "show-history";
    sequence.label = label;
    sequence.duration_ms = 60000;
    sequence.loop_active = loop_active;
    return model::write_sequence_pretty(sequence);
}

// One IPC connection that can send a request without waiting for its answer, keeping the events
// that come meanwhile.
class Peer {
public:
    explicit Peer(std::unique_ptr<http::WebSocketClient> client) : client_(std::move(client)) {}
    bool ok() const { return client_ != nullptr; }

    std::uint64_t send(const std::string& cmd, json::Value args) {
        std::uint64_t id = ++next_id_;
        json::Value frame = json::Value::object({{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
        EXPECT_TRUE(client_->send_text(json::to_compact(frame)));
        return id;
    }

    // The reply frame to request `id`; null when none came.
    json::Value reply(std::uint64_t id) {
        for (int i = 0; i < 100000; ++i) {
            std::optional<json::Value> message = next();
            if (!message) return {};
            if ((*message)["t"] == json::Value("reply") && (*message)["id"] == json::Value(id)) return *message;
        }
        return {};
    }

    json::Value call(const std::string& cmd, json::Value args) { return reply(send(cmd, std::move(args))); }

    // The payload of the first event named `name` that `wanted` takes, of those kept or still to
    // come; null (and a failure) when none came within 30 s.
    json::Value wait_event(const std::string& name, const std::function<bool(const json::Value&)>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            while (!events_.empty()) {
                auto [seen, payload] = std::move(events_.front());
                events_.erase(events_.begin());
                if (seen == name && wanted(payload)) return payload;
            }
            if (!next()) return {};
        }
        ADD_FAILURE() << "no such \"" << name << "\" in 30 s";
        return {};
    }

    void close() {
        client_->close();
        client_.reset();
    }

private:
    // The next text frame; an event is also kept.
    std::optional<json::Value> next() {
        auto text = client_->read_text(std::chrono::milliseconds(30000));
        if (!text) {
            ADD_FAILURE() << text.error();
            return std::nullopt;
        }
        json::Value message;
        json::Reader reader(*text);
        EXPECT_TRUE(reader.read_value(message)) << *text;
        if (message["t"] == json::Value("event") && message["event"].is_string())
            events_.emplace_back(message["event"].as_string(), message["payload"]);
        return message;
    }

    std::unique_ptr<http::WebSocketClient> client_;
    std::vector<std::pair<std::string, json::Value>> events_;
    std::uint64_t next_id_ = 0;
};

std::string error_text(const json::Value& reply) {
    return reply["ok"] == json::Value(false) && reply["error"].is_string() ? reply["error"].as_string() : std::string();
}

// The show as the studio holds it once every request sent before has been carried out: a send made
// from a revision the show cannot have is refused with the show's revision and changes nothing,
// and the first "sequence-state" of that revision then tells the flag.
struct Settled {
    std::uint64_t revision = 0;
    bool loop_active = false;
};

std::optional<Settled> settle(Peer& peer) {
    json::Value refused = peer.call("set_sequence", json::Value::object({{"sequenceJson", show_json("probe", false)},
                                                                         {"baseRevision", std::uint64_t{1} << 40}}));
    std::smatch stand;
    const std::string text = error_text(refused);
    if (!std::regex_search(text, stand, std::regex(R"(\(Stand (\d+),)"))) {
        ADD_FAILURE() << "no revision in " << json::to_compact(refused);
        return std::nullopt;
    }
    const std::uint64_t revision = std::stoull(stand[1].str());
    json::Value state = peer.wait_event("sequence-state", [&](const json::Value& payload) {
        return payload["revision"] == json::Value(revision);
    });
    if (state.is_null()) return std::nullopt;
    return Settled{revision, state["loop_active"] == json::Value(true)};
}

json::Value whole_send(const std::string& label, bool loop_active, std::uint64_t base, const std::string& origin) {
    return json::Value::object({{"sequenceJson", show_json(label, loop_active)}, {"baseRevision", base}, {"origin", origin}});
}

}  // namespace

TEST(ShowHistoryEndToEnd, SeveralConnectionsOneShow) {
    e2e::InsideRun run = e2e::run_inside_private_network("ShowHistoryEndToEndInside.*", kInsideMarker, 240s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ]"), std::string::npos) << run.output;
}

// Every round: one connection flips the loop flag while a page's whole send, made from the show
// before the flip, lands in the same moment. Whichever the render loop takes first, the flag ends
// flipped: the page's send is refused as stale, or it came first and the flip followed it.
TEST(ShowHistoryEndToEndInside, ALoopFlagSetInPlaceIsNotUndoneByASendOfTheSameInstant) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of ShowHistoryEndToEnd";
    ASSERT_TRUE(loopback_up());
    fs::path root = fs::temp_directory_path() / fmt::format("lumavant-e2e-history-{}", ::getpid());
    fs::remove_all(root);
    e2e::StudioSession studio(root / "studio", {}, root / "studio.err");
    ASSERT_TRUE(studio.ok());
    Peer page(studio.connect_again());
    Peer looper(studio.connect_again());
    ASSERT_TRUE(page.ok() && looper.ok());
    ASSERT_EQ(page.call("set_sequence", json::Value::object({{"sequenceJson", show_json("start", false)}}))["ok"],
              json::Value(true));

    constexpr int kRounds = 10;
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::optional<Settled> before = settle(page);
        ASSERT_TRUE(before);
        const bool flipped = !before->loop_active;
        std::uint64_t flip = looper.send("set_sequence_loop", json::Value::object({{"loopActive", flipped}}));
        json::Value sent = page.call("set_sequence", whole_send(fmt::format("round {}", round), before->loop_active,
                                                               before->revision, "page-history"));
        ASSERT_EQ(looper.reply(flip)["ok"], json::Value(true));
        if (sent["ok"] != json::Value(true)) {
            EXPECT_EQ(error_text(sent).rfind(kStalePrefix, 0), 0u) << json::to_compact(sent);
            ++refused;
        }
        std::optional<Settled> after = settle(page);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->loop_active, flipped) << "the flag was set back by the send";
    }
    std::printf("loop flag against a whole send of the same instant: %d of %d sends refused as stale\n", refused,
                kRounds);
    EXPECT_EQ(studio.stop(), 0);
    fs::remove_all(root);
}

// A client with the token hears the page's origin in "sequence-replaced" and names it with a copy
// made from before the page's change, or with a loop flag: refused, the show as the page left it.
// The page's own two sends made from one revision, the second before it heard of the first, are
// both taken; so are a reloaded page's, which comes on a new connection with a new origin.
TEST(ShowHistoryEndToEndInside, AClientCannotSendAsAnotherWindow) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of ShowHistoryEndToEnd";
    ASSERT_TRUE(loopback_up());
    fs::path root = fs::temp_directory_path() / fmt::format("lumavant-e2e-spoof-{}", ::getpid());
    fs::remove_all(root);
    e2e::StudioSession studio(root / "studio", {}, root / "studio.err");
    ASSERT_TRUE(studio.ok());
    Peer page(studio.connect_again());
    Peer spoofer(studio.connect_again());
    ASSERT_TRUE(page.ok() && spoofer.ok());

    ASSERT_EQ(page.call("set_sequence", json::Value::object({{"sequenceJson", show_json("start", false)}}))["ok"],
              json::Value(true));
    std::optional<Settled> start = settle(page);
    ASSERT_TRUE(start);
    ASSERT_EQ(page.call("set_sequence", whole_send("page 1", false, start->revision, "page-one"))["ok"], json::Value(true));
    json::Value heard = spoofer.wait_event("sequence-replaced", [](const json::Value& payload) {
        return payload["sequence"]["label"] == json::Value("page 1");
    });
    ASSERT_TRUE(heard["origin"].is_string());
    const std::string stolen = heard["origin"].as_string();
    EXPECT_EQ(stolen, "page-one");

    // A copy made from before the page's change, sent as the page.
    json::Value spoofed = spoofer.call("set_sequence", whole_send("spoofed", true, start->revision, stolen));
    EXPECT_EQ(error_text(spoofed), kForeignOrigin) << json::to_compact(spoofed);
    json::Value looped = spoofer.call("set_sequence_loop", json::Value::object({{"loopActive", true}, {"origin", stolen}}));
    EXPECT_EQ(error_text(looped), kForeignOrigin) << json::to_compact(looped);
    std::optional<Settled> after_spoof = settle(page);
    ASSERT_TRUE(after_spoof);
    EXPECT_EQ(after_spoof->revision, start->revision + 1) << "the show changed only by the page's send";
    EXPECT_FALSE(after_spoof->loop_active);

    // The page sends twice from one revision, the second before it heard of the first.
    auto quick_twice = [](Peer& sender, const std::string& origin, std::uint64_t base, const std::string& label) {
        std::uint64_t first = sender.send("set_sequence", whole_send(label + " a", false, base, origin));
        std::uint64_t second = sender.send("set_sequence", whole_send(label + " b", false, base, origin));
        EXPECT_EQ(sender.reply(first)["ok"], json::Value(true));
        json::Value answer = sender.reply(second);
        EXPECT_EQ(answer["ok"], json::Value(true)) << json::to_compact(answer);
        json::Value last = sender.wait_event("sequence-replaced", [&](const json::Value& payload) {
            return payload["sequence"]["label"] == json::Value(label + " b");
        });
        EXPECT_EQ(last["origin"], json::Value(origin));
    };
    quick_twice(page, "page-one", after_spoof->revision, "page 2");

    // The page reloads: a new connection and a new origin; its quick sends are taken too, and the
    // origin that the spoofer named is still not the spoofer's to take over the page's run.
    std::optional<Settled> before_reload = settle(page);
    ASSERT_TRUE(before_reload);
    page.close();
    Peer reloaded(studio.connect_again());
    ASSERT_TRUE(reloaded.ok());
    quick_twice(reloaded, "page-two", before_reload->revision, "reloaded");
    std::optional<Settled> end = settle(reloaded);
    ASSERT_TRUE(end);
    json::Value late = spoofer.call("set_sequence", whole_send("late", false, before_reload->revision, "page-two"));
    EXPECT_EQ(error_text(late), kForeignOrigin) << json::to_compact(late);
    EXPECT_EQ(studio.stop(), 0);
    fs::remove_all(root);
}

// One connection with the token floods the studio with sends it refuses, each naming a new origin,
// and with origins of 1 MiB, while windows open and close and a window's command is timed. The
// refused sends claim nothing, so a window may take any name the flood used; the long ones are
// refused by their length; and the window's commands are answered as quickly as beside nothing,
// because a close costs what that connection owned. A client that names a page's origin the moment
// the page's connection drops does not hold it either: the page, back on a new connection, sends
// under it again; and when another took a change under it, the page hears a refusal of its own.
TEST(ShowHistoryEndToEndInside, AConnectionFloodingOriginsCostsTheWindowsNothing) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of ShowHistoryEndToEnd";
    ASSERT_TRUE(loopback_up());
    fs::path root = fs::temp_directory_path() / fmt::format("lumavant-e2e-origins-{}", ::getpid());
    fs::remove_all(root);
    e2e::StudioSession studio(root / "studio", {}, root / "studio.err");
    ASSERT_TRUE(studio.ok());
    Peer flooder(studio.connect_again());
    Peer window(studio.connect_again());
    ASSERT_TRUE(flooder.ok() && window.ok());
    ASSERT_EQ(window.call("set_sequence", json::Value::object({{"sequenceJson", show_json("start", false)}}))["ok"],
              json::Value(true));

    constexpr int kFlood = 20000;
    constexpr int kLong = 20;
    constexpr int kLongEvery = (kFlood + kLong) / kLong;  // the 1-MiB ones among the rest
    constexpr int kBatch = 250;
    std::atomic<bool> flooding{true};
    int unreadable = 0;
    int long_refused = 0;
    std::thread flood([&] {
        const std::string long_origin(1 << 20, 'o');
        for (int sent = 0; sent < kFlood + kLong;) {
            std::vector<std::pair<std::uint64_t, bool>> ids;
            for (int i = 0; i < kBatch && sent < kFlood + kLong; ++i, ++sent) {
                const bool is_long = sent % kLongEvery == kLongEvery - 1;
                std::string origin = is_long ? long_origin + std::to_string(sent) : fmt::format("flood-{}", sent);
                ids.emplace_back(flooder.send("set_sequence", json::Value::object({{"sequenceJson", "{"}, {"origin", origin}})),
                                 is_long);
            }
            for (auto [id, is_long] : ids) {
                const std::string error = error_text(flooder.reply(id));
                if (is_long ? error == kLongOrigin : error.rfind(kUnreadable, 0) == 0) ++(is_long ? long_refused : unreadable);
            }
        }
        flooding = false;
    });

    // Meanwhile windows open and close, and one window's command is timed.
    std::vector<double> waits_ms;
    int closed = 0;
    while (flooding) {
        Peer opened(studio.connect_again());
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(opened.call("set_sequence_loop", json::Value::object({{"loopActive", false},
                                                                        {"origin", fmt::format("window-{}", closed)}}))["ok"],
                  json::Value(true));
        opened.close();
        ++closed;
        const auto start = std::chrono::steady_clock::now();
        json::Value answer = window.call("set_sequence_position", json::Value::object({{"positionMs", 0}}));
        waits_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        EXPECT_EQ(answer["ok"], json::Value(true)) << json::to_compact(answer);
    }
    flood.join();
    ASSERT_FALSE(waits_ms.empty());
    std::sort(waits_ms.begin(), waits_ms.end());
    std::printf("window command beside a flood of %d refused origins and %d of 1 MiB, %d windows closed: median %.2f ms, "
                "max %.2f ms over %zu\n",
                kFlood, long_refused, closed, waits_ms[waits_ms.size() / 2], waits_ms.back(), waits_ms.size());
    EXPECT_EQ(unreadable + long_refused, kFlood + kLong);
    EXPECT_GT(long_refused, 0);
    // Answered, not starved: before, the closes walked every origin ever named (waits of seconds).
    EXPECT_LT(waits_ms.back(), 3000.0);

    // Every name the flood used is still free for a window.
    for (int i : {0, kFlood / 2, kFlood + kLong - 2}) {
        json::Value taken = window.call("set_sequence_loop", json::Value::object({{"loopActive", i % 2 == 0},
                                                                                  {"origin", fmt::format("flood-{}", i)}}));
        EXPECT_EQ(taken["ok"], json::Value(true)) << i << ": " << json::to_compact(taken);
    }

    // The page's connection drops; a client names its origin at once with a send the studio refuses:
    // the page, back on a new connection, sends under its origin as before.
    std::optional<Settled> before = settle(window);
    ASSERT_TRUE(before);
    ASSERT_EQ(window.call("set_sequence", whole_send("page", false, before->revision, "page-back"))["ok"], json::Value(true));
    window.close();
    json::Value grabbed = flooder.call("set_sequence", json::Value::object({{"sequenceJson", "{"}, {"origin", "page-back"}}));
    // Refused either way: as the page's while the studio has not yet seen the close, or unreadable.
    EXPECT_TRUE(error_text(grabbed) == kForeignOrigin || error_text(grabbed).rfind(kUnreadable, 0) == 0)
        << json::to_compact(grabbed);
    Peer back(studio.connect_again());
    ASSERT_TRUE(back.ok());
    for (int i = 0; i < 5; ++i) {
        json::Value sent = back.call("set_sequence_loop", json::Value::object({{"loopActive", i % 2 == 0}, {"origin", "page-back"}}));
        EXPECT_EQ(sent["ok"], json::Value(true)) << json::to_compact(sent);
    }
    // Another connection whose change was taken under a name owns it: the page is told so in words
    // that are not the stale refusal's.
    ASSERT_EQ(flooder.call("set_sequence_loop", json::Value::object({{"loopActive", true}, {"origin", "taken-name"}}))["ok"],
              json::Value(true));
    json::Value refused = back.call("set_sequence_loop", json::Value::object({{"loopActive", false}, {"origin", "taken-name"}}));
    EXPECT_EQ(error_text(refused), kForeignOrigin) << json::to_compact(refused);
    EXPECT_EQ(std::string(kForeignOrigin).rfind("Sequenz nicht uebernommen", 0), std::string::npos);
    EXPECT_EQ(studio.stop(), 0);
    fs::remove_all(root);
}

}  // namespace lumavant

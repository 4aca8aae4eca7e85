// The exports beside the window commands, on the dispatcher's own command thread and an export
// thread of their own, as the program runs them. Each test holds the running export at its first
// progress report and does its work while it waits there, so what it checks happens while the
// export is still in progress, however fast or slow the machine is.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command_test_support.h"
#include "commands/dispatcher.h"
#include "commands/export_commands.h"
#include "commands/register.h"
#include "effects/registry.h"
#include "engine/event_sink.h"
#include "json/writer.h"
#include "model/sequence.h"
#include "support/whole_show.h"
#include "util/fs.h"
#include "util/temp_dir.h"

namespace lumavant::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// No answer within this time means the request waits behind the export.
constexpr auto kNoAnswer = 20s;

// Records every event; at the first "export-progress" it runs the test's hook on the export's
// thread, which holds the export until the hook returns.
class HoldingSink final : public engine::EventSink {
public:
    void emit(std::string_view name, json::Value payload) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            if (name == kExportProgressEvent) progress_.push_back(payload);
            if (name == kExportProgressEvent && hook_) hook = std::exchange(hook_, nullptr);
        }
        if (hook) hook();
    }
    void hold_first_progress(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    std::vector<json::Value> progress() {
        std::lock_guard lock(mutex_);
        return progress_;
    }

private:
    std::mutex mutex_;
    std::function<void()> hook_;
    std::vector<json::Value> progress_;
};

// One answer, awaited from any thread.
class Answer {
public:
    Responder responder() {
        return [this](Reply reply) {
            std::lock_guard lock(mutex_);
            reply_ = std::move(reply);
            changed_.notify_all();
        };
    }
    std::optional<Reply> wait(std::chrono::seconds limit = kNoAnswer) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return reply_.has_value(); });
        return reply_;
    }
    bool answered() {
        std::lock_guard lock(mutex_);
        return reply_.has_value();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Reply> reply_;
};

struct ThreadedStudio {
    explicit ThreadedStudio(std::optional<fs::path> data_dir = std::nullopt) {
        state::Application::Hooks hooks;
        hooks.events = sink;
        if (data_dir) hooks.data_dir = [dir = *data_dir]() -> util::Result<fs::path> { return dir; };
        app = std::make_shared<state::Application>(std::move(hooks));
        state = state::new_app_state(state::AppState{});
        effects::register_builtin_effects(state->lock()->effect_registry);
        app->manage_app_state(state);
        // Task commands inline, window commands on the dispatcher's own thread, the exports' rest on
        // a thread of their own.
        dispatcher = std::make_unique<Dispatcher>(app, nullptr, JobRunner{},
                                                  [this](std::function<void()> job) { export_jobs.emplace_back(std::move(job)); });
        register_all_commands(*dispatcher);
    }
    ~ThreadedStudio() {
        for (std::thread& thread : export_jobs) thread.join();
    }

    void send(std::string command, json::Value args, Answer& answer) {
        Invocation invocation;
        invocation.command = std::move(command);
        invocation.args = std::move(args);
        dispatcher->invoke(std::move(invocation), answer.responder());
    }
    Reply call(std::string command, json::Value args = json::Value::object()) {
        Answer answer;
        send(command, std::move(args), answer);
        std::optional<Reply> reply = answer.wait();
        EXPECT_TRUE(reply) << command << " did not answer";
        return reply ? *reply : Reply::failure("no answer");
    }
    json::Value ok(std::string command, json::Value args = json::Value::object()) {
        Reply reply = call(command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << json::to_compact(reply.value);
        return reply.value;
    }

    std::string add_device() {
        return ok("add_device", json::Value::object({{"name", "Strip"}, {"ip", "10.0.0.5"}, {"port", 6454}}))["id"].as_string();
    }
    std::string add_fixture(const std::string& device, std::uint64_t leds) {
        return ok("add_fixture", fixture_args(device, "", leds, "RGB"))["id"].as_string();
    }
    static json::Value fixture_args(const std::string& device, const std::string& fixture, std::uint64_t leds,
                                    const char* type) {
        json::Value args = json::Value::object({{"deviceId", device},
                                                {"universe", 0},
                                                {"name", "F"},
                                                {"ledType", type},
                                                {"startAddress", 1},
                                                {"ledCount", leds},
                                                {"pixelOffset", 0}});
        if (!fixture.empty()) args.set("fixtureId", fixture);
        return args;
    }

    std::shared_ptr<HoldingSink> sink = std::make_shared<HoldingSink>();
    state::AppHandle app;
    std::shared_ptr<state::SharedAppState> state;
    std::unique_ptr<Dispatcher> dispatcher;
    std::vector<std::thread> export_jobs;  // touched only on the command thread, joined at the end
};

// A rainbow over the whole sequence, so every frame and every LED count gives other bytes.
std::string rainbow_sequence(std::uint64_t duration_ms) {
    return lumavant::testing::whole_show_json(duration_ms, "rainbow", model::ComputationModel::built_in("regenbogen"));
}

json::Value export_args(const char* command, const std::string& device, const fs::path& path, std::uint64_t fps,
                        const std::string& sequence) {
    json::Value args = json::Value::object({{"sequenceJson", sequence}, {"path", path.string()}, {"framerate", fps}});
    if (std::string_view(command) != "export_artnet_stream") args.set("deviceId", device);
    if (std::string_view(command) == "export_tpm2") args.set("variant", "serial");
    return args;
}

std::string read_bytes(const fs::path& path) {
    auto bytes = util::read_file(path);
    return bytes ? *bytes : std::string("(unreadable)");
}

TEST(ExportBesideCommands, WindowCommandsAnswerWhileAThirtyMinuteExportRenders) {
    ThreadedStudio studio;
    lumavant::testing::TempDir dir;
    const std::string device = studio.add_device();
    studio.add_fixture(device, 10);

    Answer exported;
    bool greeted_during_export = false;
    bool listed_during_export = false;
    std::chrono::steady_clock::duration greet_took{};
    studio.sink->hold_first_progress([&] {
        auto sent = std::chrono::steady_clock::now();
        Reply greeting = studio.call("greet", json::Value::object({{"name", "Ada"}}));
        greet_took = std::chrono::steady_clock::now() - sent;
        greeted_during_export = greeting.ok && !exported.answered();
        // list_devices takes the AppState lock, which the export does not hold.
        Reply listed = studio.call("list_devices");
        listed_during_export = listed.ok && listed.value.size() == 1 && !exported.answered();
    });
    // 30 minutes at 30 frames per second.
    studio.send("export_wled", export_args("export_wled", device, dir / "show.wled", 30, rainbow_sequence(1'800'000)),
                exported);
    std::optional<Reply> reply = exported.wait(120s);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->ok) << json::to_compact(reply->value);
    EXPECT_EQ(reply->value["frame_count"], json::Value(54'000));
    EXPECT_TRUE(greeted_during_export);
    EXPECT_TRUE(listed_during_export);
    std::cout << "greet during the export answered in "
              << std::chrono::duration_cast<std::chrono::microseconds>(greet_took).count() << " us\n";

    // The progress: the first frame, about one report per hundredth, the last frame, then the writing.
    const std::vector<json::Value> progress = studio.sink->progress();
    ASSERT_GE(progress.size(), 3u);
    EXPECT_LE(progress.size(), 103u);
    const json::Value first = json::Value::object(
        {{"phase", "render"}, {"frame", 1}, {"total_frames", 54'000}, {"path", (dir / "show.wled").string()}});
    EXPECT_EQ(progress.front(), first);
    // The path goes once; the UI knows it from its own request.
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_TRUE(progress[i]["path"].is_null()) << i;
    std::uint64_t last = 0;
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_EQ(progress[i]["phase"], json::Value("render")) << i;
        EXPECT_GT(progress[i]["frame"].as_u64(), last) << i;
        last = progress[i]["frame"].as_u64();
    }
    EXPECT_EQ(last, 54'000u);
    EXPECT_EQ(progress.back()["phase"], json::Value("write"));
    EXPECT_EQ(progress.back()["frame"], json::Value(54'000));
}

// A change of the devices made while an export runs reaches neither the running export nor its
// file, for every export: each file equals the one written before the change.
TEST(ExportBesideCommands, AChangeDuringAnExportDoesNotReachIt) {
    for (const char* command : {"export_wled", "export_tpm2", "export_scn", "export_artnet_stream"}) {
        ThreadedStudio studio;
        lumavant::testing::TempDir dir;
        const std::string device = studio.add_device();
        const std::string fixture = studio.add_fixture(device, 12);
        const std::string sequence = rainbow_sequence(2000);
        ASSERT_TRUE(studio.call(command, export_args(command, device, dir / "before.bin", 20, sequence)).ok) << command;

        Answer exported;
        bool changed_during_export = false;
        studio.sink->hold_first_progress([&] {
            Reply grown = studio.call("update_fixture", ThreadedStudio::fixture_args(device, fixture, 30, "RGBW"));
            Reply removed = studio.call("remove_device", json::Value::object({{"id", device}}));
            changed_during_export = grown.ok && removed.ok && !exported.answered();
        });
        studio.send(command, export_args(command, device, dir / "during.bin", 20, sequence), exported);
        std::optional<Reply> reply = exported.wait(120s);
        ASSERT_TRUE(reply) << command;
        EXPECT_TRUE(reply->ok) << command << ": " << json::to_compact(reply->value);
        EXPECT_TRUE(changed_during_export) << command;
        EXPECT_TRUE(studio.ok("list_devices").size() == 0) << command;
        EXPECT_TRUE(read_bytes(dir / "during.bin") == read_bytes(dir / "before.bin")) << command;
    }
}

// The copy an export renders from is taken in the window commands' order: a change sent before the
// export is in the file, one sent right after it is not, though nobody waited in between.
TEST(ExportBesideCommands, TheExportSeesTheWindowCommandsSentBeforeIt) {
    ThreadedStudio studio;
    lumavant::testing::TempDir dir;
    const std::string device = studio.add_device();
    const std::string fixture = studio.add_fixture(device, 5);

    Answer before, exported, after;
    studio.send("update_fixture", ThreadedStudio::fixture_args(device, fixture, 7, "RGB"), before);
    studio.send("export_wled", export_args("export_wled", device, dir / "show.wled", 10, rainbow_sequence(1000)), exported);
    studio.send("update_fixture", ThreadedStudio::fixture_args(device, fixture, 9, "RGB"), after);
    for (Answer* answer : {&before, &exported, &after}) {
        std::optional<Reply> reply = answer->wait();
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->ok) << json::to_compact(reply->value);
    }
    const std::string bytes = read_bytes(dir / "show.wled");
    ASSERT_GE(bytes.size(), 20u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[6]), 7u);  // the header's LED count
    EXPECT_EQ(bytes.size(), 20u + 10u * 7u * 3u);  // header, then ten frames of 7 RGB LEDs
}

// While the export renders, its target is swapped: for a link to the studio's settings, which the
// file then replaces (the settings stay), and with its folder for a link to the data folder, where
// the file would land on the settings (refused, the settings stay).
TEST(ExportBesideCommands, ATargetSwappedDuringTheRenderNeverReachesTheStudiosFiles) {
    lumavant::testing::TempDir data;
    lumavant::testing::TempDir dir;
    std::ofstream(data / "control.json") << "kept";
    const fs::path settings = data / "control.json";
    struct Case {
        const char* name;
        fs::path target;
        std::function<void()> swap;
        std::string error;  // empty: the export succeeds
    };
    const fs::path out = dir / "out";
    const std::vector<Case> cases = {
        {"a link at the target's name", dir / "show.wled", [&] { fs::create_symlink(settings, dir / "show.wled"); }, ""},
        {"the target's folder", out / "control.json",
         [&] {
             fs::remove_all(out);
             fs::create_directory_symlink(data.path(), out);
         },
         "Datei konnte nicht erstellt werden: Export target is one of the studio's own files: " +
             (out / "control.json").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(out);
        ThreadedStudio studio(data.path());
        const std::string device = studio.add_device();
        studio.add_fixture(device, 10);
        studio.sink->hold_first_progress(c.swap);
        Reply reply = studio.call("export_wled", export_args("export_wled", device, c.target, 30, rainbow_sequence(2000)));
        if (c.error.empty()) {
            EXPECT_TRUE(reply.ok) << json::to_compact(reply.value);
            EXPECT_FALSE(fs::is_symlink(c.target));
            EXPECT_EQ(read_bytes(c.target).substr(0, 4), "WLED");
        } else {
            EXPECT_EQ(reply.value, json::Value(c.error));
        }
        EXPECT_EQ(read_bytes(settings), "kept");
        EXPECT_EQ(std::distance(fs::directory_iterator(data.path()), fs::directory_iterator()), 1);
        fs::remove(dir / "show.wled");
        fs::remove(out);
    }
}

// The staged exports held until the test lets them run, and a connection it can close.
struct QueueStudio {
    struct Connection final : InvokeContext {
        std::shared_ptr<ByteChannel> channel(const json::Value&) override { return nullptr; }
        bool connection_open() const override { return open; }
        bool open = true;
    };

    QueueStudio() {
        state::Application::Hooks hooks;
        hooks.events = std::make_shared<HoldingSink>();
        app = std::make_shared<state::Application>(std::move(hooks));
        state = state::new_app_state(state::AppState{});
        effects::register_builtin_effects(state->lock()->effect_registry);
        app->manage_app_state(state);
        auto inline_runner = [](std::function<void()> job) { job(); };
        dispatcher = std::make_unique<Dispatcher>(app, inline_runner, inline_runner,
                                                  [this](std::function<void()> job) { held.push_back(std::move(job)); });
        register_all_commands(*dispatcher);
        Answer added;
        send("add_device", json::Value::object({{"name", "Strip"}, {"ip", "10.0.0.5"}, {"port", 6454}}), added);
        device = added.wait()->value["id"].as_string();
        Answer fixture;
        send("add_fixture", ThreadedStudio::fixture_args(device, "", 4, "RGB"), fixture);
    }
    void send(std::string command, json::Value args, Answer& answer, std::shared_ptr<InvokeContext> context = nullptr) {
        Invocation invocation;
        invocation.command = std::move(command);
        invocation.args = std::move(args);
        invocation.context = std::move(context);
        dispatcher->invoke(std::move(invocation), answer.responder());
    }
    void run_next() {
        std::function<void()> job = std::move(held.front());
        held.erase(held.begin());
        job();
    }

    state::AppHandle app;
    std::shared_ptr<state::SharedAppState> state;
    std::unique_ptr<Dispatcher> dispatcher;
    std::vector<std::function<void()>> held;
    std::string device;
};

TEST(ExportQueue, IsBoundedWithAClearRefusal) {
    QueueStudio studio;
    lumavant::testing::TempDir dir;
    std::vector<std::unique_ptr<Answer>> waiting;
    auto send = [&](const std::string& name) {
        waiting.push_back(std::make_unique<Answer>());
        studio.send("export_wled", export_args("export_wled", studio.device, dir / name, 10, rainbow_sequence(100)),
                    *waiting.back());
    };
    for (std::size_t i = 0; i < kMaxQueuedExports; ++i) send("show-" + std::to_string(i) + ".wled");
    for (const auto& answer : waiting) EXPECT_FALSE(answer->answered());

    send("one-more.wled");
    ASSERT_TRUE(waiting.back()->answered()) << "the refusal does not wait for the queue";
    EXPECT_EQ(waiting.back()->wait()->value, json::Value("Zu viele Exporte in der Warteschlange (hoechstens 8)"));

    // Once one has had its turn, there is room for one again.
    studio.run_next();
    EXPECT_TRUE(waiting.front()->wait()->ok);
    send("in-again.wled");
    EXPECT_FALSE(waiting.back()->answered());
    while (!studio.held.empty()) studio.run_next();
    EXPECT_TRUE(waiting.back()->wait()->ok);
}

// An export whose connection closed while it waited is dropped when its turn comes: nothing is
// rendered or written. One of an open connection runs.
TEST(ExportQueue, DropsTheExportsOfAClosedConnection) {
    QueueStudio studio;
    lumavant::testing::TempDir dir;
    auto closing = std::make_shared<QueueStudio::Connection>();
    auto staying = std::make_shared<QueueStudio::Connection>();
    Answer dropped, kept;
    const std::string sequence = rainbow_sequence(100);
    studio.send("export_wled", export_args("export_wled", studio.device, dir / "dropped.wled", 10, sequence), dropped, closing);
    studio.send("export_wled", export_args("export_wled", studio.device, dir / "kept.wled", 10, sequence), kept, staying);
    closing->open = false;
    while (!studio.held.empty()) studio.run_next();
    EXPECT_EQ(dropped.wait()->value, json::Value("Export abgebrochen: die Verbindung wurde geschlossen"));
    EXPECT_FALSE(fs::exists(dir / "dropped.wled"));
    EXPECT_TRUE(kept.wait()->ok);
    EXPECT_TRUE(fs::exists(dir / "kept.wled"));
}

}  // namespace
}  // namespace lumavant::commands

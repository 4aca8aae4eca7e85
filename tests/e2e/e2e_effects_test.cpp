// The effect, script, sequence and preview commands through the real program and its IPC bridge:
// `lumavant-studio --headless --ipc-port 0` with its own data and runtime folders. The program runs
// the ArtPoll responder and sends Art-Net to the device set up here (127.0.0.1), so the scenario
// runs inside a private network namespace that the test makes itself; nothing leaves the machine.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/client.h"
#include "json/reader.h"
#include "json/writer.h"
#include "model/effect_definition.h"
#include "model/sequence.h"
#include "support/e2e_ipc.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Two tests share the work: the outer one has the inner one run in a private network namespace,
// and the inner one skips itself unless this variable is set. The inner test starts the studio and
// talks to it through Connection, whose pump() sorts each message into replies, events or preview
// frames. A check usually takes a mark of the stored events or frames, sends a command and
// searches from that mark, so what arrives along with the reply still counts and older entries do
// not. The steps build on one device, one fixture and one connection, so their order matters.
constexpr const char* kInsideMarker = "LUMAVANT_E2E_EFFECTS_INSIDE";

// ---- the program as a child process ----

using e2e::Child;
using e2e::spawn;
using e2e::wait_for;

// Text that does not parse is recorded as a failure but does not stop the caller, which goes on
// with whatever the reader left in the value.
json::Value parse(const std::string& text) {
    json::Value value;
    json::Reader reader(text);
    EXPECT_TRUE(reader.read_value(value)) << text;
    return value;
}

// ---- one IPC connection: replies by id, events and byte-channel frames in arrival order ----

struct ChannelFrame {
    // Taken from the four-byte prefix of the binary message by pump().
    std::uint32_t channel = 0;
    std::string bytes;  // the message without its channel prefix
};

// Nothing is read in the background: the lists grow only while invoke() or a wait is pumping.
// Events and frames are never removed, so an index taken as a mark stays valid for the life of the
// connection.
class Connection {
public:
    explicit Connection(http::WebSocketClient& client) : client_(client) {}

    // Sends the command under a fresh id and pumps until the reply with that id is there, storing
    // the events and frames that come in between. It sets no time limit of its own; a failed
    // pump() ends it with a recorded failure and an empty value.
    json::Value invoke(const std::string& cmd, json::Value args = json::Value::object()) {
        std::uint64_t id = next_id_++;
        json::Value frame = json::Value::object({{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
        EXPECT_TRUE(client_.send_text(json::to_compact(frame)));
        while (!replies_.count(id)) {
            if (!pump()) {
                ADD_FAILURE() << "no reply to " << cmd;
                return {};
            }
        }
        // Moved out and erased, so the map holds only replies that nobody has claimed yet.
        json::Value reply = std::move(replies_[id]);
        replies_.erase(id);
        return reply;
    }

    // The value of a successful call; a failure fails the test.
    json::Value ok(const std::string& cmd, json::Value args = json::Value::object()) {
        json::Value reply = invoke(cmd, std::move(args));
        // An EXPECT does not end the test, so the caller still gets the reply's "value" after a
        // failed call.
        EXPECT_EQ(reply["ok"], json::Value(true)) << cmd << ": " << json::to_compact(reply);
        return reply["value"];
    }

    // The index the next event will get. Only messages already pumped are counted, so one still
    // waiting unread in the socket lands after the mark even if it was sent earlier.
    std::size_t event_mark() const { return events_.size(); }
    std::size_t frame_mark() const { return frames_.size(); }

    // The payload of the first event `name` at or after `from` that `match` accepts.
    std::optional<json::Value> wait_event(std::string_view name, std::size_t from,
                                          const std::function<bool(const json::Value&)>& match = {}) {
        // The deadline is looked at between messages only; it does not cut short a read that is
        // already waiting.
        auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        for (std::size_t i = from;; ++i) {
            // Stored events are searched first, and the socket is read only once the index has
            // caught up with the list.
            while (i >= events_.size()) {
                if (std::chrono::steady_clock::now() > deadline || !pump()) return std::nullopt;
            }
            // The reference holds because nothing is pumped while it is in use; a later push_back
            // may move the elements. The caller gets a copy of the payload.
            const json::Value& event = events_[i];
            if (event["event"] == json::Value(name) && (!match || match(event["payload"]))) return event["payload"];
        }
    }

    // The same walk over the frames, but with `match` required. Frames that do not match are
    // skipped, not removed, so a later wait from the same mark sees them again.
    std::optional<ChannelFrame> wait_frame(std::size_t from, const std::function<bool(const ChannelFrame&)>& match) {
        auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        for (std::size_t i = from;; ++i) {
            while (i >= frames_.size()) {
                if (std::chrono::steady_clock::now() > deadline || !pump()) return std::nullopt;
            }
            if (match(frames_[i])) return frames_[i];
        }
    }

    const std::vector<ChannelFrame>& frames() const { return frames_; }

private:
    // A guard against a hang, not a speed target: events and frames come every frame.
    static constexpr std::chrono::seconds kWaitLimit{30};

    // Reads one message; false on a connection failure.
    bool pump() {
        auto message = client_.read();
        if (!message) {
            ADD_FAILURE() << message.error();
            return false;
        }
        if (message->kind == http::WebSocketMessage::Binary) {
            // Too short to hold the channel prefix. The message is dropped, but the connection
            // still counts as working.
            if (message->data.size() < 4) return true;
            ChannelFrame frame;
            // Little-endian, built from the highest byte down: 05 00 00 00 gives 5. The cast keeps
            // bytes from 0x80 up from being sign-extended into the upper bits.
            for (int b = 3; b >= 0; --b) frame.channel = (frame.channel << 8) | static_cast<unsigned char>(message->data[b]);
            frame.bytes = message->data.substr(4);
            frames_.push_back(std::move(frame));
            return true;
        }
        // A close adds no failure here. invoke() reports it as a missing reply, and the waits
        // return nullopt.
        if (message->kind == http::WebSocketMessage::Closed) return false;
        json::Value value = parse(message->data);
        if (value["t"] == json::Value("reply")) {
            // Filed under its id, so invoke() finds it whatever events or frames came first.
            replies_[value["id"].as_u64()] = std::move(value);
        } else if (value["t"] == json::Value("event")) {
            events_.push_back(std::move(value));
        }
        return true;
    }

    // Borrowed, not owned: the client must outlive this object.
    http::WebSocketClient& client_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, json::Value> replies_;
    std::vector<json::Value> events_;
    std::vector<ChannelFrame> frames_;
};

// ---- the LED preview frame: kind 1, 0, 0, 0, n (u32 LE), time (u64 LE), then r, g, b per LED ----

std::uint32_t preview_led_count(const std::string& frame) {
    // The count sits in bytes 4 to 7, lowest first, so 0A 00 00 00 gives 10. The length is not
    // checked here; the caller must pass a frame of at least 8 bytes.
    std::uint32_t n = 0;
    for (int b = 7; b >= 4; --b) n = (n << 8) | static_cast<unsigned char>(frame[static_cast<std::size_t>(b)]);
    return n;
}

bool every_led_is(const std::string& frame, unsigned char r, unsigned char g, unsigned char b) {
    // A frame with nothing after its 16-byte header is no match; otherwise an empty preview would
    // pass for any colour.
    if (frame.size() <= 16) return false;
    // With 10 LEDs the frame has 46 bytes and the last triple starts at 43. One or two bytes left
    // over at the end would not be compared.
    for (std::size_t i = 16; i + 2 < frame.size(); i += 3) {
        if (static_cast<unsigned char>(frame[i]) != r || static_cast<unsigned char>(frame[i + 1]) != g ||
            static_cast<unsigned char>(frame[i + 2]) != b)
            return false;
    }
    return true;
}

// A sequence of one solid blue segment over its whole length, on every fixture.
std::string blue_sequence_json() {
    model::Sequence sequence;
    sequence.id = "show-1";
    sequence.label = "Show";
    sequence.duration_ms = 60000;
    model::SequenceSegment segment;
    segment.id = "seg-1";
    segment.label = "Blau";
    segment.effect_definition = model::make_builtin_effect_definition("volltonfarbe");
    // The segment spans all 60000 ms, so it is active at whatever position the scenario plays.
    segment.start_ms = 0;
    segment.end_ms = 60000;
    segment.color = "#0000ff";
    segment.parameter.emplace("farbe", model::ParameterValue::color(model::LinRgba{0, 0, 1, 1, 0, 0.5}));
    sequence.segments.push_back(std::move(segment));
    return model::write_sequence_pretty(sequence);
}

TEST(EffectsEndToEnd, HeadlessStudioInAPrivateNetwork) {
    e2e::InsideRun run = e2e::run_inside_private_network("EffectsEndToEndInside.*", kInsideMarker, 240s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    // A skipped test also exits with 0, so the status alone would not show that the scenario ran;
    // this line of output does.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(EffectsEndToEndInside, Scenario) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of EffectsEndToEnd";
    Child lo = spawn({"ip", "link", "set", "lo", "up"}, {}, false);
    ASSERT_EQ(wait_for(lo.pid, 30s), 0) << "ip link set lo up";

    // The process id keeps the folders of runs going on side by side apart.
    fs::path root = fs::path("/tmp") / ("lv-e2e-fx-" + std::to_string(::getpid()));
    fs::create_directories(root / "data");
    fs::create_directories(root / "xdg");
    std::vector<std::string> env = {"LUMAVANT_DATA_DIR=" + (root / "data").string(),
                                    "XDG_RUNTIME_DIR=" + (root / "xdg").string()};
    std::string studio = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
    ASSERT_TRUE(fs::exists(studio)) << studio << " is not built";

    // Port 0 leaves the choice to the system, so connect_to_studio works from the program's output
    // and not from a fixed port.
    Child app = spawn({studio, "--headless", "--ipc-port", "0"}, env, true);
    ASSERT_GT(app.pid, 0);
    e2e::IpcSession session = e2e::connect_to_studio(app.out, 60s);
    ASSERT_TRUE(session.outcome.client) << session.outcome.error;
    // Borrows the client that `session` owns, so `session` has to stay alive for the whole
    // scenario.
    Connection ipc(*session.outcome.client);

    // One device with a strip of 10 LEDs, routed to the render loop.
    json::Value device = ipc.ok("add_device", json::Value::object({{"name", "Bar"}, {"ip", "127.0.0.1"}, {"port", 6454}}));
    ASSERT_TRUE(device["id"].is_string()) << json::to_compact(device);
    json::Value fixture = ipc.ok("add_fixture", json::Value::object({{"deviceId", device["id"]},
                                                                     {"universe", 0},
                                                                     {"name", "Strip"},
                                                                     {"ledType", "RGB"},
                                                                     {"startAddress", 1},
                                                                     {"ledCount", 10},
                                                                     {"pixelOffset", 0}}));
    const std::string fixture_id = fixture["id"].as_string();
    ipc.ok("apply_device_config");

    // The preview goes to channel 5 of this connection.
    ipc.ok("subscribe_led_preview", json::Value::object({{"channel", "__CHANNEL__:5"}}));

    // A built-in effect on the strip.
    json::Value parameters = ipc.ok("get_effect_parameters", json::Value::object({{"effectId", "volltonfarbe"}}));
    // An ASSERT, because the next line reads element 0.
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters[0]["id"], json::Value("farbe"));
    // Taken before the call, as the event may arrive ahead of the reply and is then stored while
    // invoke() is still pumping.
    std::size_t mark = ipc.event_mark();
    json::Value slot = ipc.ok("start_effect", json::Value::object({{"effectId", "volltonfarbe"},
                                                                   {"targetFixtureIds", json::Value::array({fixture_id})}}));
    ASSERT_TRUE(slot.is_string());
    // rfind with position 0 finds only a match at the very start, so this tests the prefix.
    EXPECT_EQ(slot.as_string().rfind("slot-", 0), 0u);
    auto started = ipc.wait_event("effekt-gestartet", mark);
    ASSERT_TRUE(started);
    // The whole payload is compared, so an extra or missing field fails too.
    EXPECT_EQ(*started, json::Value::object({{"effect_id", "volltonfarbe"},
                                             {"slot_id", slot},
                                             {"target_fixture_ids", json::Value::array({fixture_id})}}));

    // Preview frames of 16 + 3 n bytes: red first, green once the parameter is changed.
    auto red = ipc.wait_frame(0, [](const ChannelFrame& f) { return every_led_is(f.bytes, 255, 0, 0); });
    ASSERT_TRUE(red);
    EXPECT_EQ(red->channel, 5u);
    // Reading the header is within bounds, as every_led_is() accepts only frames longer than 16
    // bytes.
    EXPECT_EQ(red->bytes[0], 1);
    EXPECT_EQ(preview_led_count(red->bytes), 10u);
    EXPECT_EQ(red->bytes.size(), 16u + 3u * 10u);

    mark = ipc.event_mark();
    std::size_t frames = ipc.frame_mark();
    // The value travels as JSON text inside a string argument, not as a nested object.
    std::string green = R"({"Color":{"r":0.0,"g":1.0,"b":0.0,"a":1.0}})";
    EXPECT_TRUE(ipc.ok("set_parameter", json::Value::object({{"slotId", slot}, {"id", "farbe"}, {"valueJson", green}}))
                    .is_null());
    auto changed = ipc.wait_event("parameter-geaendert", mark);
    ASSERT_TRUE(changed);
    // Compared as text, which also pins the key order and the form of the numbers: sent as r, g,
    // b, a, the colour comes back as a, b, g, r, with 1.0 and not 1.
    EXPECT_EQ(json::to_compact(*changed), R"({"parameter_id":"farbe","slot_id":")" + slot.as_string() +
                                              R"(","value":{"Color":{"a":1.0,"b":0.0,"g":1.0,"r":0.0}}})");
    // Red frames rendered before the change may still arrive after the mark, so the test waits for
    // a green one and does not judge the first.
    EXPECT_TRUE(ipc.wait_frame(frames, [](const ChannelFrame& f) { return every_led_is(f.bytes, 0, 255, 0); }));

    json::Value active = ipc.ok("get_active_effects");
    ASSERT_EQ(active.size(), 1u) << json::to_compact(active);
    EXPECT_EQ(active[0]["slot_id"], slot);
    EXPECT_EQ(active[0]["effect_id"], json::Value("volltonfarbe"));
    EXPECT_EQ(active[0]["target_fixture_ids"], json::Value::array({fixture_id}));
    EXPECT_EQ(active[0]["parameter"]["farbe"]["Color"]["g"], json::Value(1.0));

    // A new subscription replaces the old one: once a frame arrives on 6, none comes on 5.
    ipc.ok("subscribe_led_preview", json::Value::object({{"channel", "__CHANNEL__:6"}}));
    frames = ipc.frame_mark();
    // Frames for channel 5 may still be on the way when the reply comes, so the check on the
    // channel starts only behind the first frame on 6.
    auto on_six = ipc.wait_frame(frames, [](const ChannelFrame& f) { return f.channel == 6; });
    ASSERT_TRUE(on_six);
    std::size_t after_six = ipc.frame_mark();
    // Reads on to the next frame on 6, which gives the loop below something to look at.
    ipc.wait_frame(after_six, [](const ChannelFrame& f) { return f.channel == 6; });
    for (std::size_t i = after_six; i < ipc.frame_mark(); ++i) EXPECT_EQ(ipc.frames()[i].channel, 6u);

    mark = ipc.event_mark();
    ipc.ok("stop_effect", json::Value::object({{"slotId", slot}}));
    auto stopped = ipc.wait_event("effekt-gestoppt", mark);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, json::Value::object({{"slot_id", slot}}));
    EXPECT_EQ(ipc.ok("get_active_effects"), json::Value::array());

    // Lua scripts: one that runs, one whose render fails every frame.
    json::Value lua = ipc.ok("start_lua_effect",
                             json::Value::object({{"sourceCode", "function render() set_led_rgb(0, 1, 1, 1) end"},
                                                  {"name", "Punkt"},
                                                  {"targetFixtureIds", json::Value::array({fixture_id})}}));
    ASSERT_TRUE(lua.is_string());
    EXPECT_EQ(lua.as_string().rfind("lua-", 0), 0u);
    active = ipc.ok("get_active_effects");
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0]["effect_id"], json::Value("lua"));

    mark = ipc.event_mark();
    json::Value failing = ipc.ok("start_lua_effect",
                                 json::Value::object({{"sourceCode", "function render() error('kaputt') end"}}));
    ASSERT_TRUE(failing.is_string());
    // The mark moves past what has been read after the first error, so the second round needs a
    // new event: the script goes on being called after it has failed.
    for (int i = 0; i < 2; ++i) {
        // The filter on the slot matters because the other script is running at the same time.
        auto error = ipc.wait_event("script-error", mark, [&](const json::Value& p) { return p["slot_id"] == failing; });
        ASSERT_TRUE(error) << "script-error " << i;
        EXPECT_NE(error->find("message")->as_string().find("kaputt"), std::string::npos) << json::to_compact(*error);
        mark = ipc.event_mark();
    }
    // invoke() and not ok(), as the refusal is the expected result: the open parenthesis keeps the
    // script from compiling.
    json::Value refused = ipc.invoke("start_lua_effect", json::Value::object({{"sourceCode", "function render("}}));
    EXPECT_EQ(refused["ok"], json::Value(false));
    EXPECT_EQ(refused["error"].as_string().rfind("Lua-Kompilierungsfehler: ", 0), 0u) << json::to_compact(refused);
    ipc.ok("stop_effect");

    // A sequence: load, play, pause, seek and stop, each seen in "sequence-state".
    mark = ipc.event_mark();
    ipc.ok("set_sequence", json::Value::object({{"sequenceJson", blue_sequence_json()}}));
    // Builds a matcher for wait_event(): state and sequence id must fit, and so must the position
    // if `at` is given. The state is kept as a bare pointer, which is fine for the string literals
    // passed here.
    auto state_is = [](const char* state, std::function<bool(std::uint64_t)> at = {}) {
        return [state, at](const json::Value& p) {
            return p["state"] == json::Value(state) && p["sequence_id"] == json::Value("show-1") &&
                   (!at || at(p["position_ms"].as_u64()));
        };
    };
    ASSERT_TRUE(ipc.wait_event("sequence-state", mark, state_is("Stopped")));

    mark = ipc.event_mark();
    frames = ipc.frame_mark();
    ipc.ok("play_sequence");
    // A position above 0 passes over an event from the very start and shows that time is moving.
    auto running = ipc.wait_event("sequence-state", mark, state_is("Running", [](std::uint64_t p) { return p > 0; }));
    ASSERT_TRUE(running);
    EXPECT_EQ((*running)["duration_ms"], json::Value(60000));
    EXPECT_EQ((*running)["active_segment_ids"], json::Value::array({"seg-1"}));
    EXPECT_TRUE(ipc.wait_frame(frames, [](const ChannelFrame& f) { return every_led_is(f.bytes, 0, 0, 255); }));

    mark = ipc.event_mark();
    ipc.ok("pause_sequence");
    ASSERT_TRUE(ipc.wait_event("sequence-state", mark, state_is("Paused")));

    mark = ipc.event_mark();
    ipc.ok("set_sequence_position", json::Value::object({{"positionMs", 2000}}));
    // Paused time stands still, so the position can be compared exactly; the seek must also leave
    // the state at "Paused".
    ASSERT_TRUE(ipc.wait_event("sequence-state", mark, state_is("Paused", [](std::uint64_t p) { return p == 2000; })));

    mark = ipc.event_mark();
    ipc.ok("stop_sequence");
    // Stopping has to go back to the start: a "Stopped" event still at 2000 would not match.
    ASSERT_TRUE(ipc.wait_event("sequence-state", mark, state_is("Stopped", [](std::uint64_t p) { return p == 0; })));

    // After unsubscribing, no preview frame follows the next round trip through the render loop.
    ipc.ok("unsubscribe_led_preview");
    // This round trip takes in frames that were already on the way. The mark comes after it, and
    // the second call would store any frame sent since then.
    ipc.ok("get_active_effects");
    frames = ipc.frame_mark();
    ipc.ok("get_active_effects");
    EXPECT_EQ(ipc.frame_mark(), frames);

    session.outcome.client->close();
    ::kill(app.pid, SIGTERM);
    // Status 0 means the program ended in the normal way on SIGTERM; being killed by the signal
    // would not count as that.
    EXPECT_EQ(wait_for(app.pid, 30s), 0);
    ::close(app.out);
    fs::remove_all(root);
}

}  // namespace
}  // namespace lumavant

// The OSC server of the real program, driven with oscsend (liblo-tools) and read back over REST,
// inside a private network namespace.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/cue_action.h"
#include "model/effect_definition.h"
#include "model/sequence.h"
#include "model/sequence_bounds.h"
#include "support/e2e_control.h"
#include "support/e2e_ipc.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Doubles as a switch: the outer test hands this name to the private-network runner, and each
// inside test skips itself unless a variable of this name is in its environment. Run by hand
// without it, the inside tests touch no network.
constexpr const char* kInsideMarker = "LUMAVANT_E2E_OSC_INSIDE";

// Owns nothing by itself: there is no destructor, so each test sends SIGTERM, waits for the exit,
// closes `child.out` and removes the folder. A copy refers to the same process and the same
// descriptor.
struct Studio {
    fs::path data;
    e2e::Child child;
    std::uint16_t rest_port = 0;

    // curl runs silently, so a refused connection gives a text that does not match what a caller
    // expects, and polling goes on. One request may take 20 s, longer than the 10 s deadline of
    // the polling helpers, which look at the clock only between requests.
    std::string get(const std::string& path) const {
        return e2e::output_of({"curl", "-s", "--max-time", "20", "http://127.0.0.1:" + std::to_string(rest_port) + path});
    }
    std::string log() const { return e2e::file_text(data / "app.log"); }
};

// Settings must be on disk before the program starts. With `osc_port` 0 the system picks a free
// port, which the tests read from the log; a fixed number is passed to provoke a clash with a
// running studio. On return the wait for the REST port is over, but the OSC port still has to be
// waited for.
Studio start_studio(const fs::path& root, std::uint16_t osc_port) {
    Studio studio;
    studio.data = root / "data";
    fs::create_directories(studio.data);
    fs::create_directories(root / "xdg");
    {
        // The inner block closes the stream, and so flushes the file, before the studio is spawned
        // to read it.
        std::ofstream settings(studio.data / "control.json");
        settings << R"({"rest":{"enabled":true,"port":0,"bind":"127.0.0.1"},)"
                 << R"("osc":{"enabled":true,"port":)" << osc_port << R"(,"bind":"127.0.0.1"}})";
    }
    // Data and runtime folders both lie below `root`, so two studios with different roots run side
    // by side without sharing settings or logs.
    std::vector<std::string> env = {"LUMAVANT_DATA_DIR=" + studio.data.string(),
                                    "XDG_RUNTIME_DIR=" + (root / "xdg").string()};
    std::string binary = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
    studio.child = e2e::spawn({binary, "--headless", "--ipc-port", "0"}, env, true);
    // The settings ask for port 0, so the log is where the chosen port can be learned. The tests
    // take 0 here to mean that the API did not come up.
    studio.rest_port = e2e::wait_for_port_in(studio.data / "app.log", "REST control API started on http://127.0.0.1:");
    return studio;
}

// Polls `path` until it answers `expected` (the OSC server acts on its own thread).
bool eventually_answers(const Studio& studio, const std::string& path, const std::string& expected) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole body is compared as text, so number formatting counts: 1 is expected back as
        // `1.0`.
        if (studio.get(path) == expected) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Searches the whole log from its start at every poll, so a line written before the call matches
// too. The text has to be peculiar to the event waited for.
bool eventually_logs(const Studio& studio, const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (studio.log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// `message` is the address, then the type tags, then the values, such as `/lumavant/brightness`,
// `d`, `0.25`. OSC goes over UDP here, so a successful run shows that the datagram was sent, not
// that it was acted on; callers poll for the effect.
void oscsend(std::uint16_t port, std::vector<std::string> message) {
    std::vector<std::string> argv = {"oscsend", "127.0.0.1", std::to_string(port)};
    argv.insert(argv.end(), message.begin(), message.end());
    e2e::run_ok(argv);
}

// Exit status 0 is not proof enough, since skipped tests also leave it at 0. GoogleTest leaves
// skipped tests out of its PASSED count, so the second check shows that the inside tests really
// ran. The 3 must follow the number of OscEndToEndInside tests.
TEST(OscEndToEnd, HeadlessStudioInAPrivateNetwork) {
    e2e::InsideRun run = e2e::run_inside_private_network("OscEndToEndInside.*", kInsideMarker, 240s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 3 tests"), std::string::npos) << run.output;
}

TEST(OscEndToEndInside, Scenario) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of OscEndToEnd";
    // The loopback interface of a new network namespace starts down; until it is up, nothing can
    // reach 127.0.0.1.
    e2e::run_ok({"ip", "link", "set", "lo", "up"});
    std::string binary = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
    ASSERT_TRUE(fs::exists(binary)) << binary << " is not built";

    // The process id keeps test runs at the same time apart; leftovers of an earlier process with
    // the same id are cleared before the start.
    fs::path root = fs::path("/tmp") / ("lv-e2e-osc-" + std::to_string(::getpid()));
    fs::remove_all(root);
    Studio studio = start_studio(root / "first", 0);
    ASSERT_GT(studio.child.pid, 0);
    e2e::IpcSession session = e2e::connect_to_studio(studio.child.out, 60s);
    ASSERT_TRUE(session.outcome.client) << session.outcome.error;
    e2e::Ipc ipc(*session.outcome.client);
    ASSERT_NE(studio.rest_port, 0) << studio.log();
    std::uint16_t osc = e2e::wait_for_port_in(studio.data / "app.log", "OSC control server listening on 127.0.0.1:");
    ASSERT_NE(osc, 0) << studio.log();
    EXPECT_EQ(studio.log().find("accepts commands from any host"), std::string::npos);

    oscsend(osc, {"/lumavant/brightness", "d", "0.25"});
    EXPECT_TRUE(eventually_answers(studio, "/api/brightness", R"({"value":0.25})"));
    // Two variations at once: an address without its leading slash, and an integer where the
    // message before sent a double. The value differs from the 0.25 set before, so an ignored
    // message cannot pass.
    oscsend(osc, {"lumavant/brightness", "i", "1"});
    EXPECT_TRUE(eventually_answers(studio, "/api/brightness", R"({"value":1.0})"));

    json::Value set = ipc.invoke("set_cues", json::Value::object({{"cuesJson", e2e::show_cues_json()}}));
    EXPECT_EQ(set["ok"], json::Value(true)) << json::to_compact(set);
    oscsend(osc, {"/lumavant/cue/1/go"});
    // `status` lives outside the loop so that the checks after it see the last answer, and a
    // timeout prints the state the studio was stuck in.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    json::Value status;
    while (std::chrono::steady_clock::now() < deadline) {
        status = e2e::parse_json(studio.get("/api/status"));
        if (status["state"] == json::Value("Running")) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status["state"], json::Value("Running")) << json::to_compact(status);
    EXPECT_EQ(json::to_compact(status["active_cue"]), R"({"kind":"show","label":"Opening","number":"1"})");
    // A number that no cue has must end in a logged error; the messages that follow show that the
    // server goes on.
    oscsend(osc, {"/lumavant/cue/9/go"});
    EXPECT_TRUE(eventually_logs(studio, "OSC cue '9' failed: Cue '9' not found"));

    // Random bytes: each datagram is dropped with a warning, and the next message still acts.
    e2e::run_ok({"python3", "-c",
                 "import random,socket\n"
                 "random.seed(31)\n"
                 "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                 "for n in range(2000):\n"
                 "  s.sendto(bytes(random.getrandbits(8) for _ in range(random.randint(1,64))),('127.0.0.1'," +
                     std::to_string(osc) + "))\n"});
    // Brightness was 1.0 before the random bytes, so 0.5 can come only from this message, read
    // after them by a server that is still running.
    oscsend(osc, {"/lumavant/brightness", "f", "0.5"});
    EXPECT_TRUE(eventually_answers(studio, "/api/brightness", R"({"value":0.5})"));
    // Matched up to the position, because the byte at which decoding stops depends on the
    // datagram.
    EXPECT_NE(studio.log().find("OSC decode error: at byte "), std::string::npos);

    // A second studio on the same OSC port: the bind error, and its REST API runs on.
    Studio second = start_studio(root / "second", osc);
    ASSERT_NE(second.rest_port, 0) << second.log();
    EXPECT_TRUE(eventually_logs(second, "OSC control server failed to bind 127.0.0.1:" + std::to_string(osc) +
                                            ": Address already in use"));
    // The first studio stands at 0.5 by now. Still 1.0 here shows that the second one has its own
    // state and took none of the messages sent to the shared port number.
    EXPECT_EQ(e2e::parse_json(second.get("/api/brightness"))["value"], json::Value(1.0));

    // Both must exit with 0 on SIGTERM within 30 s. The folders go last, when no process writes to
    // them any more.
    for (Studio* s : {&second, &studio}) {
        ::kill(s->child.pid, SIGTERM);
        EXPECT_EQ(e2e::wait_for(s->child.pid, 30s), 0);
        ::close(s->child.out);
    }
    fs::remove_all(root);
}

// A show cue of about `megabytes` as JSON: markers with long labels and segments of a built-in.
std::string big_show_cues_json(std::size_t megabytes) {
    model::Sequence sequence;
    sequence.id = "big-show";
    sequence.label = "Big show";
    sequence.duration_ms = 600000;
    model::Track track;
    track.id = "t1";
    track.name = "Track";
    sequence.tracks.push_back(track);
    // Long labels make up the bulk: 4 asks for 6,000 markers of 400 characters, about 2.4 MB of
    // label text. The model's bounds cap both counts, so a larger argument stops adding markers or
    // segments once its bound is reached.
    const std::size_t markers = std::min<std::size_t>(megabytes * 1500, model::kMaxSequenceMarkers);
    for (std::size_t i = 0; i < markers; ++i) {
        sequence.markers.push_back(
            model::SequenceMarker{"m" + std::to_string(i), i * 50, std::string(400, 'm'), "#ff0000", model::MarkerKind::Cue});
    }
    const std::size_t segments = std::min<std::size_t>(megabytes * 150, model::kMaxSequenceSegments);
    // Segments of 100 ms follow each other without a gap or overlap on the one track. With 4 there
    // are 600, ending at 60,000 ms, and the last marker stands at 299,950 ms, both inside the
    // show's 600,000 ms.
    for (std::size_t i = 0; i < segments; ++i) {
        model::SequenceSegment segment;
        segment.id = "s" + std::to_string(i);
        segment.label = "Segment";
        segment.effect_definition =
            model::make_builtin_effect_definition("regenbogen", model::BuiltInDescriptionLanguage::German);
        segment.start_ms = i * 100;
        segment.end_ms = i * 100 + 100;
        segment.color = "#00ff00";
        segment.track_id = "t1";
        sequence.segments.push_back(std::move(segment));
    }
    // The sequence goes in as a nested JSON object, not as an escaped string. The closing text
    // ends the action, the cue and the list, in that order.
    return R"([{"number":"1","label":"Big","action":{"kind":"show","sequence":)" + model::write_sequence_pretty(sequence) +
           "}}]";
}

// A burst of bundles of `/lumavant/cue/1/go` (54 to a datagram, as many as fit) from one sender.
void send_cue_burst(std::uint16_t port, int datagrams, double seconds) {
    // The address has 18 bytes and is padded to 20; the empty type tag string takes 4 more. With
    // its 4-byte length each message is 28 bytes, so a datagram is 16 + 54 * 28 = 1,528 bytes.
    // Time tag 1 means "at once" in OSC. The call blocks until the last datagram is out.
    e2e::run_ok({"python3", "-c",
                 "import socket,struct,time\n"
                 "msg=b'/lumavant/cue/1/go'+b'\\0'*2+b',\\0\\0\\0'\n"
                 "bundle=b'#bundle\\0'+struct.pack('>Q',1)+(struct.pack('>i',len(msg))+msg)*54\n"
                 "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                 "for n in range(" + std::to_string(datagrams) + "):\n"
                 "  s.sendto(bundle,('127.0.0.1'," + std::to_string(port) + "))\n"
                 "  time.sleep(" + std::to_string(seconds / datagrams) + ")\n"});
}

// A burst of cues holds up neither the messages behind it nor the output: a brightness sent right
// after 200 datagrams of 54 triggers of a show of megabytes acts within seconds (not after every
// trigger copied and loaded the show), and the studio still plays the show.
TEST(OscEndToEndInside, ABurstOfCuesHoldsUpNothingBehindIt) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of OscEndToEnd";
    e2e::run_ok({"ip", "link", "set", "lo", "up"});
    fs::path root = fs::path("/tmp") / ("lv-e2e-osc-burst-" + std::to_string(::getpid()));
    fs::remove_all(root);
    Studio studio = start_studio(root, 0);
    ASSERT_GT(studio.child.pid, 0);
    e2e::IpcSession session = e2e::connect_to_studio(studio.child.out, 60s);
    ASSERT_TRUE(session.outcome.client) << session.outcome.error;
    e2e::Ipc ipc(*session.outcome.client);
    std::uint16_t osc = e2e::wait_for_port_in(studio.data / "app.log", "OSC control server listening on 127.0.0.1:");
    ASSERT_NE(osc, 0) << studio.log();
    // The size can be raised from outside for measurements; unset, it is 4. The value has to be a
    // number, as `std::stoul` throws otherwise.
    const char* size = std::getenv("LUMAVANT_OSC_BURST_MIB");
    json::Value set = ipc.invoke("set_cues", json::Value::object({{"cuesJson", big_show_cues_json(size ? std::stoul(size) : 4)}}));
    ASSERT_EQ(set["ok"], json::Value(true)) << json::to_compact(set).substr(0, 300);

    // Brightness and frame rate without a burst first (the floor of the figures printed), then
    // while and after it.
    http::WebSocketClient& events = *session.outcome.client;
    // The figure includes starting oscsend and the polling through curl, which is why an idle run
    // is measured too. `value` must be written just as the API prints it, and must differ from the
    // current brightness, or the first poll would match before the message has acted.
    auto brightness_delay_ms = [&](const char* value) {
        const auto sent = std::chrono::steady_clock::now();
        oscsend(osc, {"/lumavant/brightness", "f", value});
        EXPECT_TRUE(eventually_answers(studio, "/api/brightness", std::string(R"({"value":)") + value + "}"));
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
    };
    // Reads the same WebSocket client that `ipc` uses, so no IPC call may run meanwhile. `done` is
    // asked between messages, so the loop can overrun its end by one read, at most 5 s.
    auto frame_rates_until = [&](const std::function<bool()>& done) {
        std::vector<double> rates;
        while (!done()) {
            // A read that times out leaves the client unusable; the stats come once a second.
            auto message = events.read(std::chrono::seconds(5));
            if (!message) {
                ADD_FAILURE() << "no render-stats: " << message.error();
                break;
            }
            if (message->kind != http::WebSocketMessage::Text) continue;
            json::Value value = e2e::parse_json(message->data);
            // Other events are passed over. Stats without a readable `fps` count as 0, which shows
            // up in the lowest rate.
            if (value["event"] == json::Value("render-stats")) rates.push_back(value["payload"]["fps"].get_f64().value_or(0));
        }
        return rates;
    };
    // Without any rates both figures are 0 instead of a division by zero. Rates of 60 and 40 give
    // a low of 40 and a mean of 50.
    auto low_and_mean = [](const std::vector<double>& rates) {
        double low = rates.empty() ? 0 : *std::min_element(rates.begin(), rates.end());
        double mean = 0;
        for (double r : rates) mean += r / static_cast<double>(rates.size());
        return std::pair{low, mean};
    };
    auto resident_mib = [&] {
        // The kernel gives the figure in KiB: `VmRSS: 204800 kB` becomes 200. `std::stod` skips
        // the blanks before the number and stops at the unit.
        std::ifstream status("/proc/" + std::to_string(studio.child.pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
        return 0.0;
    };
    const double idle_delay = brightness_delay_ms("0.5");
    // Taken after `set_cues`, so the stored show is already part of the figure and growth comes
    // from the triggers.
    const double resident_before = resident_mib();
    // The end is fixed when `until` is called, not at the first check, and is copied into the
    // returned function, which outlives this call.
    auto until = [](std::chrono::seconds s) {
        auto end = std::chrono::steady_clock::now() + s;
        return [end] { return std::chrono::steady_clock::now() >= end; };
    };
    auto [idle_low, idle_mean] = low_and_mean(frame_rates_until(until(3s)));

    std::atomic<bool> burst_done = false;
    // The sender blocks for about 4 s, so it gets its own thread while this one keeps reading the
    // stats. 200 datagrams of 54 make 10,800 triggers, one datagram every 20 ms.
    std::thread burst([&] {
        send_cue_burst(osc, 200, 4.0);
        burst_done = true;
    });
    auto [burst_low, burst_mean] = low_and_mean(frame_rates_until([&] { return burst_done.load(); }));
    // The reading loop can also end early, on a read error. Joining here makes sure that the
    // brightness below is sent after the last datagram of the burst in either case.
    burst.join();
    const double delay_ms = brightness_delay_ms("0.25");
    auto [after_low, after_mean] = low_and_mean(frame_rates_until(until(3s)));
    // Frame rates and memory are printed for comparison and not checked, as they depend on the
    // machine. The checks below cover the delay, the running state and the active cue.
    std::printf("osc burst: brightness acted %.0f ms after the burst (idle %.0f ms); fps low/mean idle %.0f/%.1f, "
                "during %.0f/%.1f, after %.0f/%.1f; resident %.0f MiB before, %.0f MiB after\n",
                delay_ms, idle_delay, idle_low, idle_mean, burst_low, burst_mean, after_low, after_mean,
                resident_before, resident_mib());
    // A message that is never acted on fails here as well, since the polling gives up only after
    // 10 s.
    EXPECT_LT(delay_ms, 3000.0);
    json::Value status = e2e::parse_json(studio.get("/api/status"));
    EXPECT_EQ(status["state"], json::Value("Running")) << json::to_compact(status);
    EXPECT_EQ(json::to_compact(status["active_cue"]), R"({"kind":"show","label":"Big","number":"1"})");

    ::kill(studio.child.pid, SIGTERM);
    EXPECT_EQ(e2e::wait_for(studio.child.pid, 30s), 0);
    ::close(studio.child.out);
    fs::remove_all(root);
}

// Bundles of 40 triggers of ids no cue has (40,000 ids, sent over and over), from `senders` addresses
// 127.0.0.10 on, each sending about `per_second` datagrams, until killed or after 90 s.
e2e::Child start_unknown_cue_flood(std::uint16_t port, int senders, int per_second) {
    return e2e::spawn({"python3", "-c",
                       "import socket,struct,time\n"
                       "def msg(i):\n"
                       "  m=b'/lumavant/cue/z%d/go'%i\n"
                       "  m+=b'\\0'*(4-len(m)%4)+b',\\0\\0\\0'\n"
                       "  return struct.pack('>i',len(m))+m\n"
                       "bundles=[b'#bundle\\0'+struct.pack('>Q',1)+b''.join(msg(n*40+j) for j in range(40))\n"
                       "         for n in range(1000)]\n"
                       "socks=[]\n"
                       "for k in range(" + std::to_string(senders) + "):\n"
                       "  s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                       "  s.bind(('127.0.0.%d'%(10+k),0))\n"
                       "  socks.append(s)\n"
                       "to=('127.0.0.1'," + std::to_string(port) + ")\n"
                       "gap=1.0/" + std::to_string(per_second) + "\n"
                       "n=0\n"
                       "end=time.time()+90\n"
                       "while time.time()<end:\n"
                       "  for s in socks:\n"
                       "    s.sendto(bundles[n%1000],to)\n"
                       "    n+=1\n"
                       "  time.sleep(gap)\n"},
                      {}, false);
}

// Triggers `first`, then `second` `gap_ms` later, from 127.0.0.1.
void send_two_cues(std::uint16_t port, const std::string& first, const std::string& second, int gap_ms) {
    // One process sends both, so the gap is the sleep itself and not the start-up time of a second
    // program.
    e2e::run_ok({"python3", "-c",
                 "import socket,time\n"
                 "def msg(c):\n"
                 "  m=b'/lumavant/cue/'+c.encode()+b'/go'\n"
                 "  return m+b'\\0'*(4-len(m)%4)+b',\\0\\0\\0'\n"
                 "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                 "s.sendto(msg('" + first + "'),('127.0.0.1'," + std::to_string(port) + "))\n"
                 "time.sleep(" + std::to_string(gap_ms / 1000.0) + ")\n"
                 "s.sendto(msg('" + second + "'),('127.0.0.1'," + std::to_string(port) + "))\n"});
}

// A look cue: one script slot whose set-up counts to `count` first (empty: no slot).
std::string look_cue_json(const std::string& number, std::size_t count) {
    json::Array slots;
    // With a count of 0 the slot list stays empty: there is no script to set up, yet the cue still
    // becomes the active one, which is all the flood test looks at.
    if (count > 0) {
        model::SlotSnapshot slot;
        // The loop stands at the top level of the script, so it runs once while the script is
        // loaded, before `render` is defined. `render` itself is empty and adds no cost per frame.
        slot.effect_definition = model::make_lua_effect_definition(
            "Slow", "local x = 0 for i = 1, " + std::to_string(count) + " do x = x + i end function render() end", {});
        slots.push_back(json::to_value(slot));
    }
    json::Value action = json::Value::object({{"kind", "look"}, {"slots", std::move(slots)}});
    return json::to_compact(json::Value::object({{"number", number}, {"label", ""}, {"action", std::move(action)}}));
}

// Unknown ids never wait for a place: beside a flood of them from 40 addresses, every cue of an
// honest sender fires. Each round it fires a look whose script takes a while to set up, and another
// cue while that one is being made: before, the flood filled every place in that time and the
// second cue was dropped.
TEST(OscEndToEndInside, AFloodOfUnknownCuesDropsNoHonestCue) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of OscEndToEnd";
    e2e::run_ok({"ip", "link", "set", "lo", "up"});
    fs::path root = fs::path("/tmp") / ("lv-e2e-osc-flood-" + std::to_string(::getpid()));
    fs::remove_all(root);
    Studio studio = start_studio(root, 0);
    ASSERT_GT(studio.child.pid, 0);
    e2e::IpcSession session = e2e::connect_to_studio(studio.child.out, 60s);
    ASSERT_TRUE(session.outcome.client) << session.outcome.error;
    e2e::Ipc ipc(*session.outcome.client);
    std::uint16_t osc = e2e::wait_for_port_in(studio.data / "app.log", "OSC control server listening on 127.0.0.1:");
    ASSERT_NE(osc, 0) << studio.log();
    // Cue 1 is the slow one, with 20 million loop steps at set-up; 2 and 3 have no slots and take
    // turns as the second cue.
    const std::string cues =
        "[" + look_cue_json("1", 20'000'000) + "," + look_cue_json("2", 0) + "," + look_cue_json("3", 0) + "]";
    json::Value set = ipc.invoke("set_cues", json::Value::object({{"cuesJson", cues}}));
    ASSERT_EQ(set["ok"], json::Value(true)) << json::to_compact(set);

    e2e::Child flood = start_unknown_cue_flood(osc, 40, 100);
    ASSERT_GT(flood.pid, 0);
    // Waits for the first failure of a flood id, so that no round is played before the flood has
    // reached the studio.
    ASSERT_TRUE(eventually_logs(studio, "failed: Cue 'z")) << studio.log();
    // 12 rounds with up to about 3 s of polling each fit into the 90 s that the flood lasts.
    const int rounds = 12;
    int fired = 0;
    for (int round = 0; round < rounds; ++round) {
        // Alternates so that the cue left active by the round before cannot be taken for this
        // round's: round 0 waits for 2, round 1 for 3.
        const std::string second = round % 2 == 0 ? "2" : "3";
        // 40 ms is meant to land the second trigger while the script of cue 1 is still being set
        // up.
        send_two_cues(osc, "1", second, 40);
        auto deadline = std::chrono::steady_clock::now() + 3s;
        // A round that times out is not a failure on the spot. It goes uncounted and the next one
        // starts, so the printed line tells how many were missed.
        while (std::chrono::steady_clock::now() < deadline) {
            json::Value status = e2e::parse_json(studio.get("/api/status"));
            if (status["active_cue"]["number"] == json::Value(second)) {
                ++fired;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    ::kill(flood.pid, SIGTERM);
    // The flood is ended and reaped before the results are judged. Its exit status is not checked,
    // because SIGTERM is what ends it.
    e2e::wait_for(flood.pid, 30s);
    std::printf("osc flood: the honest sender's second cue fired in %d of %d rounds beside unknown ids from 40 senders\n",
                fired, rounds);
    EXPECT_EQ(fired, rounds);
    // Stricter than the count above: it also catches a dropped cue 1, which the rounds do not look
    // at, and a drop among the unknown ids.
    EXPECT_EQ(studio.log().find("dropped: too many cues waiting"), std::string::npos);

    ::kill(studio.child.pid, SIGTERM);
    EXPECT_EQ(e2e::wait_for(studio.child.pid, 30s), 0);
    ::close(studio.child.out);
    fs::remove_all(root);
}

}  // namespace
}  // namespace lumavant

// Audio capture through the real program and the system's audio layer, without a sound card: ALSA
// is pointed at a configuration that adds a capture device "lvsine" reading a 100 Hz sine from a
// raw file (a `file` PCM over the `null` PCM, behind a `plug` PCM that converts it), and the studio
// lists it, captures it and answers its levels. A second run without that device finds none, and
// neither writes the audio libraries' complaints to standard error. The studio runs the ArtPoll
// responder, so the scenario runs inside a private network namespace that the test makes itself.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_bridge.h"
#include "support/e2e_studio.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kInsideMarker = "LUMAVANT_E2E_AUDIO_INSIDE";
// The slowest greet on a connection that reads a long soundtrack at 40 MB/s. Behind the queued
// parts it waited 340-420 ms (8 MiB queued and what the sockets held); ahead of them 65-125 ms on
// a loaded 8-core machine, most of it what the reader's socket holds.
constexpr double kSlowestGreetMs = 250;

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lines of the audio libraries (ALSA's "ALSA lib ...", JACK's server complaints).
std::vector<std::string> audio_library_lines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find("alsa") != std::string::npos || lower.find("jack") != std::string::npos) found.push_back(line);
    }
    return found;
}

std::size_t base64_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Inside the private network: its loopback interface brought up.
bool loopback_up() {
    e2e::Child lo = e2e::spawn({"ip", "link", "set", "lo", "up"}, {}, false);
    return e2e::wait_for(lo.pid, 30s) == 0;
}

TEST(AudioEndToEnd, CapturesASineThroughTheSystemAudioLayer) {
    e2e::InsideRun run = e2e::run_inside_private_network("AudioEndToEndInside.*", kInsideMarker, 240s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ]"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("[  FAILED  ]"), std::string::npos) << run.output;
}

TEST(AudioEndToEndInside, Scenario) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of AudioEndToEnd";
    ASSERT_TRUE(loopback_up());

    fs::path root = fs::path("/tmp") / ("lv-e2e-audio-" + std::to_string(::getpid()));
    fs::create_directories(root);
    fs::path sine = root / "sine.raw";
    e2e::Child sox = e2e::spawn({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
                                 sine.string(), "synth", "60", "sine", "100", "vol", "0.02"},
                                {}, false);
    ASSERT_EQ(e2e::wait_for(sox.pid, 60s), 0) << "sox";

    // The file PCM reads its input from the raw file instead of the null PCM; unpaced, and it writes
    // nothing anywhere (its output goes to /dev/null).
    fs::path alsa_config = root / "asound.conf";
    std::ofstream(alsa_config) << "</usr/share/alsa/alsa.conf>\n"
                                  "pcm.lvsine {\n"
                                  "  type plug\n"
                                  "  slave {\n"
                                  "    pcm {\n"
                                  "      type file\n"
                                  "      slave.pcm \"null\"\n"
                                  "      file \"/dev/null\"\n"
                                  "      infile \""
                               << sine.string()
                               << "\"\n"
                                  "      format \"raw\"\n"
                                  "    }\n"
                                  "    format S16_LE\n"
                                  "    rate 48000\n"
                                  "    channels 1\n"
                                  "  }\n"
                                  "}\n";
    fs::path small = root / "clip.wav";
    std::ofstream(small, std::ios::binary) << std::string("RIFF\x01\x02\x03\x04WAVE", 12);
    fs::path largest = root / "largest.wav";
    std::ofstream(largest, std::ios::binary) << std::string("RIFF\x01\x02\x03\x04WAVE", 12);
    fs::resize_file(largest, 64u * 1024 * 1024);
    // The open dialog answers the two files; only then may they be read.
    fs::path dialogs = root / "dialogs.jsonl";
    std::ofstream(dialogs) << json::to_compact(json::Value(small.string())) << "\n"
                           << json::to_compact(json::Value(largest.string())) << "\n";

    {
        e2e::StudioSession studio(root / "with",
                                  {"ALSA_CONFIG_PATH=" + alsa_config.string(), "LUMAVANT_TEST_DIALOGS=" + dialogs.string()},
                                  root / "with.err");
        ASSERT_TRUE(studio.ok());
        json::Value devices = studio.value("list_audio_devices");
        ASSERT_TRUE(devices.is_array()) << json::to_compact(devices);
        bool listed = false;
        for (const json::Value& device : devices.as_array()) listed |= device["name"] == json::Value("lvsine");
        EXPECT_TRUE(listed) << json::to_compact(devices);

        EXPECT_TRUE(studio.value("start_audio_capture", json::Value::object({{"deviceName", "lvsine"}})).is_null());
        std::this_thread::sleep_for(1s);
        json::Value levels = studio.value("get_audio_levels");
        ASSERT_EQ(levels["spectrum"].size(), 32u) << json::to_compact(levels);
        std::size_t loudest = 0;
        for (std::size_t m = 0; m < 32; ++m) {
            if (levels["spectrum"][m].as_f64() > levels["spectrum"][loudest].as_f64()) loudest = m;
        }
        EXPECT_EQ(loudest, 7u) << json::to_compact(levels);
        EXPECT_NEAR(levels["volume"].as_f64(), 0.28, 0.03) << json::to_compact(levels);
        EXPECT_GT(levels["bass"].as_f64(), levels["mids"].as_f64()) << json::to_compact(levels);
        EXPECT_EQ(studio.error("start_audio_capture", json::Value::object({{"deviceName", "lvsine"}})),
                  "Audio-Capture laeuft bereits");

        EXPECT_TRUE(studio.value("stop_audio_capture").is_null());
        EXPECT_TRUE(studio.value("get_audio_levels").is_null());

        // File bytes travel base64-encoded in the reply frame, the largest file allowed included.
        EXPECT_EQ(studio.error("read_audio_file", json::Value::object({{"path", small.string()}})),
                  "Audiodatei nicht gefunden");
        EXPECT_EQ(studio.value("plugin:dialog|open"), json::Value(small.string()));
        EXPECT_EQ(studio.value("plugin:dialog|open"), json::Value(largest.string()));
        json::Value clip = studio.invoke("read_audio_file", json::Value::object({{"path", small.string()}}));
        EXPECT_EQ(clip["bytes"], json::Value("UklGRgECAwRXQVZF"));
        json::Value big = studio.invoke("read_audio_file", json::Value::object({{"path", largest.string()}}));
        ASSERT_TRUE(big["bytes"].is_string()) << "no reply for the largest file";
        EXPECT_EQ(big["bytes"].as_string().size(), base64_length(64u * 1024 * 1024));
        EXPECT_EQ(studio.stop(), 0);
    }
    EXPECT_EQ(audio_library_lines(read_whole(root / "with.err")), std::vector<std::string>{});

    {
        e2e::StudioSession studio(root / "without", {}, root / "without.err");
        ASSERT_TRUE(studio.ok());
        EXPECT_EQ(studio.value("list_audio_devices"), json::Value(json::Array{}));
        EXPECT_EQ(studio.error("start_audio_capture"), "Kein Standard-Eingabegeraet gefunden");
        EXPECT_EQ(studio.error("start_audio_capture", json::Value::object({{"deviceName", "lvsine"}})),
                  "Audio-Geraet 'lvsine' nicht gefunden");
        EXPECT_EQ(studio.stop(), 0);
    }
    EXPECT_EQ(audio_library_lines(read_whole(root / "without.err")), std::vector<std::string>{});
    fs::remove_all(root);
}

// A soundtrack of a long show, read on one connection, while another one's window commands are
// answered at once: the read is a task, and it waits for a peer that does not take its bytes
// instead of piling them up. The reader here takes nothing until greet has been answered, so the
// read cannot have ended before. A file a byte over 1 GiB is refused by the name of the limit.
// Asked for an HTTP read, the studio answers where one GET reads the file: only with the session's
// token, only once, and the bytes whole (noise, so that every byte counts), across pieces.
TEST(AudioEndToEndInside, SoundtrackReadsOnceOverHttpWithTheToken) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of AudioEndToEnd";
    ASSERT_TRUE(loopback_up());
    fs::path root = fs::path("/tmp") / ("lv-e2e-http-read-" + std::to_string(::getpid()));
    fs::create_directories(root);
    std::string bytes("RIFF\x24\0\0\0WAVEfmt ", 16);
    std::uint32_t noise = 0x2545f491u;
    while (bytes.size() < 3u * 1024 * 1024 + 123) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        bytes.push_back(static_cast<char>(noise >> 24));
    }
    fs::path show = root / "show.wav";
    std::ofstream(show, std::ios::binary) << bytes;
    fs::path dialogs = root / "dialogs.jsonl";
    std::ofstream(dialogs) << json::to_compact(json::Value(show.string())) << "\n";

    e2e::StudioSession studio(root / "studio", {"LUMAVANT_TEST_DIALOGS=" + dialogs.string()}, root / "studio.err");
    ASSERT_TRUE(studio.ok());
    EXPECT_EQ(studio.error("read_audio_file", json::Value::object({{"path", (root / "other.wav").string()}, {"stream", "http"}})),
              "Audiodatei nicht gefunden");
    EXPECT_EQ(studio.value("plugin:dialog|open"), json::Value(show.string()));

    auto get = [&](const std::string& target, std::optional<std::string> authorization) {
        http::Request request;
        request.method = "GET";
        request.target = target;
        if (authorization) request.headers.set("Authorization", *authorization);
        auto answer = http::fetch("127.0.0.1", studio.port(), request);
        EXPECT_TRUE(answer) << answer.error();
        return answer ? *answer : http::Response{};
    };
    // With a channel too, as the page asks, the answer is the same and nothing streams on it.
    for (json::Value args : {json::Value::object({{"path", show.string()}, {"stream", "http"}}),
                             json::Value::object({{"path", show.string()}, {"stream", "http"}, {"channel", "__CHANNEL__:4"}})}) {
        json::Value offer = studio.value("read_audio_file", args);
        ASSERT_TRUE(offer["url"].is_string()) << json::to_compact(offer);
        EXPECT_EQ(offer["size"], json::Value(static_cast<std::uint64_t>(bytes.size())));
        const std::string url = offer["url"].as_string();
        EXPECT_EQ(url.rfind("/read/", 0), 0u) << url;
        EXPECT_EQ(url.size(), 6u + 32u) << url;

        const std::string bearer = "Bearer " + studio.token();
        for (std::optional<std::string> wrong : {std::optional<std::string>(), std::optional<std::string>("Bearer 00"),
                                                 std::optional<std::string>(studio.token())}) {
            http::Response refused = get(url, wrong);
            EXPECT_EQ(refused.status, 401);
            EXPECT_EQ(refused.body.find("show"), std::string::npos);
        }
        http::Response read = get(url, bearer);
        EXPECT_EQ(read.status, 200);
        EXPECT_EQ(read.headers.get("Content-Type"), std::optional<std::string_view>("application/octet-stream"));
        EXPECT_EQ(read.headers.get("Cache-Control"), std::optional<std::string_view>("no-store"));
        EXPECT_EQ(read.headers.get("Content-Length"), std::optional<std::string_view>(std::to_string(bytes.size())));
        EXPECT_FALSE(read.headers.has("Access-Control-Allow-Origin"));
        EXPECT_TRUE(read.body == bytes) << read.body.size() << " of " << bytes.size() << " bytes";

        http::Response again = get(url, bearer);
        EXPECT_EQ(again.status, 404);
        EXPECT_EQ(again.body.find("show"), std::string::npos);
    }
    EXPECT_EQ(get("/read/" + std::string(32, '0'), "Bearer " + studio.token()).status, 404);
    // The greeting still answers on the same connection: no channel message was left queued.
    EXPECT_TRUE(studio.value("greet", json::Value::object({{"name", "Ana"}})).is_string());
    EXPECT_EQ(studio.stop(), 0);
    fs::remove_all(root);
}

TEST(AudioEndToEndInside, LongSoundtrackStreamsWhileWindowCommandsAnswer) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of AudioEndToEnd";
    ASSERT_TRUE(loopback_up());
    fs::path root = fs::path("/tmp") / ("lv-e2e-soundtrack-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const std::string header("RIFF\x24\0\0\0WAVEfmt ", 16);
    const std::uint64_t show_bytes = 100ull * 1000 * 1000;
    fs::path show = root / "show.wav";
    fs::path over = root / "over.wav";
    std::ofstream(show, std::ios::binary) << header;
    std::ofstream(over, std::ios::binary) << header;
    fs::resize_file(show, show_bytes);
    fs::resize_file(over, 1024ull * 1024 * 1024 + 1);
    fs::path dialogs = root / "dialogs.jsonl";
    std::ofstream(dialogs) << json::to_compact(json::Value(show.string())) << "\n"
                           << json::to_compact(json::Value(over.string())) << "\n";

    e2e::StudioSession studio(root / "studio", {"LUMAVANT_TEST_DIALOGS=" + dialogs.string()}, root / "studio.err");
    ASSERT_TRUE(studio.ok());
    EXPECT_EQ(studio.value("plugin:dialog|open"), json::Value(show.string()));
    EXPECT_EQ(studio.value("plugin:dialog|open"), json::Value(over.string()));
    EXPECT_EQ(studio.error("read_audio_file", json::Value::object({{"path", over.string()}, {"channel", "__CHANNEL__:1"}})),
              "Audio file could not be read: the file is larger than 1 GiB (1073741824 bytes)");

    std::unique_ptr<http::WebSocketClient> reader = studio.connect_again();
    ASSERT_TRUE(reader);
    json::Value read = json::Value::object({{"t", "invoke"}, {"id", 1}, {"cmd", "read_audio_file"},
                                            {"args", json::Value::object({{"path", show.string()}, {"channel", "__CHANNEL__:9"}})}});
    ASSERT_TRUE(reader->send_text(json::to_compact(read)));

    std::vector<double> greet_ms;
    for (int i = 0; i < 5; ++i) {
        auto sent = std::chrono::steady_clock::now();
        EXPECT_TRUE(studio.value("greet", json::Value::object({{"name", "Ana"}})).is_string());
        greet_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
    }
    std::printf("greet while a %llu-byte soundtrack is read:", static_cast<unsigned long long>(show_bytes));
    for (double ms : greet_ms) std::printf(" %.1f ms", ms);
    std::printf("\n");

    // The reading connection takes the bytes at about a page's pace and asks `greet` on the same
    // connection every 50 ms: its answers go before the soundtrack's parts.
    constexpr double kReadBytesPerSecond = 40e6;
    const auto reading_since = std::chrono::steady_clock::now();
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> greets_out;
    std::uint64_t next_greet = 100;
    auto last_greet = reading_since;
    double slowest_greet_ms = 0;
    std::size_t greets_answered = 0;
    std::uint64_t streamed = 0;
    std::uint64_t received = 0;
    std::size_t messages = 0;
    std::string first_bytes;
    json::Value reply;
    while (reply.is_null()) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_greet >= 50ms) {
            json::Value greet = json::Value::object({{"t", "invoke"}, {"id", next_greet}, {"cmd", "greet"},
                                                     {"args", json::Value::object({{"name", "Ana"}})}});
            ASSERT_TRUE(reader->send_text(json::to_compact(greet)));
            greets_out[next_greet++] = now;
            last_greet = now;
        }
        auto message = reader->read(60s);
        ASSERT_TRUE(message) << message.error();
        ASSERT_NE(message->kind, http::WebSocketMessage::Closed) << message->close_reason;
        if (message->kind == http::WebSocketMessage::Binary) {
            ASSERT_GE(message->data.size(), 4u);
            EXPECT_EQ(message->data.substr(0, 4), std::string("\x09\0\0\0", 4));
            if (messages == 1) first_bytes = message->data.substr(4, header.size());
            if (messages == 0) EXPECT_EQ(message->data.substr(4), std::string("\x00\xe1\xf5\x05\0\0\0\0", 8));
            else streamed += message->data.size() - 4;
            ++messages;
            received += message->data.size();
            std::this_thread::sleep_until(reading_since + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                              std::chrono::duration<double>(received / kReadBytesPerSecond)));
            continue;
        }
        json::Value frame = e2e::parse_json(message->data);
        if (frame["t"] != json::Value("reply")) continue;
        const std::uint64_t id = frame["id"].as_u64();
        if (id == 1) {
            reply = frame;
            continue;
        }
        EXPECT_TRUE(frame["value"].is_string()) << json::to_compact(frame);
        ASSERT_TRUE(greets_out.count(id)) << id;
        slowest_greet_ms = std::max(slowest_greet_ms, std::chrono::duration<double, std::milli>(
                                                          std::chrono::steady_clock::now() - greets_out[id]).count());
        greets_out.erase(id);
        ++greets_answered;
    }
    std::printf("greet on the reading connection at %.0f MB/s: %zu answered, slowest %.1f ms\n",
                kReadBytesPerSecond / 1e6, greets_answered, slowest_greet_ms);
    EXPECT_GE(greets_answered, 10u);
    EXPECT_LT(slowest_greet_ms, kSlowestGreetMs);
    EXPECT_EQ(reply["ok"], json::Value(true)) << json::to_compact(reply);
    EXPECT_EQ(reply["value"], json::Value(show_bytes));
    EXPECT_EQ(streamed, show_bytes);
    EXPECT_EQ(first_bytes, header);
    reader->close();
    EXPECT_EQ(studio.stop(), 0);
    fs::remove_all(root);
}

}  // namespace
}  // namespace lumavant

// The audio commands over the scripted audio input: starting and stopping a capture with what the
// render loop is sent, refusals, the start-up time limit, concurrent starts, the gain and automatic
// gain settings with their log lines, the device listing, and reading an audio file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "audio/audio_file.h"
#include "audio/fake_input.h"
#include "commands/audio_commands.h"
#include "commands/effect_commands_support.h"
#include "logging/capture.h"

namespace lumavant::commands {
namespace {

using namespace std::chrono_literals;
using testing::CommandHarness;
using testing::error_of;
using testing::parse;
using Script = audio::FakeAudioInput::DeviceScript;

Script device(std::optional<std::string> name, audio::InputConfig config = {48000, 1, audio::SampleFormat::F32}) {
    Script script;
    script.name = std::move(name);
    script.default_config = config;
    return script;
}

struct AudioHarness {
    explicit AudioHarness(CommandHarness::Options options = {}, std::chrono::milliseconds timeout = 5s)
        : h(options), input(std::make_shared<audio::FakeAudioInput>()) {
        register_audio_commands(*h.dispatcher, AudioCommandOptions{input, timeout});
    }
    ~AudioHarness() { h.call("stop_audio_capture"); }

    Reply call(std::string command, const char* args = "{}") { return h.call(std::move(command), args); }
    std::string text(std::string command, const char* args = "{}") {
        Reply reply = call(std::move(command), args);
        EXPECT_TRUE(reply.ok) << error_of(reply);
        return reply_value_text(reply);
    }
    bool capturing() { return h.state->lock()->audio_capture.has_value(); }

    CommandHarness h;
    std::shared_ptr<audio::FakeAudioInput> input;
};

std::vector<float> sine(float hz, float amplitude, std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = amplitude * std::sin(2.0f * float(M_PI) * hz * float(i) / 48000.0f);
    return out;
}

TEST(AudioCommands, StartFeedsTheRenderLoopAndStopTakesItBack) {
    AudioHarness a;
    a.input->add_device(device("Mic"));
    a.input->set_default(0);
    EXPECT_EQ(a.text("get_audio_levels"), "null");
    EXPECT_EQ(a.text("get_audio_gain_info"), "null");

    EXPECT_EQ(a.text("start_audio_capture"), "null");
    ASSERT_TRUE(a.capturing());
    engine::AudioLevelsHandle source = a.h.only_sent<engine::cmd::SetAudioSource>().levels;
    ASSERT_TRUE(source);
    EXPECT_EQ(source, a.h.state->lock()->audio_capture->levels());

    json::Value zero = a.call("get_audio_levels").value;
    EXPECT_EQ(zero["bass"], json::Value(0.0));
    EXPECT_EQ(zero["volume"], json::Value(0.0));
    EXPECT_EQ(zero["beat"], json::Value(false));
    ASSERT_EQ(zero["spectrum"].size(), 32u);
    for (std::size_t m = 0; m < 32; ++m) EXPECT_EQ(zero["spectrum"][m], json::Value(0.0));
    EXPECT_EQ(a.text("get_audio_levels").rfind(R"({"bass":0.0,"mids":0.0,"highs":0.0,"volume":0.0,"beat":false,"spectrum":[0.0,)", 0), 0u);
    EXPECT_EQ(a.text("get_audio_gain_info"), R"({"gain":1.0,"agc":false})");

    auto stream = a.input->wait_for_stream(0, 2s);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->push(sine(100, 0.02f, 4096)));
    json::Value levels;
    for (int i = 0; i < 200; ++i) {
        levels = a.call("get_audio_levels").value;
        if (levels["bass"].as_f64() > 0.0) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(levels["bass"].as_f64(), levels["mids"].as_f64());

    EXPECT_EQ(error_of(a.call("start_audio_capture")), "Audio-Capture laeuft bereits");
    EXPECT_TRUE(a.h.sent().empty());
    EXPECT_EQ(a.input->streams_built(), 1u);

    logging::ScopedCapture log;
    EXPECT_EQ(a.text("stop_audio_capture"), "null");
    EXPECT_FALSE(a.h.only_sent<engine::cmd::SetAudioSource>().levels);
    EXPECT_FALSE(a.capturing());
    EXPECT_TRUE(log.contains(logging::Level::Info, "Audio capture stopped"));
    EXPECT_TRUE(stream->wait_released(2s));
    EXPECT_EQ(a.text("get_audio_levels"), "null");
    EXPECT_EQ(a.text("get_audio_gain_info"), "null");
    auto both_ended = [&] {
        return log.contains(logging::Level::Info, "Audio analysis thread ended") &&
               log.contains(logging::Level::Info, "Audio stream thread ended");
    };
    for (int i = 0; i < 100 && !both_ended(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(log.contains(logging::Level::Info, "Audio analysis thread ended"));
    EXPECT_TRUE(log.contains(logging::Level::Info, "Audio stream thread ended"));
}

// The stop stops the capture itself before it lets the handle go, whose release stops it again:
// one line for each.
TEST(AudioCommands, AStopLogsThatTheCaptureStoppedOnce) {
    AudioHarness a;
    a.input->add_device(device("Mic"));
    a.input->set_default(0);
    ASSERT_EQ(a.text("start_audio_capture"), "null");
    logging::ScopedCapture log;
    EXPECT_EQ(a.text("stop_audio_capture"), "null");
    EXPECT_EQ(log.find(logging::Level::Info, "Audio capture stopped").size(), 1u);
}

TEST(AudioCommands, AStartAfterAStopBeginsAfresh) {
    AudioHarness a;
    a.input->add_device(device("Mic"));
    a.input->set_default(0);
    ASSERT_EQ(a.text("start_audio_capture"), "null");
    a.call("set_audio_gain", R"({"gain":7})");
    a.call("set_audio_agc", R"({"enabled":true})");
    EXPECT_EQ(a.text("get_audio_gain_info"), R"({"gain":7.0,"agc":true})");
    engine::AudioLevelsHandle first = a.h.only_sent<engine::cmd::SetAudioSource>().levels;
    a.call("stop_audio_capture");
    ASSERT_EQ(a.text("start_audio_capture", R"({"deviceName":"Mic"})"), "null");
    EXPECT_EQ(a.text("get_audio_gain_info"), R"({"gain":1.0,"agc":false})");
    std::vector<engine::RenderCommand> sent = a.h.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(std::get<engine::cmd::SetAudioSource>(sent[1]).levels, first);
}

TEST(AudioCommands, StopWithoutCaptureStillClearsTheSource) {
    AudioHarness a;
    EXPECT_EQ(a.text("stop_audio_capture"), "null");
    EXPECT_FALSE(a.h.only_sent<engine::cmd::SetAudioSource>().levels);

    AudioHarness without_loop(CommandHarness::Options{.render_loop = false});
    EXPECT_EQ(without_loop.text("stop_audio_capture"), "null");
}

TEST(AudioCommands, AFailedStartStoresNothingAndSendsNothing) {
    AudioHarness a;
    a.input->add_device(device("Mic"));
    EXPECT_EQ(error_of(a.call("start_audio_capture")), "Kein Standard-Eingabegeraet gefunden");
    EXPECT_EQ(error_of(a.call("start_audio_capture", R"({"deviceName":"mic"})")), "Audio-Geraet 'mic' nicht gefunden");
    EXPECT_EQ(error_of(a.call("start_audio_capture", R"({"deviceName":""})")), "Audio-Geraet '' nicht gefunden");
    EXPECT_EQ(error_of(a.call("start_audio_capture", R"({"deviceName":5})")).rfind(
                  "invalid args `deviceName` for command `start_audio_capture`: invalid type", 0),
              0u);
    EXPECT_FALSE(a.capturing());
    EXPECT_TRUE(a.h.sent().empty());
    EXPECT_EQ(a.text("start_audio_capture", R"({"deviceName":"Mic"})"), "null");  // the refusals left no mark
    EXPECT_TRUE(a.capturing());
}

TEST(AudioCommands, AClosedRenderChannelReleasesTheNewCapture) {
    AudioHarness a;
    a.input->add_device(device("Mic"));
    a.input->set_default(0);
    a.h.receiver = engine::RenderReceiver();  // the render loop has gone
    EXPECT_EQ(error_of(a.call("start_audio_capture")), "Render-Loop Nachricht fehlgeschlagen: channel closed");
    EXPECT_FALSE(a.capturing());
    auto stream = a.input->wait_for_stream(0, 1s);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->wait_released(2s));
}

TEST(AudioCommands, WithoutARenderLoopTheCaptureStillRuns) {
    AudioHarness a(CommandHarness::Options{.render_loop = false});
    a.input->add_device(device("Mic"));
    a.input->set_default(0);
    EXPECT_EQ(a.text("start_audio_capture"), "null");
    EXPECT_TRUE(a.capturing());
}

TEST(AudioCommands, ALateCaptureThreadReleasesItsStream) {
    // The held start waits this long for nothing; the start at the end needs it to answer in time
    // on a loaded machine.
    AudioHarness a({}, 1s);
    a.input->add_device(device("Mic"));
    a.input->set_default(0);
    a.input->hold_builds(true);
    EXPECT_EQ(error_of(a.call("start_audio_capture")), "Audio-Stream Timeout: Thread antwortet nicht");
    EXPECT_FALSE(a.capturing());
    EXPECT_TRUE(a.h.sent().empty());

    a.input->hold_builds(false);  // the thread now opens its stream, answers nobody, and lets go
    auto late = a.input->wait_for_stream(0, 10s);
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->wait_released(10s));

    EXPECT_EQ(a.text("start_audio_capture"), "null");
    EXPECT_TRUE(a.capturing());
}

TEST(AudioCommands, ASecondStartWhileTheFirstWaitsIsRefused) {
    AudioHarness a;
    a.input->add_device(device("Mic"));
    a.input->set_default(0);
    a.input->hold_builds(true);
    auto first = std::async(std::launch::async, [&] { return a.call("start_audio_capture"); });
    for (int i = 0; i < 500 && !a.h.state->lock()->audio_capture_starting; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(error_of(a.call("start_audio_capture")), "Audio-Capture laeuft bereits");
    a.input->hold_builds(false);
    Reply started = first.get();
    EXPECT_TRUE(started.ok) << error_of(started);
    EXPECT_EQ(a.input->streams_built(), 1u);
    std::vector<engine::RenderCommand> sent = a.h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<engine::cmd::SetAudioSource>(sent[0]).levels, a.h.state->lock()->audio_capture->levels());
    EXPECT_FALSE(a.h.state->lock()->audio_capture_starting);
}

TEST(AudioCommands, GainAndAutomaticGainNeedACaptureAndAreLogged) {
    AudioHarness a;
    EXPECT_EQ(error_of(a.call("set_audio_gain", R"({"gain":2})")), "Audio-Capture nicht aktiv");
    EXPECT_EQ(error_of(a.call("set_audio_agc", R"({"enabled":true})")), "Audio-Capture nicht aktiv");
    a.input->add_device(device("Mic"));
    a.input->set_default(0);
    ASSERT_EQ(a.text("start_audio_capture"), "null");

    struct Case {
        const char* args;
        const char* logged;
        const char* info;
    };
    for (Case c : {Case{R"({"gain":-3})", "Audio gain set: -3.0", R"({"gain":0.0,"agc":false})"},
                   Case{R"({"gain":1.5})", "Audio gain set: 1.5", R"({"gain":1.5,"agc":false})"},
                   Case{R"({"gain":1000})", "Audio gain set: 1000.0", R"({"gain":1000.0,"agc":false})"},
                   Case{R"({"gain":0.3})", "Audio gain set: 0.3", R"({"gain":0.3,"agc":false})"}}) {
        logging::ScopedCapture log;
        EXPECT_EQ(a.text("set_audio_gain", c.args), "null");
        auto lines = log.find(logging::Level::Info, "Audio gain set");
        ASSERT_EQ(lines.size(), 1u) << c.args;
        EXPECT_EQ(lines[0].message, c.logged);
        EXPECT_EQ(lines[0].target, "lumavant_studio_lib::audio");
        EXPECT_EQ(a.text("get_audio_gain_info"), c.info);
    }
    EXPECT_EQ(error_of(a.call("set_audio_gain", R"({"gain":"laut"})"))
                  .rfind("invalid args `gain` for command `set_audio_gain`: invalid type: string", 0),
              0u);

    logging::ScopedCapture log;
    EXPECT_EQ(a.text("set_audio_agc", R"({"enabled":true})"), "null");
    EXPECT_EQ(a.text("set_audio_agc", R"({"enabled":false})"), "null");
    EXPECT_EQ(a.text("set_audio_agc", R"({"enabled":true})"), "null");
    std::vector<std::string> messages;
    for (const auto& record : log.find(logging::Level::Info, "Audio AGC")) messages.push_back(record.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"Audio AGC: enabled", "Audio AGC: disabled", "Audio AGC: enabled"}));
    EXPECT_EQ(a.text("get_audio_gain_info"), R"({"gain":0.3,"agc":true})");
}

TEST(AudioCommands, ListsTheReadableDevicesAndMarksTheDefaultByName) {
    AudioHarness a;
    EXPECT_EQ(a.text("list_audio_devices"), "[]");
    a.input->add_device(device("Mic"));
    a.input->add_device(device(std::nullopt));
    a.input->add_device(device("Mic"));
    a.input->add_device(device("Line"));
    EXPECT_EQ(a.text("list_audio_devices"),
              R"([{"name":"Mic","is_default":false},{"name":"Mic","is_default":false},{"name":"Line","is_default":false}])");
    a.input->set_default(2);
    EXPECT_EQ(a.text("list_audio_devices"),
              R"([{"name":"Mic","is_default":true},{"name":"Mic","is_default":true},{"name":"Line","is_default":false}])");
    a.input->set_default(1);  // a default whose name cannot be read marks nothing
    EXPECT_EQ(a.text("list_audio_devices"),
              R"([{"name":"Mic","is_default":false},{"name":"Mic","is_default":false},{"name":"Line","is_default":false}])");
    a.input->fail_listing("host gone");
    EXPECT_EQ(error_of(a.call("list_audio_devices")), "Eingabegeraete auflisten fehlgeschlagen: host gone");
}

// Only files chosen in this run (the harness plays the open dialog) that are named and made like
// audio are handed over; everything else reads as a missing file.
TEST(AudioCommands, ReadsOnlyChosenAudioFilesOfAtMost64MiB) {
    testing::ScratchDir dir;
    auto path_of = [&](const char* name) { return (dir.path() / name).string(); };
    const std::string wav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
    std::ofstream(path_of("clip.wav"), std::ios::binary) << wav;
    std::ofstream(path_of("tone.MP3"), std::ios::binary) << std::string("ID3\x04\0", 5);
    std::ofstream(path_of("key.wav"), std::ios::binary) << "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    std::ofstream(path_of("clip.txt"), std::ios::binary) << wav;
    std::ofstream(path_of("empty.mp3"), std::ios::binary);
    std::filesystem::create_directory(path_of("folder.wav"));
    ASSERT_EQ(::mkfifo(path_of("pipe.wav").c_str(), 0600), 0);
    std::ofstream(path_of("limit.wav"), std::ios::binary) << wav;
    std::ofstream(path_of("huge.wav"), std::ios::binary) << wav;
    std::filesystem::resize_file(path_of("limit.wav"), 64u * 1024 * 1024);
    std::filesystem::resize_file(path_of("huge.wav"), 64u * 1024 * 1024 + 1);
    std::ofstream(path_of("unchosen.wav"), std::ios::binary) << wav;
    std::filesystem::create_symlink(path_of("clip.wav"), path_of("link.wav"));

    AudioHarness a;
    for (const char* name : {"clip.wav", "tone.MP3", "key.wav", "clip.txt", "empty.mp3", "folder.wav", "pipe.wav",
                             "limit.wav", "huge.wav", "link.wav"}) {
        a.h.app->audio_files().allow(path_of(name));
    }
    a.h.app->audio_files().allow(path_of("missing.wav"));
    auto read = [&](const std::string& path) {
        return a.h.call("read_audio_file", json::Value::object({{"path", path}}));
    };

    struct Good {
        std::string path;
        std::size_t size;
    };
    for (const Good& c : {Good{path_of("clip.wav"), wav.size()}, Good{path_of("tone.MP3"), 5},
                          Good{(dir.path() / "folder.wav" / ".." / "clip.wav").string(), wav.size()},
                          Good{path_of("link.wav"), wav.size()}, Good{path_of("limit.wav"), 64u * 1024 * 1024}}) {
        Reply reply = read(c.path);
        ASSERT_TRUE(reply.ok) << c.path << ": " << error_of(reply);
        EXPECT_EQ(reply.bytes->size(), c.size) << c.path;
    }
    EXPECT_EQ(read(path_of("clip.wav")).bytes, wav);

    for (const std::string& path : {
             path_of("key.wav"),                                    // not made like audio
             path_of("clip.txt"),                                   // not named like audio
             path_of("empty.mp3"),                                  // no container at all
             path_of("unchosen.wav"),                               // never chosen
             path_of("missing.wav"),                                // chosen, then gone
             path_of("folder.wav"), path_of("pipe.wav"),            // not regular files
             path_of("clip.wav") + std::string("\0.wav", 5),        // the system would open clip.wav
             std::string("clip.wav"),                               // relative
             std::string("/dev/zero"),
         }) {
        EXPECT_EQ(error_of(read(path)), "Audiodatei nicht gefunden") << path;
    }
    // A file that was chosen and is too large for one reply is told so.
    EXPECT_EQ(error_of(read(path_of("huge.wav"))),
              "Audio file could not be read: the file is larger than 64 MiB (67108864 bytes)");
}

// A byte channel that keeps the first messages and counts the rest, so a stream of a GiB is judged
// without holding it.
class CountingChannel final : public ByteChannel {
public:
    util::Status send(std::vector<std::uint8_t> message) override {
        if (kept.size() < 3) kept.emplace_back(message.begin(), message.end());
        ++messages;
        bytes += message.size();
        largest = std::max(largest, message.size());
        return {};
    }
    std::vector<std::string> kept;
    std::size_t messages = 0;
    std::uint64_t bytes = 0;
    std::size_t largest = 0;
};

class ChannelContext final : public InvokeContext {
public:
    std::shared_ptr<ByteChannel> channel(const json::Value&) override { return nullptr; }
    std::shared_ptr<ByteChannel> ordered_channel(const json::Value& argument) override {
        return argument == json::Value("__CHANNEL__:7") ? stream : nullptr;
    }
    std::shared_ptr<CountingChannel> stream = std::make_shared<CountingChannel>();
};

std::string little_endian_size(std::uint64_t size) {
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(size >> (8 * i)));
    return out;
}

// With a channel the file streams: its size, then its bytes, in messages of at most 256 KiB, and the
// reply is the size. A show's soundtrack of up to 1 GiB is read; a byte more is refused by name of
// the limit.
TEST(AudioCommands, StreamsASoundtrackOfUpTo1GiBOnItsChannel) {
    testing::ScratchDir dir;
    auto path_of = [&](const char* name) { return (dir.path() / name).string(); };
    const std::string wav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
    std::ofstream(path_of("clip.wav"), std::ios::binary) << wav;
    std::ofstream(path_of("show.wav"), std::ios::binary) << wav;
    std::ofstream(path_of("over.wav"), std::ios::binary) << wav;
    std::filesystem::resize_file(path_of("show.wav"), 1024ull * 1024 * 1024);
    std::filesystem::resize_file(path_of("over.wav"), 1024ull * 1024 * 1024 + 1);
    AudioHarness a;
    for (const char* name : {"clip.wav", "show.wav", "over.wav", "unchosen.wav"}) a.h.app->audio_files().allow(path_of(name));
    std::ofstream(path_of("unchosen.wav"), std::ios::binary) << wav;  // made after it was allowed
    auto read = [&](const std::string& path, json::Value channel = json::Value("__CHANNEL__:7")) {
        auto context = std::make_shared<ChannelContext>();
        a.h.context = context;
        Reply reply = a.h.call("read_audio_file", json::Value::object({{"path", path}, {"channel", std::move(channel)}}));
        return std::make_pair(reply, context->stream);
    };

    auto [clip, clip_stream] = read(path_of("clip.wav"));
    ASSERT_TRUE(clip.ok) << error_of(clip);
    EXPECT_EQ(clip.value, json::Value(std::uint64_t{wav.size()}));
    EXPECT_EQ(clip_stream->kept, (std::vector<std::string>{little_endian_size(wav.size()), wav}));

    auto [show, show_stream] = read(path_of("show.wav"));
    ASSERT_TRUE(show.ok) << error_of(show);
    EXPECT_EQ(show.value, json::Value(std::uint64_t{1024ull * 1024 * 1024}));
    EXPECT_EQ(show_stream->bytes, 8 + 1024ull * 1024 * 1024);
    EXPECT_EQ(show_stream->largest, 256u * 1024);
    EXPECT_EQ(show_stream->kept.at(1).substr(0, wav.size()), wav);

    auto [over, over_stream] = read(path_of("over.wav"));
    EXPECT_EQ(error_of(over), "Audio file could not be read: the file is larger than 1 GiB (1073741824 bytes)");
    EXPECT_EQ(over_stream->messages, 0u);
    // Refusals stay what they were, and a refused file sends nothing.
    for (const std::string& path : {path_of("unchosen.wav"), path_of("missing.wav")}) {
        auto [refused, stream] = read(path);
        EXPECT_EQ(error_of(refused), "Audiodatei nicht gefunden") << path;
        EXPECT_EQ(stream->messages, 0u) << path;
    }
    EXPECT_NE(error_of(read(path_of("clip.wav"), json::Value("__CHANNEL__:8")).first).find("invalid channel reference"),
              std::string::npos);
    a.h.context = nullptr;
}

// Asked for an HTTP read, a transport that serves one gets the checked, open file and the page its
// place; one that serves none streams on the channel as before; refusals and limits stay the same.
TEST(AudioCommands, AnHttpReadHandsTheOpenFileToATransportThatServesOne) {
    class OfferingContext final : public InvokeContext {
    public:
        std::shared_ptr<ByteChannel> channel(const json::Value&) override { return nullptr; }
        std::shared_ptr<ByteChannel> ordered_channel(const json::Value& argument) override {
            return argument == json::Value("__CHANNEL__:7") ? stream : nullptr;
        }
        std::optional<std::string> offer_file_read(int fd, std::uint64_t size) override {
            if (!serves) return std::nullopt;
            char first[4] = {};
            offered_head = ::pread(fd, first, sizeof(first), 0) == 4 ? std::string(first, 4) : std::string();
            offered_size = size;
            return std::string("/read/x");
        }
        bool serves = true;
        std::string offered_head;
        std::uint64_t offered_size = 0;
        std::shared_ptr<CountingChannel> stream = std::make_shared<CountingChannel>();
    };
    testing::ScratchDir dir;
    auto path_of = [&](const char* name) { return (dir.path() / name).string(); };
    const std::string wav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
    std::ofstream(path_of("show.wav"), std::ios::binary) << wav;
    std::filesystem::resize_file(path_of("show.wav"), 100ull * 1024 * 1024);
    AudioHarness a;
    a.h.app->audio_files().allow(path_of("show.wav"));
    auto context = std::make_shared<OfferingContext>();
    a.h.context = context;
    auto read = [&](json::Value args) { return a.h.call("read_audio_file", std::move(args)); };

    // Larger than one reply may be: the offer is not bound by that limit.
    Reply offered = read(json::Value::object({{"path", path_of("show.wav")}, {"stream", "http"}, {"channel", "__CHANNEL__:7"}}));
    ASSERT_TRUE(offered.ok) << error_of(offered);
    EXPECT_EQ(offered.value, json::Value::object({{"size", std::uint64_t{100ull * 1024 * 1024}}, {"url", "/read/x"}}));
    EXPECT_EQ(context->offered_head, "RIFF");
    EXPECT_EQ(context->offered_size, 100ull * 1024 * 1024);
    EXPECT_EQ(context->stream->messages, 0u);

    EXPECT_EQ(error_of(read(json::Value::object({{"path", path_of("other.wav")}, {"stream", "http"}}))), "Audiodatei nicht gefunden");
    EXPECT_NE(error_of(read(json::Value::object({{"path", path_of("show.wav")}, {"stream", "ftp"}}))).find("invalid args `stream`"),
              std::string::npos);

    context->serves = false;
    Reply streamed = read(json::Value::object({{"path", path_of("show.wav")}, {"stream", "http"}, {"channel", "__CHANNEL__:7"}}));
    ASSERT_TRUE(streamed.ok) << error_of(streamed);
    EXPECT_EQ(streamed.value, json::Value(std::uint64_t{100ull * 1024 * 1024}));
    EXPECT_EQ(context->stream->bytes, 8 + 100ull * 1024 * 1024);
    EXPECT_EQ(error_of(read(json::Value::object({{"path", path_of("show.wav")}, {"stream", "http"}}))),
              "Audio file could not be read: the file is larger than 64 MiB (67108864 bytes)");
    a.h.context = nullptr;
}

// A page that takes none of the bytes (a frozen tab whose connection stays open) does not hold the
// read for ever: after the stall limit it fails, having sent no more than it could hold.
TEST(AudioCommands, AStreamToAPageThatTakesNothingGivesUp) {
    class StuckChannel final : public ByteChannel {
    public:
        util::Status send(std::vector<std::uint8_t> message) override {
            unsent += message.size();
            return {};
        }
        std::size_t unsent_bytes() const override { return unsent; }
        std::size_t unsent = 0;
    };
    class StuckContext final : public InvokeContext {
    public:
        std::shared_ptr<ByteChannel> channel(const json::Value&) override { return nullptr; }
        std::shared_ptr<ByteChannel> ordered_channel(const json::Value&) override { return stream; }
        std::shared_ptr<StuckChannel> stream = std::make_shared<StuckChannel>();
    };
    testing::ScratchDir dir;
    const std::string path = (dir.path() / "show.wav").string();
    std::ofstream(path, std::ios::binary) << std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
    std::filesystem::resize_file(path, 64u * 1024 * 1024);
    AudioHarness a;
    register_audio_commands(*a.h.dispatcher, AudioCommandOptions{a.input, 5s, 50ms});
    a.h.app->audio_files().allow(path);
    auto context = std::make_shared<StuckContext>();
    a.h.context = context;
    Reply reply = a.h.call("read_audio_file", json::Value::object({{"path", path}, {"channel", "__CHANNEL__:1"}}));
    a.h.context = nullptr;
    EXPECT_EQ(error_of(reply), "Audio file could not be read: the page took no bytes for 50 ms");
    EXPECT_LE(context->stream->unsent, 10u * 1024 * 1024);
}

// With "info": true the reply is the file's size and modification time, after the same checks,
// for a page that holds the file already; no byte is sent.
TEST(AudioCommands, InfoAnswersTheSizeAndModificationTimeOfAChosenFile) {
    testing::ScratchDir dir;
    const std::string wav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
    const std::string path = (dir.path() / "show.wav").string();
    const std::string key = (dir.path() / "key.wav").string();
    std::ofstream(path, std::ios::binary) << wav;
    std::ofstream(key, std::ios::binary) << "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    std::filesystem::resize_file(path, 100u * 1024 * 1024);  // beyond one reply, within a stream
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    AudioHarness a;
    a.h.app->audio_files().allow(path);
    a.h.app->audio_files().allow(key);
    auto info = [&](const std::string& name) {
        return a.h.call("read_audio_file", json::Value::object({{"path", name}, {"info", true}}));
    };
    EXPECT_EQ(reply_value_text(info(path)), R"({"size":104857600,"modified_ms":1700000000123})");
    EXPECT_EQ(error_of(info(key)), "Audiodatei nicht gefunden");
    EXPECT_EQ(error_of(info((dir.path() / "other.wav").string())), "Audiodatei nicht gefunden");
}

// The chosen name is opened once and the file behind the descriptor must be the one chosen: a
// name swapped for a link to another file, or for another file, reads as a missing file.
TEST(AudioCommands, ReadsOnlyTheFileThatWasChosenNotOneSwappedIn) {
    testing::ScratchDir dir;
    auto path_of = [&](const char* name) { return (dir.path() / name).string(); };
    const std::string chosen = std::string("RIFF\x24\0\0\0WAVEchosen", 18);
    const std::string secret = std::string("RIFF\x24\0\0\0WAVEsecret", 18);
    std::ofstream(path_of("secret.wav"), std::ios::binary) << secret;
    AudioHarness a;
    auto read = [&](const char* name) { return a.h.call("read_audio_file", json::Value::object({{"path", path_of(name)}})); };

    std::ofstream(path_of("song.wav"), std::ios::binary) << chosen;
    a.h.app->audio_files().allow(path_of("song.wav"));
    EXPECT_EQ(read("song.wav").bytes, chosen);
    std::filesystem::rename(path_of("song.wav"), path_of("song.bak"));
    std::filesystem::create_symlink(path_of("secret.wav"), path_of("song.wav"));
    EXPECT_EQ(error_of(read("song.wav")), "Audiodatei nicht gefunden");

    std::ofstream(path_of("tune.wav"), std::ios::binary) << chosen;
    a.h.app->audio_files().allow(path_of("tune.wav"));
    std::filesystem::copy_file(path_of("secret.wav"), path_of("tune.new"));
    std::filesystem::rename(path_of("tune.new"), path_of("tune.wav"));
    EXPECT_EQ(error_of(read("tune.wav")), "Audiodatei nicht gefunden");
    // Chosen again, the file there now is the chosen one.
    a.h.app->audio_files().allow(path_of("tune.wav"));
    EXPECT_EQ(read("tune.wav").bytes, secret);
}

// A page that asks again and again for files it may not read writes one line, then a count, every
// few seconds; the replies stay as they were.
TEST(AudioCommands, RefusedReadsAreLoggedAtABoundedRate) {
    logging::ScopedCapture capture;
    AudioHarness a;
    for (int i = 0; i < 500; ++i) {
        std::string path = "/nowhere/" + std::to_string(i) + (i % 2 ? ".wav" : ".txt");
        ASSERT_EQ(error_of(a.h.call("read_audio_file", json::Value::object({{"path", path}}))), "Audiodatei nicht gefunden");
    }
    EXPECT_LE(capture.find(logging::Level::Warn, "audio file not handed over").size(), 2u);
}

// The containers a soundtrack may come in, told by their first bytes; names by their extension.
TEST(AudioFile, KnowsAudioByNameAndFirstBytes) {
    struct Case {
        std::string head;
        bool audio;
    };
    for (const Case& c : {
             Case{std::string("RIFF\0\0\0\0WAVE", 12), true}, Case{std::string("RIFF\0\0\0\0AVI ", 12), false},
             Case{"ID3\x03", true}, Case{"\xFF\xFB\x90\x64", true},  // MPEG-1 layer III
             Case{"\xFF\xF1\x50\x80", true},                         // ADTS
             Case{"\xFF\xE0", false},                                // reserved layer
             Case{"OggS\0", true}, Case{"fLaC", true}, Case{std::string("FORM\0\0\0\0AIFF", 12), true},
             Case{std::string("FORM\0\0\0\0AIFC", 12), true}, Case{std::string("FORM\0\0\0\0ILBM", 12), false},
             Case{std::string("\0\0\0\x20" "ftypM4A ", 12), true}, Case{"PK\x03\x04", false}, Case{"", false},
             Case{"\xFF", false}, Case{"RIFF", false},
         }) {
        EXPECT_EQ(audio::starts_like_audio(c.head), c.audio) << ::testing::PrintToString(c.head);
    }
    for (const char* name : {"a.mp3", "a.wav", "a.ogg", "a.m4a", "a.aac", "a.flac", "a.aiff", "C:\\Musik\\A.FLAC"}) {
        EXPECT_TRUE(audio::has_audio_extension(name)) << name;
    }
    for (const char* name : {"a.txt", "wav", "/x/.wav", "/x.wav/readme", "a.wav.key", "a.aif", ""}) {
        EXPECT_FALSE(audio::has_audio_extension(name)) << name;
    }
}

}  // namespace
}  // namespace lumavant::commands

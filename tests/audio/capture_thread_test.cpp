// The capture side: sample conversions, the data callback's framing and bounds, the format search,
// and the capture thread's device choice, replies and log lines over the scripted input.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "audio/capture_thread.h"
#include "audio/fake_input.h"
#include "logging/capture.h"

namespace lumavant::audio {
namespace {

using namespace std::chrono_literals;
using logging::Level;

TEST(SampleConversion, EachFormatMapsToAboutMinusOneToOne) {
    EXPECT_EQ(sample_to_f32(std::int16_t{32767}), 1.0f);
    EXPECT_EQ(sample_to_f32(std::int16_t{-32768}), -32768.0f / 32767.0f);
    EXPECT_NEAR(sample_to_f32(std::int16_t{-32768}), -1.0000305f, 1e-7f);
    EXPECT_EQ(sample_to_f32(std::int16_t{0}), 0.0f);
    EXPECT_EQ(sample_to_f32(std::uint16_t{0}), -1.0f);
    EXPECT_EQ(sample_to_f32(std::uint16_t{32768}), 0.0f);
    EXPECT_EQ(sample_to_f32(std::uint16_t{65535}), 32767.0f / 32768.0f);
    EXPECT_NEAR(sample_to_f32(std::uint16_t{65535}), 0.99997f, 1e-5f);
    EXPECT_EQ(sample_to_f32(std::numeric_limits<std::int32_t>::min()), -1.0f);
    EXPECT_EQ(sample_to_f32(std::int32_t{1 << 16}), 1.0f / 32768.0f);
    EXPECT_EQ(sample_to_f32(std::numeric_limits<std::int32_t>::max()), 1.0f);  // 2^31 - 1 rounds to 2^31
    EXPECT_EQ(sample_to_f32(0.25f), 0.25f);
    EXPECT_EQ(sample_to_f32(2.5), 2.5f);  // F64 narrowed, never clamped
    EXPECT_EQ(sample_to_f32(-7.0), -7.0f);
    EXPECT_EQ(sample_to_f32(0.1), 0.1f);
}

struct Target {
    CaptureTarget target{std::make_shared<Guarded<bool>>(false), new_sample_buffer(), 1};
    std::vector<float>& samples() { return target.buffer->samples; }
};

TEST(DataCallback, KeepsTheFirstChannelOfEveryFrame) {
    Target t;
    t.target.channels = 4;
    std::vector<float> batch(10);
    std::iota(batch.begin(), batch.end(), 0.0f);
    audio_data_callback<float>(t.target, batch);  // frames of 4, 4 and 2
    EXPECT_EQ(t.samples(), (std::vector<float>{0, 4, 8}));

    Target stereo;
    stereo.target.channels = 2;
    std::vector<std::int16_t> left_right = {32767, -1, 0, 5, -32768, 7};
    audio_data_callback<std::int16_t>(stereo.target, left_right);
    EXPECT_EQ(stereo.samples(), (std::vector<float>{1.0f, 0.0f, -32768.0f / 32767.0f}));

    Target six;
    six.target.channels = 6;
    std::vector<double> frames(12, 0.5);
    audio_data_callback<double>(six.target, frames);
    EXPECT_EQ(six.samples().size(), 2u);
}

TEST(DataCallback, HoldsTheNewest8192) {
    struct Case {
        std::size_t before;
        std::size_t frames;
    };
    for (Case c : {Case{8190, 10}, Case{0, 9000}, Case{8192, 1}, Case{100, 8192}, Case{5000, 100}}) {
        SCOPED_TRACE(std::to_string(c.before) + " + " + std::to_string(c.frames));
        Target t;
        std::vector<float> all(c.before + c.frames);
        std::iota(all.begin(), all.end(), 0.0f);
        t.samples().assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.before));
        const float* room = t.samples().data();
        audio_data_callback<float>(t.target, std::span<const float>(all).subspan(c.before));
        std::size_t kept = std::min<std::size_t>(all.size(), kMaxBufferedSamples);
        EXPECT_EQ(t.samples(), std::vector<float>(all.end() - static_cast<std::ptrdiff_t>(kept), all.end()));
        EXPECT_EQ(t.samples().data(), room) << "the buffer grew";
    }
}

TEST(DataCallback, DropsTheBatchWhenALockIsHeldOrTheCaptureStopped) {
    std::vector<float> batch = {0.5f, 0.25f};
    Target busy_buffer;
    busy_buffer.samples() = {0.1f};
    {
        std::lock_guard held(busy_buffer.target.buffer->mutex);
        audio_data_callback<float>(busy_buffer.target, batch);
    }
    EXPECT_EQ(busy_buffer.samples(), std::vector<float>{0.1f});

    Target busy_flag;
    {
        std::lock_guard held(busy_flag.target.stop_flag->mutex);
        audio_data_callback<float>(busy_flag.target, batch);
    }
    EXPECT_TRUE(busy_flag.samples().empty());

    Target stopped;
    stopped.target.stop_flag->value = true;
    audio_data_callback<float>(stopped.target, batch);
    EXPECT_TRUE(stopped.samples().empty());
}

TEST(FormatSearch, PicksTheFirstPreferredFormatAndClampsTheRate) {
    const InputConfig u8_default{44100, 2, SampleFormat::U8};
    auto range = [](SampleFormat format, std::uint32_t lo, std::uint32_t hi, std::uint16_t channels = 2) {
        return ConfigRange{channels, lo, hi, format};
    };
    struct Case {
        const char* name;
        std::vector<ConfigRange> ranges;
        std::optional<InputConfig> chosen;
    };
    const std::vector<Case> cases = {
        {"I16 then F32", {range(SampleFormat::I16, 8000, 96000), range(SampleFormat::F32, 8000, 96000, 1)},
         InputConfig{44100, 1, SampleFormat::F32}},
        {"F32 then I16", {range(SampleFormat::F32, 8000, 96000, 1), range(SampleFormat::I16, 8000, 96000)},
         InputConfig{44100, 1, SampleFormat::F32}},
        {"rate raised into the range", {range(SampleFormat::F32, 48000, 48000)}, InputConfig{48000, 2, SampleFormat::F32}},
        {"rate lowered into the range", {range(SampleFormat::F32, 8000, 22050)}, InputConfig{22050, 2, SampleFormat::F32}},
        {"first range of the format", {range(SampleFormat::I32, 8000, 96000, 4), range(SampleFormat::I32, 48000, 48000)},
         InputConfig{44100, 4, SampleFormat::I32}},
        {"I32 before I16", {range(SampleFormat::I16, 8000, 96000), range(SampleFormat::I32, 8000, 96000)},
         InputConfig{44100, 2, SampleFormat::I32}},
        {"U16 before F64", {range(SampleFormat::F64, 8000, 96000), range(SampleFormat::U16, 8000, 96000)},
         InputConfig{44100, 2, SampleFormat::U16}},
        {"nothing convertible", {range(SampleFormat::U8, 8000, 96000), range(SampleFormat::I64, 8000, 96000)},
         std::nullopt},
        {"no ranges", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(alternative_config(u8_default, c.ranges), c.chosen) << c.name;
    }
}

// ---- the capture thread over the scripted input ----

struct CaptureRun {
    std::optional<util::Result<float>> reply;
    FlagHandle stop = std::make_shared<Guarded<bool>>(false);
    SampleBufferHandle buffer = new_sample_buffer();
    std::thread thread;

    CaptureRun(std::shared_ptr<AudioInput> input, std::optional<std::string> name) {
        auto [sender, receiver] = util::make_oneshot<util::Result<float>>();
        thread = std::thread(audio_capture_thread, std::move(input), std::move(name), buffer, stop, std::move(sender));
        std::optional<util::Result<float>> answer;
        if (receiver.wait_for(5s, answer) == util::OneshotStatus::Ready) reply = std::move(answer);
    }
    ~CaptureRun() {
        {
            std::lock_guard lock(stop->mutex);
            stop->value = true;
        }
        thread.join();
    }
    std::string error() const { return reply && !*reply ? reply->error() : std::string("(no error)"); }
    float rate() const { return reply && *reply ? **reply : -1.0f; }
};

using Script = FakeAudioInput::DeviceScript;

Script device(std::optional<std::string> name, util::Result<InputConfig> config = InputConfig{48000, 1, SampleFormat::F32}) {
    Script script;
    script.name = std::move(name);
    script.default_config = std::move(config);
    return script;
}

Script with_ranges(Script script, util::Result<std::vector<ConfigRange>> ranges) {
    script.ranges = std::move(ranges);
    return script;
}

TEST(CaptureThread, ChoosesTheNamedOrDefaultDevice) {
    auto input = std::make_shared<FakeAudioInput>();
    input->add_device(device(std::nullopt, InputConfig{8000, 1, SampleFormat::F32}));
    input->add_device(device("Mic", InputConfig{44100, 1, SampleFormat::F32}));
    input->add_device(device("Mic", InputConfig{48000, 1, SampleFormat::F32}));
    input->add_device(device("Line", InputConfig{96000, 2, SampleFormat::I16}));

    EXPECT_EQ(CaptureRun(input, std::nullopt).error(), "Kein Standard-Eingabegeraet gefunden");
    for (std::string name : {"", "mic", "MIC", "Mic ", "Unbekannt"}) {
        EXPECT_EQ(CaptureRun(input, name).error(), "Audio-Geraet '" + name + "' nicht gefunden") << name;
    }
    EXPECT_EQ(CaptureRun(input, "Mic").rate(), 44100.0f);  // the first of two with the name
    EXPECT_EQ(CaptureRun(input, "Line").rate(), 96000.0f);
    input->set_default(3);
    EXPECT_EQ(CaptureRun(input, std::nullopt).rate(), 96000.0f);

    logging::ScopedCapture log;
    input->set_default(0);  // the unreadable name
    EXPECT_EQ(CaptureRun(input, std::nullopt).rate(), 8000.0f);
    EXPECT_TRUE(log.contains(Level::Info, "Audio capture started on: Unbekannt"));

    input->fail_listing("no devices today");
    EXPECT_EQ(CaptureRun(input, "Mic").error(), "Eingabegeraete auflisten fehlgeschlagen: no devices today");
    EXPECT_EQ(CaptureRun(input, std::nullopt).rate(), 8000.0f);  // the default needs no listing
}

TEST(CaptureThread, AnswersEachFailureWithItsText) {
    struct Case {
        Script script;
        std::string error;
        bool stream_released;  // a stream was built, then released
    };
    const InputConfig u8{44100, 2, SampleFormat::U8};
    Script build_fails = device("Mic");
    build_fails.build_error = "device gone";
    Script start_fails = device("Mic");
    start_fails.start_error = "refused";
    std::vector<Case> cases = {
        {device("Mic", util::err("busy")), "Audio-Konfiguration fehlgeschlagen: busy", false},
        {with_ranges(device("Mic", u8), std::vector<ConfigRange>{{2, 8000, 96000, SampleFormat::I8}}),
         "Kein unterstuetztes Audio-Format auf 'Mic' verfuegbar (default war U8)", false},
        {with_ranges(device("Mic", u8), util::err("no ranges")),
         "Kein unterstuetztes Audio-Format auf 'Mic' verfuegbar (default war U8)", false},
        {build_fails, "Audio-Stream erstellen fehlgeschlagen: device gone", false},
        {start_fails, "Audio-Stream starten fehlgeschlagen: refused", true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto input = std::make_shared<FakeAudioInput>();
        input->add_device(std::move(c.script));
        input->set_default(0);
        logging::ScopedCapture log;
        {
            CaptureRun run(input, std::nullopt);
            EXPECT_EQ(run.error(), c.error);
        }
        EXPECT_EQ(input->streams_built(), c.stream_released ? 1u : 0u);
        if (c.stream_released) {
            EXPECT_TRUE(input->wait_for_stream(0, 0ms)->released());
        }
        EXPECT_FALSE(log.contains(Level::Info, "Audio stream thread ended"));
    }
}

TEST(CaptureThread, StreamsUntilStoppedAndLogsItsSteps) {
    auto input = std::make_shared<FakeAudioInput>();
    input->add_device(with_ranges(device("Mic", InputConfig{44100, 2, SampleFormat::U8}),
                                  std::vector<ConfigRange>{{1, 48000, 48000, SampleFormat::I16},
                                                           {2, 48000, 48000, SampleFormat::F32}}));
    logging::ScopedCapture log;
    std::shared_ptr<FakeStream> stream;
    {
        CaptureRun run(input, "Mic");
        EXPECT_EQ(run.rate(), 48000.0f);
        stream = input->wait_for_stream(0, 1s);
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->config(), (InputConfig{48000, 2, SampleFormat::F32}));
        EXPECT_TRUE(stream->push<float>({0.5f, 1.0f, -0.5f, 1.0f}));
        EXPECT_FALSE(stream->push<std::int16_t>({1, 2}));  // not the stream's format
        {
            std::lock_guard lock(run.buffer->mutex);
            EXPECT_EQ(run.buffer->samples, (std::vector<float>{0.5f, -0.5f}));
        }
        EXPECT_TRUE(stream->fail("device unplugged"));
        EXPECT_FALSE(stream->released());
    }
    EXPECT_TRUE(stream->released());
    EXPECT_FALSE(stream->push<float>({0.5f}));

    auto lines = log.records();
    std::vector<std::string> messages;
    for (const auto& record : lines) {
        EXPECT_EQ(record.target, kAudioLogTarget);
        messages.push_back(record.message);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Audio capture started on: Mic",
                            "Default format U8 not supported, searching alternative",
                            "Audio format: 48000 Hz, 2 channels, F32",
                            "Audio stream started successfully (dev mode: check terminal/IDE microphone permissions if "
                            "no signal arrives)",
                            "Audio stream error: device unplugged",
                            "Audio stream thread ended",
                        }));
    EXPECT_EQ(lines[1].level, Level::Warn);
    EXPECT_EQ(lines[4].level, Level::Error);
}

TEST(CaptureThread, ConvertsEveryConvertibleFormat) {
    struct Case {
        SampleFormat format;
        std::function<bool(FakeStream&)> push;
        float first;
    };
    const std::vector<Case> cases = {
        {SampleFormat::I16, [](FakeStream& s) { return s.push<std::int16_t>({-32768}); }, -32768.0f / 32767.0f},
        {SampleFormat::I32, [](FakeStream& s) { return s.push<std::int32_t>({1 << 30}); }, 0.5f},
        {SampleFormat::U16, [](FakeStream& s) { return s.push<std::uint16_t>({0}); }, -1.0f},
        {SampleFormat::F32, [](FakeStream& s) { return s.push<float>({0.75f}); }, 0.75f},
        {SampleFormat::F64, [](FakeStream& s) { return s.push<double>({3.0}); }, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sample_format_name(c.format));
        auto input = std::make_shared<FakeAudioInput>();
        input->add_device(device("Mic", InputConfig{48000, 1, c.format}));
        input->set_default(0);
        CaptureRun run(input, std::nullopt);
        ASSERT_EQ(run.rate(), 48000.0f);
        auto stream = input->wait_for_stream(0, 1s);
        ASSERT_TRUE(stream && c.push(*stream));
        std::lock_guard lock(run.buffer->mutex);
        EXPECT_EQ(run.buffer->samples, std::vector<float>{c.first});
    }
}

}  // namespace
}  // namespace lumavant::audio

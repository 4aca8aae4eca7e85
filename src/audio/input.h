#pragma once
// The audio input interface: what the capture needs of the system's audio layer, and nothing more.
// Two implementations: the system's (PortAudio, portaudio_input.h) and a scripted fake for tests
// (fake_input.h).
//
//   std::shared_ptr<audio::AudioInput> input = audio::system_audio_input();
//   auto device = input->default_input_device();            // may be null
//   auto config = device->default_input_config();           // or the layer's error text
//   auto stream = device->build_input_stream(*config, callback, on_error);
//   (*stream)->start();
//   stream->reset();                                        // stops it; no callback runs afterwards
//
// Threading: the data and error callbacks run on the layer's own stream thread. The data callback
// is time-critical: it must not wait, log or allocate.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace lumavant::audio {

// Signed integer, unsigned integer and float of the given bit width. The names appear in the log and
// in error texts.
enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ... "F64".
std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
    std::uint32_t sample_rate = 0;  // Hz
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;

    bool operator==(const InputConfig&) const = default;
};

// A supported input configuration range: one channel count and format over a span of rates.
struct ConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_sample_rate = 0;  // Hz
    std::uint32_t max_sample_rate = 0;  // Hz
    SampleFormat format = SampleFormat::F32;
};

// The data callback of a stream, for the one sample format it is built for. It receives a batch of
// interleaved samples (frames of the stream's channel count; the last frame may be short).
using DataCallback = std::variant<std::function<void(std::span<const std::int16_t>)>,
                                  std::function<void(std::span<const std::int32_t>)>,
                                  std::function<void(std::span<const std::uint16_t>)>,
                                  std::function<void(std::span<const float>)>,
                                  std::function<void(std::span<const double>)>>;

// The format a data callback takes.
SampleFormat callback_format(const DataCallback& callback);

// Called with the layer's text when the stream fails while it runs.
using ErrorCallback = std::function<void(std::string)>;

// An open input stream. Destroying it stops it; once the destructor has returned no callback runs.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual util::Status start() = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    // Fails when the name cannot be read.
    virtual util::Result<std::string> name() const = 0;
    virtual util::Result<InputConfig> default_input_config() const = 0;
    // In the layer's order.
    virtual util::Result<std::vector<ConfigRange>> supported_input_configs() const = 0;
    // Builds a stream with `config`'s rate and channel count, the layer's default buffer size and
    // `on_data`, whose format must be `config.format`.
    virtual util::Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                                         DataCallback on_data,
                                                                         ErrorCallback on_error) = 0;
};

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // The devices with at least one input configuration, in the layer's order.
    virtual util::Result<std::vector<std::shared_ptr<InputDevice>>> input_devices() = 0;
    // Null when there is none.
    virtual std::shared_ptr<InputDevice> default_input_device() = 0;
};

// The system's audio input (PortAudio), one for the process.
std::shared_ptr<AudioInput> system_audio_input();

}  // namespace lumavant::audio

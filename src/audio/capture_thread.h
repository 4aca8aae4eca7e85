#pragma once
// Capture: the capture thread opens one input device and its stream's data callback keeps the first
// channel of every frame, as 32-bit floats, in the shared sample buffer that the analysis reads.
//
//   auto buffer = audio::new_sample_buffer();
//   auto stop = std::make_shared<audio::Guarded<bool>>(false);
//   auto [reply, answer] = util::make_oneshot<util::Result<float>>();
//   std::thread(audio::audio_capture_thread, input, device_name, buffer, stop, std::move(reply)).detach();
//   answer.wait_for(5s, rate);    // the sample rate, or the German error text for the user
//
// Threads: the capture thread only waits for its stop flag (every 100 ms). The data callback runs on
// the input layer's stream thread and never waits: it only tries the stop flag and the buffer, and
// drops the whole batch when either is held. Lock order elsewhere: AppState before a capture part.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/input.h"
#include "util/oneshot.h"
#include "util/result.h"

namespace lumavant::audio {

inline constexpr const char* kAudioLogTarget = "lumavant_studio_lib::audio";

// A value behind a mutex of its own, shared through counted handles.
template <class T>
struct Guarded {
    explicit Guarded(T initial = T{}) : value(std::move(initial)) {}
    std::mutex mutex;
    T value;
};

using FlagHandle = std::shared_ptr<Guarded<bool>>;
using GainHandle = std::shared_ptr<Guarded<float>>;

// Reads a flag (waiting for its lock).
bool read_flag(Guarded<bool>& flag);

// The captured mono signal, oldest sample first, at the stream's rate.
struct SampleBuffer {
    std::mutex mutex;
    std::vector<float> samples;  // at most kMaxBufferedSamples
};
using SampleBufferHandle = std::shared_ptr<SampleBuffer>;

inline constexpr std::size_t kMaxBufferedSamples = 8192;

// An empty buffer whose room never has to grow: the data callback must not allocate.
SampleBufferHandle new_sample_buffer();

// One sample as a 32-bit float in about -1..1.
inline float sample_to_f32(std::int16_t x) { return static_cast<float>(x) / 32767.0f; }
inline float sample_to_f32(std::int32_t x) { return static_cast<float>(x) * 4.656612873077393e-10f; }
inline float sample_to_f32(std::uint16_t x) {
    return static_cast<float>(static_cast<std::int32_t>(x) - 32768) * 3.0517578125e-05f;
}
inline float sample_to_f32(float x) { return x; }
inline float sample_to_f32(double x) { return static_cast<float>(x); }

// What one stream's data callback works on, fixed when the stream is built.
struct CaptureTarget {
    FlagHandle stop_flag;
    SampleBufferHandle buffer;
    std::uint16_t channels = 1;
};

// The data callback: appends the first sample of every frame of `batch` (interleaved, frames of
// `target.channels`, a last short piece counting as a frame) and keeps the newest 8192. Drops the
// batch when the stop flag is set or either lock is held.
template <class T>
void audio_data_callback(const CaptureTarget& target, std::span<const T> batch);

// The callback for `format`'s sample type; none for a format that is not converted.
std::optional<DataCallback> data_callback_for(SampleFormat format, CaptureTarget target);

// I16, I32, U16, F32 and F64.
bool is_convertible(SampleFormat format);

// The configuration to use when the default's format is not convertible: the first of F32, I32, I16,
// U16, F64 that some range offers decides; its first range gives the channel count, and the
// default's rate is clamped into the range. None when no range has any of them.
std::optional<InputConfig> alternative_config(const InputConfig& default_config, std::span<const ConfigRange> ranges);

// The start-up reply: the sample rate in Hz, or the error text for the user.
using StartReply = util::OneshotSender<util::Result<float>>;

// The body of the capture thread: chooses the device (the named one, compared exactly, else the
// default), configures and starts the stream, replies, then keeps the stream open until the stop
// flag reads true and releases it.
void audio_capture_thread(std::shared_ptr<AudioInput> input, std::optional<std::string> device_name,
                          SampleBufferHandle buffer, FlagHandle stop_flag, StartReply reply);

}  // namespace lumavant::audio

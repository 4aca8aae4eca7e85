// The system's audio input over PortAudio.
//
// Every Pa_* call runs under one process-wide mutex, and each operation initialises and terminates
// the library around itself: PortAudio builds its device list at the first initialisation, so a
// listing while no stream runs always sees the devices present now. A running stream keeps its own
// initialisation until it is released. PortAudio converts to 32-bit floats itself, so the devices
// offer F32 only.
//
// The ALSA and JACK libraries that PortAudio loads write their complaints (no sound card, no JACK
// server) to standard error; their message handlers are silenced before the first initialisation.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "audio/input.h"

namespace lumavant::audio {

namespace {

// Built on first use. It is not recursive, so a thread that holds a PaSession must not open a
// second one, nor start or destroy a PortAudioStream.
std::mutex& pa_mutex() {
    static std::mutex mutex;
    return mutex;
}

extern "C" void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}
extern "C" void ignore_jack_message(const char*) {}

void silence_audio_libraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(ignore_alsa_message);
        using SetHandler = void (*)(void (*)(const char*));
        for (const char* setter : {"jack_set_error_function", "jack_set_info_function"}) {
            // The setters are looked up by name among the libraries already loaded, so this code
            // needs no link to JACK; when a setter is not found, it is skipped.
            if (void* symbol = ::dlsym(RTLD_DEFAULT, setter)) {
                reinterpret_cast<SetHandler>(symbol)(ignore_jack_message);
            }
        }
    });
}

std::string pa_error_text(PaError error) {
    std::string text = Pa_GetErrorText(error);
    // The host layer's own message means something only for this error code. It is appended in
    // brackets, so a text "A" with the host text "B" becomes "A (B)"; a missing or empty host text
    // leaves "A" alone.
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText && *host->errorText) text = fmt::format("{} ({})", text, host->errorText);
    }
    return text;
}

// One initialisation of the library under the process-wide mutex.
class PaSession {
public:
    // The lock comes first, as a member initialiser, so both the silencing and the initialisation
    // run under it. A failed initialisation still gives an object that holds the mutex, so callers
    // must test ok() before any further library call.
    PaSession() : lock_(pa_mutex()) {
        silence_audio_libraries();
        status_ = Pa_Initialize();
    }
    ~PaSession() {
        // PortAudio counts initialisations, and only a successful one may be balanced. lock_ is a
        // member and is let go after this body, so the termination still runs under the mutex.
        if (status_ == paNoError) Pa_Terminate();
    }
    PaSession(const PaSession&) = delete;
    PaSession& operator=(const PaSession&) = delete;

    bool ok() const { return status_ == paNoError; }
    std::string error() const { return pa_error_text(status_); }

private:
    std::unique_lock<std::mutex> lock_;
    PaError status_;
};

// What a device was when it was listed; the index is checked against the name before it is used.
struct DeviceSnapshot {
    PaDeviceIndex index = paNoDevice;
    std::optional<std::string> name;
    int max_input_channels = 0;
    double default_sample_rate = 0.0;
    PaTime default_latency = 0.0;
};

std::optional<DeviceSnapshot> snapshot_of(PaDeviceIndex index) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    // A null entry or an output-only device gives none, which keeps both out of the listing and
    // makes a changed index fail the check in build_input_stream.
    if (!info || info->maxInputChannels <= 0) return std::nullopt;
    DeviceSnapshot snapshot;
    snapshot.index = index;
    // The name is copied because PortAudio owns the device info and frees it when the library
    // terminates, while the snapshot outlives the session that took it.
    if (info->name) snapshot.name = info->name;
    snapshot.max_input_channels = info->maxInputChannels;
    snapshot.default_sample_rate = info->defaultSampleRate;
    snapshot.default_latency = info->defaultLowInputLatency;
    return snapshot;
}

// What the stream thread works on; lives until the stream is closed.
struct StreamState {
    DataCallback on_data;
    ErrorCallback on_error;
    int channels = 1;
    // Set by the thread that releases the stream and read on the library's side in on_finished,
    // hence atomic.
    std::atomic<bool> closing{false};
};

template <class T>
void deliver(const std::function<void(std::span<const T>)>& callback, const void* input, std::size_t count) {
    callback(std::span<const T>(static_cast<const T*>(input), count));
}

int on_audio(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
             void* user) {
    auto* state = static_cast<StreamState*>(user);
    if (!input) return paContinue;
    // PortAudio counts frames, while the callback takes single interleaved samples: 256 frames of
    // 2 channels make a span of 512.
    std::size_t count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(state->channels);
    std::visit([&](const auto& callback) { deliver(callback, input, count); }, state->on_data);
    return paContinue;
}

// The stream ends by itself only when the device goes away: that is the stream error.
void on_finished(void* user) {
    auto* state = static_cast<StreamState*>(user);
    // The library also reports the end of a stream that is being closed on purpose; the flag keeps
    // that from reaching the user as an error.
    if (!state->closing.load() && state->on_error) state->on_error("the input stream ended unexpectedly");
}

class PortAudioStream final : public InputStream {
public:
    PortAudioStream(PaStream* stream, std::unique_ptr<StreamState> state) : stream_(stream), state_(std::move(state)) {}
    // The order matters. The flag is set before the abort, so the end it causes is not reported;
    // the abort drops pending buffers instead of waiting for them; the close comes before the
    // termination that balances the stream's initialisation. state_ is freed after this body, when
    // the library no longer holds the pointer to it.
    ~PortAudioStream() override {
        std::lock_guard lock(pa_mutex());
        state_->closing = true;
        Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
        Pa_Terminate();  // the stream's own initialisation
    }

    util::Status start() override {
        std::lock_guard lock(pa_mutex());
        PaError error = Pa_StartStream(stream_);
        if (error != paNoError) return util::err(pa_error_text(error));
        return {};
    }

private:
    PaStream* stream_;
    std::unique_ptr<StreamState> state_;
};

// Wider than what the devices list: I16 and I32 are accepted too if a caller asks for them, and
// PortAudio converts. The other formats give none and are refused when the stream is built.
std::optional<PaSampleFormat> pa_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16: return paInt16;
        case SampleFormat::I32: return paInt32;
        case SampleFormat::F32: return paFloat32;
        default: return std::nullopt;
    }
}

class PortAudioDevice final : public InputDevice {
public:
    explicit PortAudioDevice(DeviceSnapshot snapshot) : snapshot_(std::move(snapshot)) {}

    util::Result<std::string> name() const override {
        if (!snapshot_.name) return util::err("the device has no name");
        return *snapshot_.name;
    }

    util::Result<InputConfig> default_input_config() const override {
        double rate = std::round(snapshot_.default_sample_rate);
        // The negated comparison also rejects NaN, and the upper bound is the largest 32-bit
        // value, so the cast below stays in range. A reported 0.4 rounds to 0 and is refused.
        if (!(rate >= 1.0) || rate > 4294967295.0) return util::err("the device reports no sample rate");
        // At most stereo is asked for: a device with 8 inputs is opened with 2 channels, one with
        // a single input with 1.
        auto channels = static_cast<std::uint16_t>(std::min(snapshot_.max_input_channels, 2));
        return InputConfig{static_cast<std::uint32_t>(rate), channels, SampleFormat::F32};
    }

    util::Result<std::vector<ConfigRange>> supported_input_configs() const override {
        auto config = default_input_config();
        if (!config) return util::err(config.error());
        // One range whose ends are equal, so a rate clamped into it always becomes the default
        // rate, such as 48000 to 48000.
        return std::vector<ConfigRange>{{config->channels, config->sample_rate, config->sample_rate, SampleFormat::F32}};
    }

    util::Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config, DataCallback on_data,
                                                                  ErrorCallback on_error) override {
        std::optional<PaSampleFormat> format = pa_format(config.format);
        if (!format || callback_format(on_data) != config.format) {
            return util::err(fmt::format("sample format {} is not supported", sample_format_name(config.format)));
        }
        PaSession session;
        if (!session.ok()) return util::err(session.error());
        std::optional<DeviceSnapshot> now = snapshot_of(snapshot_.index);
        // The device list may have been rebuilt since the snapshot, and the same index may now
        // mean another device. A different name, or an index that no longer has inputs, ends the
        // build here instead of opening the wrong microphone.
        if (!now || now->name != snapshot_.name) return util::err("the device is no longer available");

        // The stream keeps an initialisation of its own until it is released.
        PaError error = Pa_Initialize();
        // Nothing more to undo on this path: the failed call added no initialisation, and the
        // session's destructor balances its own.
        if (error != paNoError) return util::err(pa_error_text(error));
        auto state = std::make_unique<StreamState>();
        state->on_data = std::move(on_data);
        state->on_error = std::move(on_error);
        state->channels = std::max<int>(config.channels, 1);

        PaStreamParameters parameters{};
        parameters.device = snapshot_.index;
        parameters.channelCount = state->channels;
        parameters.sampleFormat = *format;
        parameters.suggestedLatency = now->default_latency;
        PaStream* stream = nullptr;
        error = Pa_OpenStream(&stream, &parameters, nullptr, static_cast<double>(config.sample_rate),
                              paFramesPerBufferUnspecified, paNoFlag, on_audio, state.get());
        // on_finished receives the same user pointer that was given to Pa_OpenStream, so it reads
        // the same StreamState as on_audio.
        if (error == paNoError) error = Pa_SetStreamFinishedCallback(stream, on_finished);
        if (error != paNoError) {
            std::string text = pa_error_text(error);
            // The stream is null when the open itself failed, and set when only the finished
            // callback was refused. The termination after it undoes the stream's own
            // initialisation, and the session then undoes the other.
            if (stream) Pa_CloseStream(stream);
            Pa_Terminate();
            return util::err(std::move(text));
        }
        // Moving the unique_ptr leaves the StreamState at the same address, so the pointer the
        // library already holds stays valid. From here the stream object owes the close and one
        // termination.
        return std::unique_ptr<InputStream>(std::make_unique<PortAudioStream>(stream, std::move(state)));
    }

private:
    DeviceSnapshot snapshot_;
};

class PortAudioInput final : public AudioInput {
public:
    util::Result<std::vector<std::shared_ptr<InputDevice>>> input_devices() override {
        PaSession session;
        if (!session.ok()) return util::err(session.error());
        PaDeviceIndex count = Pa_GetDeviceCount();
        // A negative count is a PortAudio error code, not a number of devices.
        if (count < 0) return util::err(pa_error_text(count));
        std::vector<std::shared_ptr<InputDevice>> devices;
        for (PaDeviceIndex index = 0; index < count; ++index) {
            // Skipped devices leave gaps, so a position in this vector can differ from the
            // PortAudio index: if index 0 is output-only, the first entry carries index 1. That is
            // why each snapshot keeps its own index.
            if (auto snapshot = snapshot_of(index)) devices.push_back(std::make_shared<PortAudioDevice>(std::move(*snapshot)));
        }
        return devices;
    }

    std::shared_ptr<InputDevice> default_input_device() override {
        PaSession session;
        if (!session.ok()) return nullptr;
        PaDeviceIndex index = Pa_GetDefaultInputDevice();
        if (index == paNoDevice) return nullptr;
        auto snapshot = snapshot_of(index);
        if (!snapshot) return nullptr;
        return std::make_shared<PortAudioDevice>(std::move(*snapshot));
    }
};

}  // namespace

std::shared_ptr<AudioInput> system_audio_input() {
    static const std::shared_ptr<AudioInput> input = std::make_shared<PortAudioInput>();
    return input;
}

}  // namespace lumavant::audio

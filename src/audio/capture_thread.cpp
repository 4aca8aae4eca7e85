/*
 * Opens an input device and feeds its first channel into a bounded sample buffer.
 * audio_capture_thread picks device and format, builds the stream with a callback matching the
 * sample type, reports the outcome through the reply and then keeps the stream alive until the
 * stop flag is set. The callback meanwhile appends batches to the buffer. Stop flag and buffer are
 * shared with other threads, so both are touched only under their mutexes, and the callback merely
 * tries those locks.
 */
#include "audio/capture_thread.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "logging/log.h"

namespace lumavant::audio {

bool read_flag(Guarded<bool>& flag) {
    std::lock_guard lock(flag.mutex);
    return flag.value;
}

SampleBufferHandle new_sample_buffer() {
    auto buffer = std::make_shared<SampleBuffer>();
    // Reserving the full capacity up front means that the callback never has to allocate while
    // appending.
    buffer->samples.reserve(kMaxBufferedSamples);
    return buffer;
}

template <class T>
void audio_data_callback(const CaptureTarget& target, std::span<const T> batch) {
    {
        // The callback must not make the audio stream wait, so a lock that is taken means the
        // batch is dropped. Testing the flag here also discards batches that arrive after a stop
        // but before the stream is closed.
        std::unique_lock stop(target.stop_flag->mutex, std::try_to_lock);
        if (!stop.owns_lock() || target.stop_flag->value) return;
    }
    std::unique_lock lock(target.buffer->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    std::vector<float>& samples = target.buffer->samples;

    // Zero channels are treated as one, which keeps the division below valid.
    const std::size_t channels = std::max<std::size_t>(target.channels, 1);
    // Rounded up, so an incomplete last frame still counts: 7 samples in 2 channels make 4 frames,
    // read at indexes 0, 2, 4 and 6, all inside the batch.
    std::size_t frames = (batch.size() + channels - 1) / channels;
    // Trimming before appending gives the same newest 8192 as appending first, without ever
    // needing more room than the buffer reserved.
    std::size_t skipped = frames > kMaxBufferedSamples ? frames - kMaxBufferedSamples : 0;
    std::size_t taken = frames - skipped;
    // With 8000 samples held and 480 new ones, 7712 are kept and the oldest 288 go, which makes
    // 8192 again. A batch of 8192 frames or more keeps nothing of the old content.
    std::size_t keep = std::min(samples.size(), kMaxBufferedSamples - taken);
    samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(keep));
    // Only the first sample of each interleaved frame is used; the other channels are ignored, not
    // mixed in.
    for (std::size_t frame = skipped; frame < frames; ++frame) samples.push_back(sample_to_f32(batch[frame * channels]));
}

// The template's body is in this source file, so other files can link only to the types
// instantiated here. A new sample type needs a line here as well as a case in both switches below.
template void audio_data_callback<std::int16_t>(const CaptureTarget&, std::span<const std::int16_t>);
template void audio_data_callback<std::int32_t>(const CaptureTarget&, std::span<const std::int32_t>);
template void audio_data_callback<std::uint16_t>(const CaptureTarget&, std::span<const std::uint16_t>);
template void audio_data_callback<float>(const CaptureTarget&, std::span<const float>);
template void audio_data_callback<double>(const CaptureTarget&, std::span<const double>);

namespace {

template <class T>
DataCallback callback_of(CaptureTarget target) {
    // The closure owns its copy of the target, and with it shares the buffer and the flag, so both
    // outlive any batch still being delivered.
    return std::function<void(std::span<const T>)>(
        [target = std::move(target)](std::span<const T> batch) { audio_data_callback<T>(target, batch); });
}

}  // namespace

std::optional<DataCallback> data_callback_for(SampleFormat format, CaptureTarget target) {
    switch (format) {
        case SampleFormat::I16: return callback_of<std::int16_t>(std::move(target));
        case SampleFormat::I32: return callback_of<std::int32_t>(std::move(target));
        case SampleFormat::U16: return callback_of<std::uint16_t>(std::move(target));
        case SampleFormat::F32: return callback_of<float>(std::move(target));
        case SampleFormat::F64: return callback_of<double>(std::move(target));
        default: return std::nullopt;
    }
}

// Must list exactly the formats data_callback_for handles: the capture thread relies on this
// answer when it dereferences the callback.
bool is_convertible(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
        case SampleFormat::I32:
        case SampleFormat::U16:
        case SampleFormat::F32:
        case SampleFormat::F64: return true;
        default: return false;
    }
}

std::optional<InputConfig> alternative_config(const InputConfig& default_config, std::span<const ConfigRange> ranges) {
    constexpr SampleFormat kPreference[] = {SampleFormat::F32, SampleFormat::I32, SampleFormat::I16, SampleFormat::U16,
                                            SampleFormat::F64};
    // The order of formats outranks the order of ranges: an F32 range listed last still beats an
    // I16 range listed first. Among ranges of one format the first wins.
    for (SampleFormat format : kPreference) {
        for (const ConfigRange& range : ranges) {
            if (range.format != format) continue;
            // The default rate is kept where the range allows it and otherwise moved to the
            // nearest limit: 48000 in a range of 8000 to 44100 becomes 44100. The channel count
            // comes from the range, not from the default.
            std::uint32_t rate = std::min(std::max(default_config.sample_rate, range.min_sample_rate), range.max_sample_rate);
            return InputConfig{rate, range.channels, format};
        }
    }
    return std::nullopt;
}

namespace {

// The device the user named (the first whose readable name equals it byte for byte), or the
// default; the error text for the user otherwise.
util::Result<std::shared_ptr<InputDevice>> choose_device(AudioInput& input, const std::optional<std::string>& name) {
    if (!name) {
        auto device = input.default_input_device();
        if (!device) return util::err("Kein Standard-Eingabegeraet gefunden");
        return device;
    }
    auto devices = input.input_devices();
    if (!devices) return util::err(fmt::format("Eingabegeraete auflisten fehlgeschlagen: {}", devices.error()));
    for (auto& device : *devices) {
        auto device_name = device->name();
        // A device whose name cannot be read is passed over. A named device that is missing is an
        // error, without falling back to the default one.
        if (device_name && *device_name == *name) return device;
    }
    return util::err(fmt::format("Audio-Geraet '{}' nicht gefunden", *name));
}

util::Result<InputConfig> choose_config(InputDevice& device, const std::string& label) {
    auto default_config = device.default_input_config();
    if (!default_config) return util::err(fmt::format("Audio-Konfiguration fehlgeschlagen: {}", default_config.error()));
    if (is_convertible(default_config->format)) return *default_config;

    std::string_view default_format = sample_format_name(default_config->format);
    LV_LOG_WARN(kAudioLogTarget, "Default format {} not supported, searching alternative", default_format);
    std::vector<ConfigRange> ranges;
    // A failed query leaves the list empty, so it ends in the same "no supported format" error as
    // a device that offers nothing usable.
    if (auto read = device.supported_input_configs()) ranges = std::move(*read);
    auto chosen = alternative_config(*default_config, ranges);
    if (!chosen) {
        return util::err(fmt::format("Kein unterstuetztes Audio-Format auf '{}' verfuegbar (default war {})", label,
                                     default_format));
    }
    return *chosen;
}

}  // namespace

// Every path sends exactly one reply: an error just before returning, or the sample rate once the
// stream runs. The stream is built, started and closed on this thread.
void audio_capture_thread(std::shared_ptr<AudioInput> input, std::optional<std::string> device_name,
                          SampleBufferHandle buffer, FlagHandle stop_flag, StartReply reply) {
    auto device = choose_device(*input, device_name);
    if (!device) {
        reply.send(util::err(device.error()));
        return;
    }
    auto name = (*device)->name();
    std::string label = name ? *name : std::string("Unbekannt");
    LV_LOG_INFO(kAudioLogTarget, "Audio capture started on: {}", label);

    auto config = choose_config(**device, label);
    if (!config) {
        reply.send(util::err(config.error()));
        return;
    }
    LV_LOG_INFO(kAudioLogTarget, "Audio format: {} Hz, {} channels, {}", config->sample_rate, config->channels,
                sample_format_name(config->format));

    // Dereferenced below without a check, because choose_config returns only formats that have a
    // callback.
    std::optional<DataCallback> on_data = data_callback_for(config->format, CaptureTarget{stop_flag, buffer, config->channels});
    auto on_error = [](std::string text) { LV_LOG_ERROR(kAudioLogTarget, "Audio stream error: {}", text); };
    auto stream = (*device)->build_input_stream(*config, std::move(*on_data), on_error);
    if (!stream) {
        reply.send(util::err(fmt::format("Audio-Stream erstellen fehlgeschlagen: {}", stream.error())));
        return;
    }
    if (auto started = (*stream)->start(); !started) {
        // The stream is closed before the error is reported, so whoever receives the reply no
        // longer finds the device held by this attempt.
        stream->reset();
        reply.send(util::err(fmt::format("Audio-Stream starten fehlgeschlagen: {}", started.error())));
        return;
    }
    LV_LOG_INFO(kAudioLogTarget,
                "Audio stream started successfully (dev mode: check terminal/IDE microphone permissions if no signal "
                "arrives)");
    reply.send(static_cast<float>(config->sample_rate));

    // The stream delivers only while this thread holds it, so the loop just waits; a stop is
    // noticed after at most about 100 ms.
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (read_flag(*stop_flag)) break;
    }
    stream->reset();
    LV_LOG_INFO(kAudioLogTarget, "Audio stream thread ended");
}

}  // namespace lumavant::audio

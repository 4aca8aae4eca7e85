#pragma once
// A scripted audio input for tests: devices with readable, unreadable or repeated names, a default
// device or none, default configurations and ranges, a failure at any step, and streams through
// which the test pushes batches of any format or raises stream errors.
//
//   auto input = std::make_shared<audio::FakeAudioInput>();
//   input->add_device({.name = "Mic", .default_config = audio::InputConfig{48000, 2, audio::SampleFormat::I16}});
//   input->set_default(0);
//   ... start a capture on it ...
//   auto stream = input->wait_for_stream(0, 2s);
//   stream->push<std::int16_t>({32767, 0, -32768, 0});   // two stereo frames
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/input.h"

namespace lumavant::audio {

class FakeStream {
public:
    FakeStream(std::string device, InputConfig config, DataCallback on_data, ErrorCallback on_error,
               std::optional<std::string> start_error);

    const std::string& device() const { return device_; }
    const InputConfig& config() const { return config_; }
    bool started() const;
    bool released() const;
    // True once the stream has been released, waiting at most `limit`.
    bool wait_released(std::chrono::milliseconds limit) const;

    // Delivers one interleaved batch through the data callback while the stream runs; false when it
    // does not run or was built for another format.
    template <class T>
    bool push(std::vector<T> batch);
    // Calls the error callback while the stream runs.
    bool fail(std::string text);

    // The stream's side, used by the handle the capture holds.
    util::Status start();
    void release();

private:
    std::string device_;
    InputConfig config_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    std::optional<std::string> start_error_;
    mutable std::mutex mutex_;  // held through every callback, so none runs after the release
    mutable std::condition_variable changed_;
    bool started_ = false;
    bool released_ = false;
};

class FakeAudioInput final : public AudioInput {
public:
    struct DeviceScript {
        std::optional<std::string> name;  // none: the name cannot be read
        util::Result<InputConfig> default_config = InputConfig{48000, 2, SampleFormat::F32};
        util::Result<std::vector<ConfigRange>> ranges = std::vector<ConfigRange>{};
        std::optional<std::string> build_error;
        std::optional<std::string> start_error;
    };

    FakeAudioInput();

    // Adds a device at the end of the listing; its index.
    std::size_t add_device(DeviceScript script);
    // The default input device by listing index; none: there is no default.
    void set_default(std::optional<std::size_t> index);
    // The listing fails with `text`.
    void fail_listing(std::string text);
    // While held, building a stream waits (a capture thread that answers late).
    void hold_builds(bool held);

    // The index-th stream built (oldest first), waiting at most `limit`; null when there is none.
    std::shared_ptr<FakeStream> wait_for_stream(std::size_t index, std::chrono::milliseconds limit) const;
    std::size_t streams_built() const;

    util::Result<std::vector<std::shared_ptr<InputDevice>>> input_devices() override;
    std::shared_ptr<InputDevice> default_input_device() override;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

extern template bool FakeStream::push<std::int16_t>(std::vector<std::int16_t>);
extern template bool FakeStream::push<std::int32_t>(std::vector<std::int32_t>);
extern template bool FakeStream::push<std::uint16_t>(std::vector<std::uint16_t>);
extern template bool FakeStream::push<float>(std::vector<float>);
extern template bool FakeStream::push<double>(std::vector<double>);

}  // namespace lumavant::audio

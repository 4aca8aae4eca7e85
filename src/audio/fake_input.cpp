/*
 * Plays an audio layer in memory, so that a test can script devices and drive their streams by
 * hand. The input and its devices share one Core; a device that builds a stream records it there,
 * and the test picks it up by build order. The capture's handle starts the stream and releases it
 * on destruction, while the shared pointers in Core keep the stream readable afterwards. Data and
 * errors get through only between a successful start and the release.
 */
#include "audio/fake_input.h"

#include <functional>

namespace lumavant::audio {

FakeStream::FakeStream(std::string device, InputConfig config, DataCallback on_data, ErrorCallback on_error,
                       std::optional<std::string> start_error)
    : device_(std::move(device)),
      config_(config),
      on_data_(std::move(on_data)),
      on_error_(std::move(on_error)),
      start_error_(std::move(start_error)) {}

bool FakeStream::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool FakeStream::released() const {
    std::lock_guard lock(mutex_);
    return released_;
}

bool FakeStream::wait_released(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first wait, so a stream already released gives true at
    // once; after a timeout the result is whatever released_ says then.
    return changed_.wait_for(lock, limit, [&] { return released_; });
}

template <class T>
bool FakeStream::push(std::vector<T> batch) {
    // The callback runs with this mutex held, so a release() on another thread blocks until the
    // batch is done and no later batch can begin. The callback must not call back into this
    // stream, because the mutex is not recursive.
    std::lock_guard lock(mutex_);
    if (!started_ || released_) return false;
    // The variant's active alternative fixes the sample type: int16_t samples pushed into a stream
    // built with a float callback find no match, and the result is false.
    auto* callback = std::get_if<std::function<void(std::span<const T>)>>(&on_data_);
    if (!callback) return false;
    (*callback)(std::span<const T>(batch));
    return true;
}

// The template's body is visible only in this source, so the types a test may push are
// instantiated here, one for each alternative of DataCallback.
template bool FakeStream::push<std::int16_t>(std::vector<std::int16_t>);
template bool FakeStream::push<std::int32_t>(std::vector<std::int32_t>);
template bool FakeStream::push<std::uint16_t>(std::vector<std::uint16_t>);
template bool FakeStream::push<float>(std::vector<float>);
template bool FakeStream::push<double>(std::vector<double>);

bool FakeStream::fail(std::string text) {
    std::lock_guard lock(mutex_);
    if (!started_ || released_) return false;
    on_error_(std::move(text));
    return true;
}

util::Status FakeStream::start() {
    std::lock_guard lock(mutex_);
    // A scripted failure leaves started_ false, so push() and fail() keep returning false.
    if (start_error_) return util::err(*start_error_);
    started_ = true;
    changed_.notify_all();
    return {};
}

void FakeStream::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

struct FakeAudioInput::Core {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::shared_ptr<InputDevice>> devices;
    std::optional<std::size_t> default_index;
    std::optional<std::string> listing_error;
    bool builds_held = false;
    std::vector<std::shared_ptr<FakeStream>> streams;
};

namespace {

class FakeStreamHandle final : public InputStream {
public:
    explicit FakeStreamHandle(std::shared_ptr<FakeStream> stream) : stream_(std::move(stream)) {}
    ~FakeStreamHandle() override { stream_->release(); }
    util::Status start() override { return stream_->start(); }

private:
    std::shared_ptr<FakeStream> stream_;
};

class FakeDevice final : public InputDevice {
public:
    FakeDevice(std::shared_ptr<FakeAudioInput::Core> core, FakeAudioInput::DeviceScript script)
        : core_(std::move(core)), script_(std::move(script)) {}

    util::Result<std::string> name() const override {
        if (!script_.name) return util::err("the device name cannot be read");
        return *script_.name;
    }
    util::Result<InputConfig> default_input_config() const override { return script_.default_config; }
    util::Result<std::vector<ConfigRange>> supported_input_configs() const override { return script_.ranges; }

    util::Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config, DataCallback on_data,
                                                                  ErrorCallback on_error) override {
        std::unique_lock lock(core_->mutex);
        // The wait gives up the mutex, so a test can still list devices or lift the hold while a
        // build is parked here.
        core_->changed.wait(lock, [&] { return !core_->builds_held; });
        if (script_.build_error) return util::err(*script_.build_error);
        if (callback_format(on_data) != config.format) return util::err("the callback does not take the format");
        auto stream = std::make_shared<FakeStream>(script_.name.value_or(""), config, std::move(on_data),
                                                   std::move(on_error), script_.start_error);
        // Recorded before the caller has its handle, so a test may find the stream before start()
        // has run; push() returns false until then.
        core_->streams.push_back(stream);
        core_->changed.notify_all();
        return std::unique_ptr<InputStream>(std::make_unique<FakeStreamHandle>(std::move(stream)));
    }

private:
    std::shared_ptr<FakeAudioInput::Core> core_;
    FakeAudioInput::DeviceScript script_;
};

}  // namespace

FakeAudioInput::FakeAudioInput() : core_(std::make_shared<Core>()) {}

std::size_t FakeAudioInput::add_device(DeviceScript script) {
    std::lock_guard lock(core_->mutex);
    core_->devices.push_back(std::make_shared<FakeDevice>(core_, std::move(script)));
    return core_->devices.size() - 1;
}

void FakeAudioInput::set_default(std::optional<std::size_t> index) {
    std::lock_guard lock(core_->mutex);
    core_->default_index = index;
}

void FakeAudioInput::fail_listing(std::string text) {
    std::lock_guard lock(core_->mutex);
    core_->listing_error = std::move(text);
}

void FakeAudioInput::hold_builds(bool held) {
    {
        std::lock_guard lock(core_->mutex);
        core_->builds_held = held;
    }
    core_->changed.notify_all();
}

std::shared_ptr<FakeStream> FakeAudioInput::wait_for_stream(std::size_t index, std::chrono::milliseconds limit) const {
    std::unique_lock lock(core_->mutex);
    // Index 0 needs one stream built, index 1 needs two; streams are never removed, so a released
    // one still counts.
    if (!core_->changed.wait_for(lock, limit, [&] { return core_->streams.size() > index; })) return nullptr;
    return core_->streams[index];
}

std::size_t FakeAudioInput::streams_built() const {
    std::lock_guard lock(core_->mutex);
    return core_->streams.size();
}

util::Result<std::vector<std::shared_ptr<InputDevice>>> FakeAudioInput::input_devices() {
    std::lock_guard lock(core_->mutex);
    if (core_->listing_error) return util::err(*core_->listing_error);
    return core_->devices;
}

std::shared_ptr<InputDevice> FakeAudioInput::default_input_device() {
    std::lock_guard lock(core_->mutex);
    // The index is checked here and not when it is set: with two devices, a default of 2 gives
    // null until a third is added.
    if (!core_->default_index || *core_->default_index >= core_->devices.size()) return nullptr;
    return core_->devices[*core_->default_index];
}

}  // namespace lumavant::audio

// The audio commands: start and stop a capture (tasks: the start waits for the capture thread's
// start-up reply and both wait for room in the render loop's channel), list the input devices, read
// the levels, set and read back the gain and the automatic gain control, and hand over the bytes
// of an audio file.
//
// Locks: AppState first, then at most one part of the capture at a time. No lock is held while a
// start waits for its reply or for the channel.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "audio/analysis.h"
#include "audio/audio_file.h"
#include "audio/audio_capture.h"
#include "audio/capture_thread.h"
#include "commands/audio_commands.h"
#include "commands/effect_commands.h"
#include "commands/register.h"
#include "json/reader.h"
#include "json/writer.h"
#include "logging/log.h"
#include "util/fs.h"
#include "util/os_error.h"

namespace lumavant::commands {

namespace {

using audio::kAudioLogTarget;

constexpr const char* kNotActive = "Audio-Capture nicht aktiv";
// A file handed to the user interface is bounded: the reply travels base64-encoded in one message.
constexpr std::size_t kMaxAudioFileBytes = 64 * 1024 * 1024;

// A declared record's compact text as the reply, members in the order written.
Reply record_reply(std::string compact) { return Reply::ordered(std::move(compact)); }

void set_quietly(audio::Guarded<bool>& flag) {
    std::lock_guard lock(flag.mutex);
    flag.value = true;
}

// Clears AppState.audio_capture_starting on every way out of a start that did not store its capture.
class StartingMark {
public:
    explicit StartingMark(state::SharedAppState& state) : state_(&state) {}
    ~StartingMark() {
        if (state_) state_->lock()->audio_capture_starting = false;
    }
    StartingMark(const StartingMark&) = delete;
    StartingMark& operator=(const StartingMark&) = delete;
    void dismiss() { state_ = nullptr; }

private:
    state::SharedAppState* state_;
};

Reply start_audio_capture(const AudioCommandOptions& options, CommandRequest& request) {
    auto device_name = request.optional_text("deviceName");
    auto state = request.state();
    if (auto failed = Reply::first_failure(device_name, state)) return *failed;
    state::SharedAppState& shared = **state;
    {
        auto locked = shared.lock();
        if (locked->audio_capture || locked->audio_capture_starting) return Reply::failure("Audio-Capture laeuft bereits");
        locked->audio_capture_starting = true;
    }
    StartingMark mark(shared);

    auto levels = std::make_shared<engine::SharedAudioLevels>();
    auto stop_flag = std::make_shared<audio::Guarded<bool>>(false);
    auto buffer = audio::new_sample_buffer();
    auto [reply_tx, reply_rx] = util::make_oneshot<util::Result<float>>();
    std::thread(audio::audio_capture_thread, options.input, std::move(*device_name), buffer, stop_flag,
                std::move(reply_tx))
        .detach();

    std::optional<util::Result<float>> reply;
    if (reply_rx.wait_for(options.start_timeout, reply) != util::OneshotStatus::Ready) {
        // Nobody will hold this capture: a thread that answers late finds the flag set and releases
        // its stream at once instead of keeping the device open.
        set_quietly(*stop_flag);
        return Reply::failure("Audio-Stream Timeout: Thread antwortet nicht");
    }
    if (!*reply) return Reply::failure(reply->error());
    const float sample_rate = **reply;

    auto gain = std::make_shared<audio::Guarded<float>>(1.0f);
    auto agc = std::make_shared<audio::Guarded<bool>>(false);
    audio::AudioCapture capture(levels, stop_flag, gain, agc);  // from here on, leaving stops both threads
    std::thread(audio::audio_analysis_thread, audio::AnalysisInputs{buffer, levels, stop_flag, gain, agc, sample_rate})
        .detach();

    if (std::optional<engine::RenderSender> sender = copy_render_sender(shared)) {
        auto sent = engine::send_render_command(*sender, engine::cmd::SetAudioSource{levels});
        if (!sent) return Reply::failure(fmt::format("Render-Loop Nachricht fehlgeschlagen: {}", sent.error()));
    }
    {
        auto locked = shared.lock();
        locked->audio_capture = std::move(capture);
        locked->audio_capture_starting = false;
    }
    mark.dismiss();
    return Reply::success();
}

// The render loop is told to drop the record before the capture stops.
Reply stop_audio_capture(CommandRequest& request) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    if (std::optional<engine::RenderSender> sender = copy_render_sender(**state)) {
        (void)engine::send_render_command(*sender, engine::cmd::SetAudioSource{nullptr});
    }
    auto locked = (*state)->lock();
    if (locked->audio_capture) {
        audio::stop_capture(*locked->audio_capture->stop_flag());
        locked->audio_capture.reset();
    }
    return Reply::success();
}

Reply list_audio_devices(const AudioCommandOptions& options, CommandRequest&) {
    std::optional<std::string> default_name;
    if (auto device = options.input->default_input_device()) {
        if (auto name = device->name()) default_name = std::move(*name);
    }
    auto devices = options.input->input_devices();
    if (!devices) return Reply::failure(fmt::format("Eingabegeraete auflisten fehlgeschlagen: {}", devices.error()));
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& device : *devices) {
        auto name = device->name();
        if (!name) continue;
        w.begin_object();
        w.key("name");
        w.string(*name);
        w.key("is_default");
        w.boolean(default_name && *default_name == *name);
        w.end_object();
    }
    w.end_array();
    return record_reply(std::move(out));
}

void write_levels(json::Writer& w, const effects::AudioLevels& levels) {
    w.begin_object();
    w.key("bass");
    w.f32(levels.bass);
    w.key("mids");
    w.f32(levels.mids);
    w.key("highs");
    w.f32(levels.highs);
    w.key("volume");
    w.f32(levels.volume);
    w.key("beat");
    w.boolean(levels.beat);
    w.key("spectrum");
    w.begin_array();
    for (float band : levels.spectrum) w.f32(band);
    w.end_array();
    w.end_object();
}

Reply get_audio_levels(CommandRequest& request) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    effects::AudioLevels copy;
    {
        auto locked = (*state)->lock();
        if (!locked->audio_capture) return Reply::success();
        const auto& levels = locked->audio_capture->levels();
        std::lock_guard lock(levels->mutex);
        copy = levels->levels;
    }
    std::string out;
    json::Writer w(out);
    write_levels(w, copy);
    return record_reply(std::move(out));
}

// Stores `value` in one setting of the running capture (AppState locked, then the setting) and
// logs; "Audio-Capture nicht aktiv" without a capture.
template <class T>
Reply store_setting(CommandRequest& request,
                    const std::shared_ptr<audio::Guarded<T>>& (audio::AudioCapture::*part)() const, T value,
                    const std::string& log_line) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    auto locked = (*state)->lock();
    if (!locked->audio_capture) return Reply::failure(kNotActive);
    audio::Guarded<T>& stored = *((*locked->audio_capture).*part)();
    std::lock_guard lock(stored.mutex);
    stored.value = value;
    LV_LOG_INFO(kAudioLogTarget, "{}", log_line);
    return Reply::success();
}

// Negative gains become 0; the log shows the value as given.
Reply set_audio_gain(CommandRequest& request) {
    auto gain = request.f32("gain");
    if (!gain) return Reply::failure(gain.error());
    return store_setting(request, &audio::AudioCapture::gain, std::max(*gain, 0.0f),
                         fmt::format("Audio gain set: {:.1f}", *gain));
}

Reply set_audio_agc(CommandRequest& request) {
    auto enabled = request.boolean("enabled");
    if (!enabled) return Reply::failure(enabled.error());
    return store_setting(request, &audio::AudioCapture::agc, *enabled,
                         fmt::format("Audio AGC: {}", *enabled ? "enabled" : "disabled"));
}

Reply get_audio_gain_info(CommandRequest& request) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    float gain = 1.0f;
    bool agc = false;
    {
        auto locked = (*state)->lock();
        if (!locked->audio_capture) return Reply::success();
        {
            audio::Guarded<float>& stored = *locked->audio_capture->gain();
            std::lock_guard lock(stored.mutex);
            gain = stored.value;
        }
        agc = audio::read_flag(*locked->audio_capture->agc());
    }
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("gain");
    w.f32(gain);
    w.key("agc");
    w.boolean(agc);
    w.end_object();
    return record_reply(std::move(out));
}

// A regular file of at most 64 MiB. Opened without blocking and checked before it is read, so a FIFO
// or a device never holds up the window command thread.
util::Result<std::string> read_bounded_regular_file(const std::string& path) {
    if (util::Status checked = util::check_path(path); !checked) return util::err(checked.error());
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return util::err(util::last_os_error());
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return util::err(util::last_os_error());
    if (!S_ISREG(info.st_mode)) return util::err("not a regular file");
    if (static_cast<std::uint64_t>(info.st_size) > kMaxAudioFileBytes) {
        return util::err(fmt::format("larger than {} bytes", kMaxAudioFileBytes));
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got < 0) {
            if (errno == EINTR) continue;
            return util::err(util::last_os_error());
        }
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
        if (bytes.size() > kMaxAudioFileBytes) return util::err(fmt::format("larger than {} bytes", kMaxAudioFileBytes));
    }
    return bytes;
}

// Only a file the open dialog answered or a loaded project names, with an audio extension and an
// audio container's first bytes, is handed over; every refusal reads as a missing file, so the
// page learns nothing about files it may not read. The reason goes to the log.
Reply read_audio_file(CommandRequest& request) {
    auto path = request.text("path");
    if (!path) return Reply::failure(path.error());
    auto refuse = [&](std::string_view why) {
        LV_LOG_WARN(kAudioLogTarget, "audio file not handed over ({}): {}", why, *path);
        return Reply::failure("Audiodatei nicht gefunden");
    };
    if (path->find('\0') != std::string::npos) {
        LV_LOG_WARN(kAudioLogTarget, "audio file not handed over: the path contains a NUL byte");
        return Reply::failure("Audiodatei nicht gefunden");
    }
    if (!request.app()->audio_files().allows(*path)) return refuse("not chosen in this run");
    if (!audio::has_audio_extension(*path)) return refuse("not an audio file name");
    auto bytes = read_bounded_regular_file(*path);
    if (!bytes) return refuse(bytes.error());
    if (!audio::starts_like_audio(std::string_view(*bytes).substr(0, audio::kAudioHeadBytes))) {
        return refuse("no audio container");
    }
    return Reply::binary(std::move(*bytes));
}

}  // namespace

void register_audio_commands(Dispatcher& dispatcher, AudioCommandOptions options) {
    if (!options.input) options.input = audio::system_audio_input();
    auto shared = std::make_shared<const AudioCommandOptions>(std::move(options));
    (void)dispatcher.add("start_audio_capture",
                         [shared](CommandRequest& request) { return start_audio_capture(*shared, request); });
    (void)dispatcher.add("stop_audio_capture", stop_audio_capture);
    (void)dispatcher.add("list_audio_devices",
                         [shared](CommandRequest& request) { return list_audio_devices(*shared, request); });
    (void)dispatcher.add("get_audio_levels", get_audio_levels);
    (void)dispatcher.add("set_audio_gain", set_audio_gain);
    (void)dispatcher.add("set_audio_agc", set_audio_agc);
    (void)dispatcher.add("get_audio_gain_info", get_audio_gain_info);
    (void)dispatcher.add("read_audio_file", read_audio_file);
}

void register_audio_commands(Dispatcher& dispatcher) { register_audio_commands(dispatcher, AudioCommandOptions{}); }

}  // namespace lumavant::commands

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
#include "logging/throttle.h"
#include "state/audio_file_allow_list.h"
#include "util/fs.h"
#include "util/os_error.h"

namespace lumavant::commands {

namespace {

using audio::kAudioLogTarget;

constexpr const char* kNotActive = "Audio-Capture nicht aktiv";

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

// read_audio_file answers the file's bytes in one of two forms, or with "info": true only the
// file's size and modification time (file_info) after the same checks. Without a byte channel, as
// one raw byte reply: the bridge sends it base64-encoded in a single text frame, which the
// connection's send queue must hold whole, so that form stops at 64 MiB. With a byte channel (the
// sequencer's soundtrack), as a stream on that channel: first the file's size as 8 bytes
// little-endian, then its bytes in order, in messages of at most 256 KiB read straight from the
// descriptor; the reply, the size as a number, follows the last of them. The stream keeps at most
// a few MiB unsent, so a show's soundtrack of up to 1 GiB never sits in the studio whole. Answers
// and events go before the parts; a short part keeps what an answer waits behind, the part being
// written, short too. With "stream": "http", where the transport serves such reads, the reply is
// {"size", "url"} instead: one GET of the url reads the checked, open file (the page's bytes then
// queue ahead of nothing on its connection); elsewhere the argument changes nothing.
constexpr std::uint64_t kMaxReplyFileBytes = 64ull * 1024 * 1024;
constexpr std::uint64_t kMaxStreamedFileBytes = 1024ull * 1024 * 1024;
constexpr std::size_t kStreamChunkBytes = 256 * 1024;
constexpr std::size_t kStreamUnsentBytes = 8 * 1024 * 1024;

// {"size": bytes, "modified_ms": the last change, in whole ms since 1970}: what a page that holds
// the file already compares to see whether it changed since.
std::string file_info(const struct stat& info) {
    const std::int64_t modified_ms = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    return fmt::format(R"({{"size":{},"modified_ms":{}}})", static_cast<std::uint64_t>(info.st_size), modified_ms);
}

std::string too_large(std::uint64_t limit) {
    const bool gib = limit % (1024ull * 1024 * 1024) == 0;
    return fmt::format("Audio file could not be read: the file is larger than {} {} ({} bytes)",
                       gib ? limit >> 30 : limit >> 20, gib ? "GiB" : "MiB", limit);
}

std::string could_not_read(std::string_view why) { return fmt::format("Audio file could not be read: {}", why); }

struct OwnedFd {
    int fd = -1;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads exactly `size` bytes at `offset` (a file cut short while it is read fails).
util::Status read_exactly(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return util::err(util::last_os_error());
        }
        if (got == 0) return util::err("the file became shorter while it was read");
        done += static_cast<std::size_t>(got);
    }
    return {};
}

util::Result<std::string> read_whole(int fd, std::uint64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (auto read = read_exactly(fd, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size(), 0); !read) {
        return util::err(read.error());
    }
    return bytes;
}

// Sends the size, then the bytes, pacing itself to the peer; fails when the peer takes nothing for
// `stall_timeout`.
util::Status stream_file(int fd, std::uint64_t size, ByteChannel& channel, std::chrono::milliseconds stall_timeout) {
    const std::size_t room = channel.room_before();
    auto send = [&](std::size_t payload, auto&& fill) -> util::Status {
        const auto waiting_since = std::chrono::steady_clock::now();
        while (channel.unsent_bytes() > kStreamUnsentBytes) {
            if (std::chrono::steady_clock::now() - waiting_since > stall_timeout) {
                return util::err(fmt::format("the page took no bytes for {} ms", stall_timeout.count()));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        util::PooledBuffer message(std::vector<std::uint8_t>(room + payload));
        if (util::Status filled = fill(message.data() + room); !filled) return filled;
        return channel.send_with_room(std::move(message));
    };
    util::Status sent = send(8, [&](std::uint8_t* out) -> util::Status {
        for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(size >> (8 * i));
        return {};
    });
    for (std::uint64_t offset = 0; sent && offset < size; offset += kStreamChunkBytes) {
        const std::size_t payload = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamChunkBytes, size - offset));
        sent = send(payload, [&](std::uint8_t* out) { return read_exactly(fd, out, payload, offset); });
    }
    return sent;
}

// Only a file the open dialog answered or a loaded project names, with an audio extension and an
// audio container's first bytes, is handed over; every refusal reads as a missing file, so the
// page learns nothing about files it may not read. The reason goes to the log, at most one line
// and then a count every few seconds, however often a page asks. A file that is allowed and too
// large is told so, with the limit.
//
// The name is opened once: the descriptor is what was checked against the allowed entry (device
// and inode), and what is read, so a name swapped after the check cannot hand over another file.
// Opened without blocking and checked to be a regular file before anything is read, so a FIFO or
// a device never holds up the task.
Reply read_audio_file(const AudioCommandOptions& options, CommandRequest& request) {
    static logging::Throttle refusal_log{std::chrono::seconds(5), 1};
    auto path = request.text("path");
    if (!path) return Reply::failure(path.error());
    auto refuse = [&](std::string_view why) {
        if (auto held = refusal_log.admit()) {
            // A NUL byte would cut the line; such a name is never opened.
            std::string_view shown = path->find('\0') == std::string::npos ? std::string_view(*path) : "(a name with a NUL byte)";
            LV_LOG_WARN(kAudioLogTarget, "audio file not handed over ({}): {}{}", why, shown, logging::repeat_note(*held));
        }
        return Reply::failure("Audiodatei nicht gefunden");
    };
    auto channel = request.optional_ordered_channel("channel");
    if (!channel) return Reply::failure(channel.error());
    auto info_only = request.optional_boolean("info");
    if (!info_only) return Reply::failure(info_only.error());
    auto stream = request.optional_text("stream");
    if (!stream) return Reply::failure(stream.error());
    if (*stream && **stream != "http") return Reply::failure(request.wrong_value("stream", "expected \"http\"").message);
    if (path->find('\0') != std::string::npos) return refuse("the path contains a NUL byte");
    std::optional<state::AllowedAudioFile> allowed = request.app()->audio_files().find(*path);
    if (!allowed) return refuse("not chosen in this run");
    if (!audio::has_audio_extension(*path)) return refuse("not an audio file name");
    if (util::Status checked = util::check_path(*path); !checked) return refuse(checked.error());

    OwnedFd file{::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return refuse(util::last_os_error());
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return refuse(util::last_os_error());
    if (!S_ISREG(info.st_mode)) return refuse("not a regular file");
    if (!allowed->matches(info)) return refuse("not the file that was chosen");

    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    const bool info_reply = info_only->value_or(false);
    // Asked for an HTTP read, the page gets {"size", "url"} where the transport serves one, else the
    // bytes in the form it would have had without asking.
    const bool http_read = stream->has_value() && request.invocation().context;
    const std::uint64_t limit = *channel || info_reply || http_read ? kMaxStreamedFileBytes : kMaxReplyFileBytes;
    if (size > limit) {
        if (auto held = refusal_log.admit())
            LV_LOG_WARN(kAudioLogTarget, "audio file not handed over (larger than {} bytes): {}{}", limit, *path,
                        logging::repeat_note(*held));
        return Reply::failure(too_large(limit));
    }
    std::uint8_t head[audio::kAudioHeadBytes] = {};
    const std::size_t head_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof(head)));
    if (auto read = read_exactly(file.fd, head, head_size, 0); !read) return Reply::failure(could_not_read(read.error()));
    if (!audio::starts_like_audio(std::string_view(reinterpret_cast<const char*>(head), head_size))) {
        return refuse("no audio container");
    }

    if (info_reply) return record_reply(file_info(info));
    if (http_read) {
        if (std::optional<std::string> url = request.invocation().context->offer_file_read(file.fd, size)) {
            std::string out;
            json::Writer w(out);
            w.begin_object();
            w.key("size");
            w.u64(size);
            w.key("url");
            w.string(*url);
            w.end_object();
            return record_reply(std::move(out));
        }
    }
    if (!*channel && size > kMaxReplyFileBytes) return Reply::failure(too_large(kMaxReplyFileBytes));
    if (!*channel) {
        auto bytes = read_whole(file.fd, size);
        if (!bytes) return Reply::failure(could_not_read(bytes.error()));
        return Reply::binary(std::move(*bytes));
    }
    if (util::Status sent = stream_file(file.fd, size, **channel, options.stream_stall_timeout); !sent) return Reply::failure(could_not_read(sent.error()));
    return Reply::success(json::Value(size));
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
    (void)dispatcher.add("read_audio_file",
                         [shared](CommandRequest& request) { return read_audio_file(*shared, request); });
}

void register_audio_commands(Dispatcher& dispatcher) { register_audio_commands(dispatcher, AudioCommandOptions{}); }

}  // namespace lumavant::commands

#pragma once
#include <chrono>
// The messages of the render loop's one command channel (bounded at 256), in their declared order.
// A command is moved whole into the channel and owned by the render thread once received.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "effects/effect_instance.h"
#include "effects/registry.h"
#include "engine/active_effect.h"
#include "engine/audio_source.h"
#include "engine/playback.h"
#include "engine/preview.h"
#include "engine/routing.h"
#include "engine/sequence_edit.h"
#include "model/parameter_value.h"
#include "model/sequence.h"
#include "util/channel.h"
#include "util/oneshot.h"
#include "util/result.h"

namespace lumavant::engine::cmd {

struct StartEffect {
    std::string slot_id;
    std::string effect_id;
    std::optional<std::vector<std::string>> target_fixture_ids;
    effects::EffectInstancePtr instance;
    model::ParameterMap parameters;
};

struct StopEffect {
    std::optional<std::string> slot_id;  // absent: every slot
};

struct UpdateTargetFixtures {
    std::string slot_id;
    std::optional<std::vector<std::string>> target_fixture_ids;
};

struct SetParameter {
    std::string slot_id;
    std::string parameter_id;
    model::ParameterValue value;
};

struct Shutdown {};

struct GetActiveEffects {
    util::OneshotSender<std::vector<ActiveEffectInfo>> reply;
};

struct SetSequence {
    // Null with a `copy`: load the copy; a loop that holds that very copy's show unedited keeps it
    // (the show of a cue fired again), else it makes a copy of its own in the frame.
    std::unique_ptr<model::Sequence> sequence;
    effects::EffectRegistry registry;  // filled with the built-in effects
    // When the sender has them: a copy of the same sequence, made off the render thread, from
    // which the first edit's spare copy is prepared off the frame too, and its size as compact JSON.
    std::shared_ptr<const model::Sequence> copy = nullptr;
    std::optional<std::size_t> json_bytes = std::nullopt;
    // The revision of the loaded show this sequence was made from, when the sender names one: the
    // loop refuses it when the show changed since (show_history.h), and answers on `reply`.
    std::optional<std::uint64_t> base_revision = std::nullopt;
    // Who sent it, named back in its "sequence-replaced", so that the sender knows its own change.
    std::optional<std::string> origin = std::nullopt;
    util::OneshotSender<util::Status> reply = {};  // may be left unset: nobody waits
    // The connection it came on (commands::InvokeContext::connection_key): with `origin`, the sender
    // whose run of changes show_history.h counts.
    std::optional<std::uint64_t> connection = std::nullopt;
    // Where the playhead stands in the loaded show, as a Seek in the same step; none: it stays
    // where it is (within the new show's length).
    std::optional<std::uint64_t> position_ms = std::nullopt;
};

struct Play {};
struct Pause {};
struct Stop {};

struct Seek {
    std::uint64_t position_ms = 0;
};

struct SetPreviewOverride {
    std::optional<std::uint64_t> position_ms;
};

struct SetSegmentParameter {
    std::string segment_id;
    std::string parameter_id;
    model::ParameterValue value;
};

// The loop's two members are set in place, as a change of the show: with `origin` and `connection`
// as in SetSequence.
struct SetLoop {
    bool loop_active = false;
    std::optional<std::string> origin = std::nullopt;
    std::optional<std::uint64_t> connection = std::nullopt;
};

struct SetCrossfade {
    std::uint64_t loop_crossfade_ms = 0;
    std::optional<std::string> origin = std::nullopt;
    std::optional<std::uint64_t> connection = std::nullopt;
};

struct GetPlaybackState {
    util::OneshotSender<PlaybackSnapshot> reply;
    // True for a reader of the whole sequence (get_sequence): the snapshot then shares the copy of
    // the loaded sequence that was published to the sequence events, so that the frame copies no
    // long show for it (see PlaybackSnapshot::whole). False for a reader of the transport alone
    // (the REST status).
    bool whole_sequence = true;
};

struct EditSequence {
    SequenceEdit edit;
    util::OneshotSender<util::Status> reply;
};

struct ApplyDeviceConfig {
    DeviceRouting routing;
};

struct SetDmxMonitor {
    std::optional<std::size_t> index;  // into the outputs in sending order; absent: off
};

struct SetPreviewChannel {
    PreviewSinkPtr channel;  // null: no channel
};

struct SetPreviewInterval {
    std::optional<std::uint8_t> frames;  // absent: automatic
};

struct SetTargetFps {
    std::uint32_t fps = 60;
};

struct SetAudioSource {
    AudioLevelsHandle levels;  // null: no source
};

struct SetMasterBrightness {
    float brightness = 1.0f;
};

}  // namespace lumavant::engine::cmd

namespace lumavant::engine {

using RenderCommand =
    std::variant<cmd::StartEffect, cmd::StopEffect, cmd::UpdateTargetFixtures, cmd::SetParameter, cmd::Shutdown,
                 cmd::GetActiveEffects, cmd::SetSequence, cmd::Play, cmd::Pause, cmd::Stop, cmd::Seek,
                 cmd::SetPreviewOverride, cmd::SetSegmentParameter, cmd::SetLoop, cmd::SetCrossfade,
                 cmd::GetPlaybackState, cmd::EditSequence, cmd::ApplyDeviceConfig, cmd::SetDmxMonitor,
                 cmd::SetPreviewChannel, cmd::SetPreviewInterval, cmd::SetTargetFps, cmd::SetAudioSource,
                 cmd::SetMasterBrightness>;

inline constexpr std::size_t kRenderChannelCapacity = 256;

using RenderSender = util::ChannelSender<RenderCommand>;
using RenderReceiver = util::ChannelReceiver<RenderCommand>;

// Queues without waiting. Fails with "no available capacity" or "channel closed"; on failure
// nothing is queued and `command` is left with the caller.
util::Status try_send_render_command(const RenderSender& sender, RenderCommand& command);
util::Status try_send_render_command(const RenderSender& sender, RenderCommand&& command);

// How long a task waits for the render loop: for room in its channel, and for an answer.
inline constexpr std::chrono::milliseconds kRenderReplyLimit{5000};

// Waits for room (blocking the calling worker thread) at most `limit`, then queues. Fails with
// "channel closed"; when `stop` is requested before there is room it fails with "send cancelled",
// when the limit passes with kRenderLoopBusy; then nothing reaches the render thread.
util::Status send_render_command(const RenderSender& sender, RenderCommand command, std::stop_token stop = {},
                                 std::chrono::milliseconds limit = kRenderReplyLimit);

inline constexpr const char* kSendCancelled = "send cancelled";
// The render loop took no command, or gave no answer, within kRenderReplyLimit.
inline constexpr const char* kRenderLoopBusy = "the render loop did not answer within 5000 ms";

}  // namespace lumavant::engine

#pragma once
// Everything the render thread owns. No other thread reads or writes it; other threads change it
// only through RenderCommands on the channel.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "effects/audio_levels.h"
#include "effects/effect_instance.h"
#include "effects/registry.h"
#include "engine/active_effect.h"
#include "engine/audio_source.h"
#include "engine/clock.h"
#include "engine/event_sink.h"
#include "engine/frame_timing.h"
#include "engine/output_worker.h"
#include "engine/playback.h"
#include "engine/preview.h"
#include "engine/render_command.h"
#include "engine/sequence_events.h"
#include "engine/show_history.h"
#include "engine/routing.h"
#include "engine/segment_cache.h"
#include "engine/segment_setup.h"
#include "logging/throttle.h"
#include "model/color.h"
#include "model/parameter_value.h"
#include "model/sequence.h"

namespace lumavant::engine {

class SequenceStage;
class FrameObserver;

inline constexpr std::size_t kInitialLedCount = 60;

struct RenderLoopState {
    RenderReceiver commands;
    std::shared_ptr<EventSink> events;  // never null
    std::shared_ptr<Clock> clock;       // never null
    SequenceStage* sequencer = nullptr;  // not owned; lives for the process

    // Transport.
    std::optional<std::uint64_t> preview_override_ms;
    std::optional<model::Sequence> sequence;
    std::uint64_t position_ms = 0;
    PlaybackState playback_state = PlaybackState::Stopped;
    std::optional<Instant> last_tick;
    bool seek_pending = false;

    // Frame buffers, one pixel per LED of the routing (kInitialLedCount before the first routing).
    std::vector<model::LinRgba> pixels = std::vector<model::LinRgba>(kInitialLedCount);
    std::vector<model::LinRgba> crossfade_pixels;
    std::vector<model::LinRgba> segment_pixels = std::vector<model::LinRgba>(kInitialLedCount);

    // Outputs, layout, LED count, bind interface and network senders.
    OutputState output;

    // Live slots by slot id; visited in key order.
    std::map<std::string, ActiveEffect> active_effects;
    std::vector<model::LinRgba> live_scratch;  // targeted slots render here, reused between frames

    // Segment effects of the sequence (segment_cache.h), and the overrides that SetSegmentParameter
    // lays over them.
    std::unordered_map<std::string, SegmentEffect> segment_effects;
    std::unordered_map<std::string, SegmentFailure> segment_failures;
    // Segment effects whose set-up runs script code, being made beside the frames until they are
    // ready (then they move to segment_effects) or fail (then to segment_failures); and the
    // instances given back, destroyed there.
    SegmentSetups segment_setups;
    std::unordered_map<std::string, model::ParameterMap> segment_parameter_overrides;
    std::optional<effects::EffectRegistry> effect_registry;

    std::uint64_t frame_counter = 0;  // frames that went through the output stage

    // DMX monitor.
    std::optional<std::size_t> dmx_monitor_index;
    std::uint8_t dmx_monitor_counter = 0;

    // Preview stream.
    PreviewSinkPtr preview_channel;
    // The preview frames' buffers, reused while a channel is set: a frame is megabytes, and a
    // fresh allocation of that size can cost a page fault per page on every preview.
    std::shared_ptr<util::BufferPool> preview_buffers;
    bool preview_interval_manual = false;
    std::uint8_t preview_interval = 1;  // meaningful only while preview_interval_manual
    std::uint8_t preview_counter = 0;

    // Audio.
    AudioLevelsHandle audio_source;
    std::optional<effects::AudioLevels> audio_snapshot;

    std::uint32_t target_fps = 60;
    float master_brightness = 1.0f;
    logging::Throttle brightness_log{std::chrono::seconds(5), 1};  // a client may set it thousands of times a second

    FrameTiming timing;
    std::shared_ptr<FrameObserver> frame_observer;  // may be null
    bool shutdown = false;  // set by Shutdown; the thread then ends

    // With an output thread: a device configuration that met the thread busy waits here (and the
    // commands after it in the channel) until the thread is idle; frames whose output met the
    // thread busy are counted and not sent.
    std::optional<RenderCommand> deferred_command;
    std::uint64_t dropped_output_frames = 0;

    // Every change of the loaded show, for "sequence-replaced", "sequence-state" and the refusal
    // of a send made from an older state of it.
    ShowHistory show_history;

    // Builds and emits "sequence-replaced" on its own thread; started by the first edit.
    std::unique_ptr<SequenceEvents> sequence_events;
    // The copy of `sequence` last handed to it and its generation there, while nothing but the loop
    // flag and the crossfade (set in place) has changed `sequence` since (null otherwise): the next
    // edit then works on `sequence` itself, and on the thread's spare copy of this one for the copy
    // it hands over next, instead of copying the whole sequence in the frame. A sequence loaded
    // with a copy from its sender is handed over in the same way, without an event.
    std::shared_ptr<const model::Sequence> published_sequence;
    std::uint64_t published_generation = 0;
    // At least the size of `sequence` as compact JSON (exact once measured), or null while unknown:
    // an edit that cannot bring it over the bound is then not measured in the frame. The whole
    // sequence measured in the frame is counted, for the tests.
    std::optional<std::size_t> sequence_json_bytes_at_most;
    std::uint64_t sequence_json_measurements = 0;

    // Maps and sends on its own thread while set; declared last, so it stops before anything it
    // uses goes away.
    std::unique_ptr<OutputWorker> output_worker;

    std::size_t led_count() const { return output.led_count; }
};

}  // namespace lumavant::engine

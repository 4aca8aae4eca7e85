/*
 * Keeps the table of running live effects and renders them into the frame's pixel buffer. Commands
 * add, retarget, adjust or remove entries of state.active_effects, and render_live_effects walks
 * that table for a frame. A slot with targets draws into a scratch strip that is copied to its
 * fixtures' ranges; one without draws straight into the shared buffer, so later slots can
 * overwrite earlier ones. An error, thrown or reported by an effect, becomes a "script-error"
 * event and leaves the slot in the table.
 */
#include "engine/live_effects.h"

#include <algorithm>

#include "engine/render_contexts.h"
#include "engine/target_ranges.h"
#include "json/writer.h"
#include "logging/log.h"
#include "logging/panic.h"

namespace lumavant::engine {

namespace {

bool shares_fixture(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(), [&](const std::string& id) {
        return std::find(b.begin(), b.end(), id) != b.end();
    });
}

// Runs one slot's render; an exception is the slot's error of this frame, never the loop's end.
// Its panic line is logged on the slot's first fault only, so a slot failing every frame cannot
// flood the log; the "script-error" event still comes every frame.
std::optional<std::string> render_slot(ActiveEffect& slot, bool& fault_logged,
                                       const effects::RenderContext& context,
                                       std::span<model::LinRgba> output) {
    std::optional<std::string> fault;
    try {
        slot.instance->render(context, slot.parameters, output);
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        fault = logging::panic_payload(error);
        if (!fault_logged) {
            logging::report_panic(*fault, logging::panic_location(error));
            fault_logged = true;
        }
    }
    std::optional<std::string> reported;
    // Asked even after render threw, and guarded by itself because take_error may throw too. A
    // fault from render is kept over one from here, and the effect's own message wins over both.
    try {
        reported = slot.instance->take_error();
    } catch (...) {
        if (!fault) fault = logging::panic_payload(std::current_exception());
    }
    return reported ? reported : fault;
}

}  // namespace

// No target list means the whole frame, which collides with anything. Otherwise one common fixture
// is enough: running on a and b, a start on b removes the slot, a start on c leaves it.
bool start_removes_slot(const std::optional<std::vector<std::string>>& running_targets,
                        const std::optional<std::vector<std::string>>& new_targets) {
    if (!new_targets) return true;
    if (!running_targets) return true;
    return shares_fixture(*running_targets, *new_targets);
}

void start_effect(RenderLoopState& state, cmd::StartEffect&& command) {
    state.playback_state = PlaybackState::Stopped;
    state.seek_pending = false;
    state.segment_effects.clear();

    // Has to come before the target list is moved into the new slot below. A command without an
    // instance has still stopped playback and removed the colliding slots by the time it returns.
    std::erase_if(state.active_effects, [&](const auto& entry) {
        return start_removes_slot(entry.second.target_fixture_ids, command.target_fixture_ids);
    });

    Instant now = state.clock->now();
    ActiveEffect slot;
    // Copied, not moved: the command's own string becomes the map key further down.
    slot.slot_id = command.slot_id;
    slot.effect_id = std::move(command.effect_id);
    slot.target_fixture_ids = std::move(command.target_fixture_ids);
    slot.started_at = now;
    slot.instance = std::move(command.instance);
    slot.parameters = std::move(command.parameters);
    if (!slot.instance) return;  // nothing to run; a sender bug, not a reason to stop
    // A slot of the same id survives the removal above when its fixtures differ, so it is replaced
    // here, with a new start time.
    state.active_effects.insert_or_assign(std::move(command.slot_id), std::move(slot));
    // Restarts the delta, so the new effect's first step does not span the idle time before it.
    // The base is shared by the slots.
    state.timing.last_render_end = now;
}

void stop_effect(RenderLoopState& state, const std::optional<std::string>& slot_id) {
    if (slot_id) {
        state.active_effects.erase(*slot_id);
    } else {
        clear_active_effects(state);
    }
}

// The instance, start time and frame count carry on, and the next render collects its ranges from
// the new list. An unknown slot id is ignored, and other slots on the same fixtures stay.
void update_target_fixtures(RenderLoopState& state, cmd::UpdateTargetFixtures&& command) {
    auto slot = state.active_effects.find(command.slot_id);
    if (slot != state.active_effects.end()) slot->second.target_fixture_ids = std::move(command.target_fixture_ids);
}

void set_slot_parameter(RenderLoopState& state, cmd::SetParameter&& command) {
    auto slot = state.active_effects.find(command.slot_id);
    if (slot == state.active_effects.end()) return;
    model::insert_parameter_value(slot->second.parameters, std::move(command.parameter_id), std::move(command.value));
}

std::vector<ActiveEffectInfo> active_effect_infos(const RenderLoopState& state) {
    std::vector<ActiveEffectInfo> infos;
    infos.reserve(state.active_effects.size());
    for (const auto& [id, slot] : state.active_effects) {
        infos.push_back(ActiveEffectInfo{slot.slot_id, slot.effect_id, slot.target_fixture_ids,
                                         model::clone_parameter_map(slot.parameters)});
    }
    return infos;
}

void set_audio_source(RenderLoopState& state, AudioLevelsHandle levels) {
    // Read before the move, which leaves the handle empty.
    bool present = levels != nullptr;
    state.audio_source = std::move(levels);
    LV_LOG_INFO(kRenderLoopTarget, "Audio source {}", present ? "set" : "removed");
}

void stop_all_effects(RenderLoopState& state) {
    // The ids are copied first because clearing destroys the keys; the events go out once the
    // table is empty.
    std::vector<std::string> stopped;
    stopped.reserve(state.active_effects.size());
    for (const auto& entry : state.active_effects) stopped.push_back(entry.first);
    state.active_effects.clear();
    for (const std::string& id : stopped) state.events->emit("effekt-gestoppt", json::Value::object({{"slot_id", id}}));
}

void clear_active_effects(RenderLoopState& state) { state.active_effects.clear(); }

void emit_script_error(EventSink& events, const std::string& slot_id, const std::string& message) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("slot_id");
    w.string(slot_id);
    w.key("message");
    w.string(message);
    w.end_object();
    events.emit_ordered("script-error", std::move(out));
}

void render_live_effects(RenderLoopState& state) {
    // One instant and one audio snapshot serve the whole pass, so slots rendered in the same frame
    // agree on both.
    Instant now = state.clock->now();
    double delta = to_seconds(elapsed(state.timing.last_render_end, now));
    refresh_audio_snapshot(state.audio_source, state.audio_snapshot);
    // The buffer may hold an older frame, since post_output_stage swaps it with the job's.
    std::fill(state.pixels.begin(), state.pixels.end(), model::LinRgba{});

    // The whole-frame context is the same for every untargeted slot but its time and frame.
    std::optional<effects::RenderContext> whole_frame;
    // Built on first use, so a frame with only targeted slots never pays for it. The zero time and
    // frame are placeholders that the slot loop sets before each render.
    auto whole_frame_context = [&]() -> effects::RenderContext& {
        if (!whole_frame) {
            if (state.output.layout) {
                std::vector<PlacementRecord> records = whole_frame_placements(*state.output.layout);
                whole_frame = render_context_from_layout(0.0, delta, 0, state.output.layout->canvas_width,
                                                         state.output.layout->canvas_height, records);
            } else {
                whole_frame = render_context_linear(0.0, delta, 0, state.led_count());
            }
            whole_frame->audio = state.audio_snapshot;
        }
        return *whole_frame;
    };

    for (auto& [slot_id, slot] : state.active_effects) {
        double time = to_seconds(elapsed(slot.started_at, now));
        std::optional<std::string> error;
        // An empty list counts as untargeted and gets the whole frame.
        bool targeted = slot.target_fixture_ids && !slot.target_fixture_ids->empty();
        if (targeted) {
            std::vector<TargetRange> ranges =
                collect_target_ranges(*slot.target_fixture_ids, state.output.artnet_outputs,
                                      state.output.udp_outputs, state.output.sacn_outputs);
            if (ranges.empty()) continue;  // still counted as a rendered frame below
            effects::RenderContext context =
                build_subset_render_context(ranges, time, delta, slot.frames_rendered, state.output.layout);
            context.audio = state.audio_snapshot;
            std::uint64_t n = 0;
            for (const TargetRange& range : ranges) n += range.led_count;
            // One black strip for the ranges laid end to end: ranges of 3 LEDs from 10 and 2 LEDs
            // from 40 give 5 entries, and entry 3 lands on pixel 40.
            state.live_scratch.assign(n, model::LinRgba{});
            error = render_slot(slot, slot.fault_logged, context, state.live_scratch);
            std::size_t k = 0;
            for (const TargetRange& range : ranges) {
                // k advances even when the target lies past the pixel buffer, so the ranges after
                // a cut one still read their own part of the strip.
                for (std::uint64_t j = 0; j < range.led_count; ++j, ++k) {
                    std::uint64_t target = range.first_led + j;
                    if (target < state.pixels.size()) state.pixels[target] = state.live_scratch[k];
                }
            }
        } else {
            effects::RenderContext& context = whole_frame_context();
            context.time = time;
            context.frame = slot.frames_rendered;
            error = render_slot(slot, slot.fault_logged, context, state.pixels);
        }
        if (error) emit_script_error(*state.events, slot_id, *error);
    }
    // Raised after the pass, so an effect's first render sees frame 0; a slot whose render failed
    // advances as well.
    for (auto& entry : state.active_effects) entry.second.frames_rendered += 1;
}

}  // namespace lumavant::engine

// The playback tools: transport commands queued without waiting, and the two that read the
// render loop's snapshot back.
#include <memory>

#include <fmt/format.h>

#include "engine/playback.h"
#include "json/writer.h"
#include "mcp/tool_support.h"
#include "mcp/tools.h"
#include "model/sequence.h"

namespace lumavant::mcp {

namespace {

// Shared path of the transport tools. The answer text is fixed before the command is queued, so it
// confirms that the command was accepted, not that the render loop has carried it out. On failure
// the prepared text is discarded and the error returned.
ToolOutcome queue(const ToolContext& context, engine::RenderCommand command, std::string answer) {
    engine::RenderSender sender;
    if (auto failed = render_sender(context, sender)) return *failed;
    if (auto failed = queue_render_command(sender, std::move(command))) return *failed;
    return text_result(std::move(answer));
}

}  // namespace

ToolOutcome play_sequence(const ToolContext& context) { return queue(context, engine::cmd::Play{}, "Sequence playing"); }

ToolOutcome pause_sequence(const ToolContext& context) { return queue(context, engine::cmd::Pause{}, "Sequence paused"); }

ToolOutcome stop_sequence(const ToolContext& context) { return queue(context, engine::cmd::Stop{}, "Sequence stopped"); }

ToolOutcome set_sequence_position(const ToolContext& context, SetSequencePositionRequest request) {
    // The text repeats the requested position; the position the loop really holds is read with
    // get_playback_state.
    return queue(context, engine::cmd::Seek{request.position_ms},
                 fmt::format("Sequence position set to {}ms", request.position_ms));
}

ToolOutcome set_sequence_loop(const ToolContext& context, SetSequenceLoopRequest request) {
    return queue(context, engine::cmd::SetLoop{request.loop_active},
                 request.loop_active ? "Loop enabled" : "Loop disabled");
}

ToolOutcome get_sequence(const ToolContext& context) {
    engine::PlaybackSnapshot snapshot;
    // `true` asks for the whole sequence to be shared along with the snapshot; get_playback_state
    // passes false because the summary fields are enough there.
    if (auto failed = fetch_playback_snapshot(context, snapshot, true)) return *failed;
    // The render loop shares its published copy; it is written here, off the render thread.
    std::shared_ptr<const model::Sequence> whole = engine::whole_loaded_sequence(snapshot);
    // Having nothing loaded is a normal state, so it is answered as text and not as an error.
    if (!whole) return text_result("No sequence loaded.");
    return text_result(model::write_sequence_pretty(*whole));
}

// Takes all the values from one snapshot, so they describe the same moment.
ToolOutcome get_playback_state(const ToolContext& context) {
    engine::PlaybackSnapshot snapshot;
    if (auto failed = fetch_playback_snapshot(context, snapshot, false)) return *failed;
    json::Array active;
    // The ids are moved out, which is fine because the snapshot is local and its id list is not
    // read again.
    for (std::string& id : snapshot.active_segment_ids) active.emplace_back(std::move(id));
    // Guards each read of the optional sequence below. With nothing loaded the answer has
    // has_sequence false, duration_ms 0 and loop_active false, while position_ms and state still
    // come from the snapshot.
    const bool loaded = snapshot.sequence.has_value();
    json::Value state = json::Value::object({
        {"active_segment_ids", json::Value(std::move(active))},
        {"duration_ms", loaded ? snapshot.sequence->duration_ms : 0},
        {"has_sequence", loaded},
        {"loop_active", loaded && snapshot.sequence->loop_active},
        {"position_ms", snapshot.position_ms},
        {"state", engine::playback_state_name(snapshot.state)},
    });
    return text_result(json::to_pretty(state));
}

}  // namespace lumavant::mcp

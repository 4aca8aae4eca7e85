/*
 * Carries the tool bodies' requests to the render loop and turns each outcome into a tool error or
 * nothing. Helpers that can fail return an empty optional on success and fill their out parameter
 * only then, so a caller tests the optional first. Both round trips fetch a sender through
 * render_sender, then hand ask_render_loop a command builder and block until an answer or the
 * limit. A failed trip becomes an internal error, while an edit the engine refuses becomes invalid
 * params.
 */
#include "mcp/tool_support.h"

#include <fmt/format.h>

#include "effects/parameter_parsing.h"
#include "actions/render_sender.h"
#include "json/record.h"
#include "util/oneshot.h"

namespace lumavant::mcp {

namespace {

// Matched by position: refused send, dropped reply, limit passed. All three are plain C strings,
// so a swapped pair would still compile and report the wrong cause.
constexpr actions::AskTexts kAskTexts{kSendFailedPrefix, kRenderLoopDroppedReply, kRenderLoopDidNotRespond};

}  // namespace

json::Value text_result(std::string text) {
    return json::Value::object(
        {{"content", json::Value::array({json::Value::object({{"text", std::move(text)}, {"type", "text"}})})},
         {"isError", false}});
}

std::optional<ToolError> render_sender(const ToolContext& context, engine::RenderSender& out) {
    auto sender = actions::render_sender(*context.state, kRenderLoopNotStarted);
    if (!sender) return internal_error(sender.error());
    out = std::move(*sender);
    return std::nullopt;
}

std::optional<ToolError> queue_render_command(const engine::RenderSender& sender, engine::RenderCommand command) {
    if (auto sent = actions::queue_render_command(sender, std::move(command), kSendFailedPrefix); !sent)
        return internal_error(sent.error());
    return std::nullopt;
}

std::optional<ToolError> send_sequence_edit(const ToolContext& context, engine::SequenceEdit edit,
                                            std::chrono::milliseconds limit) {
    engine::RenderSender sender;
    if (auto failed = render_sender(context, sender)) return failed;
    // The lambda moves `edit` out of this frame, so it must not run a second time.
    auto answer = actions::ask_render_loop<util::Status>(
        sender, [&](auto reply) { return engine::cmd::EditSequence{std::move(edit), std::move(reply)}; }, limit,
        kAskTexts);
    if (!answer) return internal_error(answer.error());
    // Two layers: the outer result says whether an answer came, the inner Status whether the
    // engine took the edit. The inner one may be read only after the outer check.
    if (!*answer) return invalid_params(answer->error());
    return std::nullopt;
}

std::optional<ToolError> fetch_playback_snapshot(const ToolContext& context, engine::PlaybackSnapshot& out,
                                                 bool whole_sequence, std::chrono::milliseconds limit) {
    engine::RenderSender sender;
    if (auto failed = render_sender(context, sender)) return failed;
    auto snapshot = actions::ask_render_loop<engine::PlaybackSnapshot>(
        sender, [&](auto reply) { return engine::cmd::GetPlaybackState{std::move(reply), whole_sequence}; }, limit,
        kAskTexts);
    if (!snapshot) return internal_error(snapshot.error());
    out = std::move(*snapshot);
    return std::nullopt;
}

std::optional<ToolError> parse_tagged_value(std::string_view text, TaggedValue& out) {
    auto parsed = effects::parse_parameter_json(text, "Invalid JSON: ");
    if (!parsed) return invalid_params(parsed.error());
    out = std::move(*parsed);
    return std::nullopt;
}

void emit_devices_updated(const ToolContext& context) {
    // Without an event sink the notice is dropped and the tool still succeeds.
    if (context.events) context.events->emit("geraete-aktualisiert", json::Value());
}

model::EffectDefinition builtin_effect_definition(std::string_view effect_id) {
    return model::make_builtin_effect_definition(effect_id, model::BuiltInDescriptionLanguage::English);
}

}  // namespace lumavant::mcp

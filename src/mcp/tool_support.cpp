#include "mcp/tool_support.h"

#include <fmt/format.h>

#include "effects/parameter_parsing.h"
#include "json/record.h"
#include "util/oneshot.h"

namespace lumavant::mcp {

namespace {

// Waits for the one answer of a round trip; the answer wins over a deadline it arrives with.
template <class T>
std::optional<ToolError> await_reply(util::OneshotReceiver<T>& reply, std::chrono::milliseconds limit,
                                     std::optional<T>& out) {
    switch (reply.wait_for(limit, out)) {
        case util::OneshotStatus::Ready: return std::nullopt;
        case util::OneshotStatus::Closed: return internal_error(kRenderLoopDroppedReply);
        case util::OneshotStatus::TimedOut: break;
    }
    return internal_error(kRenderLoopDidNotRespond);
}

}  // namespace

json::Value text_result(std::string text) {
    return json::Value::object(
        {{"content", json::Value::array({json::Value::object({{"text", std::move(text)}, {"type", "text"}})})},
         {"isError", false}});
}

std::optional<ToolError> render_sender(const ToolContext& context, engine::RenderSender& out) {
    auto locked = context.state->lock();
    if (!locked->render_tx) return internal_error(kRenderLoopNotStarted);
    out = *locked->render_tx;
    return std::nullopt;
}

std::optional<ToolError> queue_render_command(const engine::RenderSender& sender, engine::RenderCommand command) {
    if (auto sent = engine::try_send_render_command(sender, command); !sent)
        return internal_error(fmt::format("Send failed: {}", sent.error()));
    return std::nullopt;
}

std::optional<ToolError> send_sequence_edit(const ToolContext& context, engine::SequenceEdit edit,
                                            std::chrono::milliseconds limit) {
    engine::RenderSender sender;
    if (auto failed = render_sender(context, sender)) return failed;
    auto [reply_tx, reply_rx] = util::make_oneshot<util::Status>();
    if (auto failed = queue_render_command(sender, engine::cmd::EditSequence{std::move(edit), std::move(reply_tx)}))
        return failed;
    std::optional<util::Status> answer;
    if (auto failed = await_reply(reply_rx, limit, answer)) return failed;
    if (!*answer) return invalid_params(answer->error());
    return std::nullopt;
}

std::optional<ToolError> fetch_playback_snapshot(const ToolContext& context, engine::PlaybackSnapshot& out,
                                                 std::chrono::milliseconds limit) {
    engine::RenderSender sender;
    if (auto failed = render_sender(context, sender)) return failed;
    auto [reply_tx, reply_rx] = util::make_oneshot<engine::PlaybackSnapshot>();
    if (auto failed = queue_render_command(sender, engine::cmd::GetPlaybackState{std::move(reply_tx)})) return failed;
    std::optional<engine::PlaybackSnapshot> snapshot;
    if (auto failed = await_reply(reply_rx, limit, snapshot)) return failed;
    out = std::move(*snapshot);
    return std::nullopt;
}

std::optional<ToolError> parse_tagged_value(std::string_view text, TaggedValue& out) {
    auto raw = json::parse_value(text);
    if (!raw) return invalid_params(fmt::format("Invalid JSON: {}", raw.error()));
    auto value = effects::parse_parameter_value(*raw);
    if (!value) return invalid_params(value.error());
    out = TaggedValue{std::move(*raw), std::move(*value)};
    return std::nullopt;
}

void emit_devices_updated(const ToolContext& context) {
    if (context.events) context.events->emit("geraete-aktualisiert", json::Value());
}

model::EffectDefinition builtin_effect_definition(std::string_view effect_id) {
    return model::make_builtin_effect_definition(effect_id, model::BuiltInDescriptionLanguage::English);
}

}  // namespace lumavant::mcp

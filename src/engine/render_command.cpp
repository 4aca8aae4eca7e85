/*
 * Queues commands for the render thread and turns the channel's outcome into a status with an
 * error text, either without waiting or after waiting for room up to a deadline.
 */
#include "engine/render_command.h"

namespace lumavant::engine {

util::Status try_send_render_command(const RenderSender& sender, RenderCommand& command) {
    if (std::optional<util::SendError> failed = sender.try_send(command)) {
        return util::err(std::string(util::send_error_text(*failed)));
    }
    return {};
}

// A named rvalue reference is an lvalue, so this reaches the overload above and does not call
// itself.
util::Status try_send_render_command(const RenderSender& sender, RenderCommand&& command) {
    return try_send_render_command(sender, command);
}

util::Status send_render_command(const RenderSender& sender, RenderCommand command, std::stop_token stop,
                                 std::chrono::milliseconds limit) {
    switch (sender.send(command, std::move(stop), std::chrono::steady_clock::now() + limit)) {
        case util::WaitedSend::Sent: return {};
        case util::WaitedSend::Closed: return util::err(std::string(util::send_error_text(util::SendError::Closed)));
        case util::WaitedSend::TimedOut: return util::err(kRenderLoopBusy);
        case util::WaitedSend::Cancelled: break;
    }
    return util::err(kSendCancelled);
}

}  // namespace lumavant::engine

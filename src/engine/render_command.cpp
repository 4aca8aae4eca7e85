#include "engine/render_command.h"

namespace lumavant::engine {

util::Status try_send_render_command(const RenderSender& sender, RenderCommand& command) {
    if (std::optional<SendError> failed = sender.try_send(command)) {
        return util::err(std::string(send_error_text(*failed)));
    }
    return {};
}

util::Status try_send_render_command(const RenderSender& sender, RenderCommand&& command) {
    return try_send_render_command(sender, command);
}

util::Status send_render_command(const RenderSender& sender, RenderCommand command, std::stop_token stop,
                                 std::chrono::milliseconds limit) {
    switch (sender.send(command, std::move(stop), std::chrono::steady_clock::now() + limit)) {
        case WaitedSend::Sent: return {};
        case WaitedSend::Closed: return util::err(std::string(send_error_text(SendError::Closed)));
        case WaitedSend::TimedOut: return util::err(kRenderLoopBusy);
        case WaitedSend::Cancelled: break;
    }
    return util::err(kSendCancelled);
}

}  // namespace lumavant::engine

/*
 * Copies the render sender under the lock and queues commands through such a copy, turning a
 * missing sender or a refused send into the caller's text.
 */
#include "actions/render_sender.h"

namespace lumavant::actions {

std::optional<engine::RenderSender> copy_render_sender(state::SharedAppState& state) {
    // The lock ends with this function, so callers send without holding it.
    auto locked = state.lock();
    return locked->render_tx;
}

util::Result<engine::RenderSender> render_sender(state::SharedAppState& state, std::string_view not_started) {
    if (auto sender = copy_render_sender(state)) return std::move(*sender);
    return util::err(std::string(not_started));
}

util::Status queue_render_command(const engine::RenderSender& sender, engine::RenderCommand command,
                                  std::string_view failed_prefix) {
    if (auto sent = engine::try_send_render_command(sender, command); !sent)
        return util::err(std::string(failed_prefix) + sent.error());
    return {};
}

}  // namespace lumavant::actions

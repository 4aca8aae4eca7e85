// The two requests from outside the window that wait in AppState until the user interface
// fetches them: the project file named on the command line and the latest deep link.
#include "commands/register.h"

namespace lumavant::commands {

namespace {

template <class Field>
Reply take_pending(CommandRequest& request, Field field) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    std::optional<std::string> taken;
    {
        auto locked = (*state)->lock();
        taken = std::move((*locked).*field);
        ((*locked).*field).reset();
    }
    return reply_optional_string(std::move(taken));
}

}  // namespace

void register_pending_request_commands(Dispatcher& dispatcher) {
    (void)dispatcher.add("take_pending_open_file",
                         [](CommandRequest& request) { return take_pending(request, &state::AppState::pending_open_file); });
    (void)dispatcher.add("take_pending_deep_link",
                         [](CommandRequest& request) { return take_pending(request, &state::AppState::pending_deep_link); });
}

}  // namespace lumavant::commands

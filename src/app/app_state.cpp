/*
 * Moves a finished AppState into the shared, lockable object its holders use.
 */
#include "app/app_state.h"

namespace lumavant::app {

std::shared_ptr<SharedAppState> new_app_state(AppState state) {
    return std::make_shared<SharedAppState>(std::move(state));
}

}  // namespace lumavant::app

/*
 * Puts record and mutex in one heap object that all handles share.
 */
#include "state/app_state.h"

namespace lumavant::state {

std::shared_ptr<SharedAppState> new_app_state(AppState state) {
    return std::make_shared<SharedAppState>(std::move(state));
}

}  // namespace lumavant::state

#pragma once
// The harness of the control routines: an AppState with the built-in effects whose render sender
// leads to a channel the test reads itself, and a recording event sink.
#include "actions/state_harness.h"

namespace lumavant::control::testing {

using ControlHarness = actions::testing::StateHarness;

}  // namespace lumavant::control::testing

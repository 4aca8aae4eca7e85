#pragma once
// The command layer's harness, for the control routines: an AppState with the built-in effects
// whose render sender leads to a channel the test reads itself, and a recording event sink.
#include "commands/effect_commands_support.h"

namespace lumavant::control::testing {

struct ControlHarness : commands::testing::CommandHarness {
    explicit ControlHarness(bool render_loop = true) : CommandHarness(options(render_loop)) {}

private:
    static Options options(bool render_loop) {
        Options options;
        options.render_loop = render_loop;
        return options;
    }
};

}  // namespace lumavant::control::testing

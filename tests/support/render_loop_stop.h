#pragma once
// Ends a render loop that a test started with start_render_loop. The loop's thread is detached:
// left running, it would go on rendering and logging while the test program returns from main
// and its statics are destroyed under it.
#include <chrono>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "engine/render_command.h"

namespace lumavant::testing {

// Queues Shutdown and waits until the thread has let go of the loop's state (every send then
// fails as closed); false when it has not within `patience`.
inline bool stop_render_loop(const engine::RenderSender& sender,
                             std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    if (!engine::send_render_command(sender, engine::cmd::Shutdown{})) return sender.is_closed();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!sender.is_closed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return sender.is_closed();
}

// Stops the loop as it goes out of scope, also when an assertion ends the test early.
class RenderLoopStopper {
public:
    explicit RenderLoopStopper(engine::RenderSender sender) : sender_(std::move(sender)) {}
    ~RenderLoopStopper() { EXPECT_TRUE(stop_render_loop(sender_)) << "the render loop did not end"; }
    RenderLoopStopper(const RenderLoopStopper&) = delete;
    RenderLoopStopper& operator=(const RenderLoopStopper&) = delete;

private:
    engine::RenderSender sender_;
};

}  // namespace lumavant::testing

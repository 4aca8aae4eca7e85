#pragma once
// An AppState with the built-in effects whose render sender leads to a channel the test reads
// itself (no render thread), and a recording event sink: what the shared actions need of a studio.
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "effects/registry.h"
#include "engine/event_sink.h"
#include "engine/render_command.h"
#include "state/app_state.h"

namespace lumavant::actions::testing {

struct StateHarness {
    // `render_loop` false: AppState.render_tx stays empty.
    explicit StateHarness(bool render_loop = true, std::size_t capacity = engine::kRenderChannelCapacity)
        : events(std::make_shared<engine::RecordingEventSink>()) {
        state::AppState record;
        effects::register_builtin_effects(record.effect_registry);
        if (render_loop) {
            auto [tx, rx] = util::make_channel<engine::RenderCommand>(capacity);
            record.render_tx = std::move(tx);
            receiver = std::move(rx);
        }
        state = state::new_app_state(std::move(record));
    }

    // Every command queued so far, oldest first.
    std::vector<engine::RenderCommand> sent() {
        std::vector<engine::RenderCommand> out;
        for (;;) {
            std::optional<engine::RenderCommand> command;
            if (receiver.try_receive(command) != util::ReceiveStatus::Received) return out;
            out.push_back(std::move(*command));
        }
    }

    // Fills the channel to its capacity with commands the render loop would ignore.
    void fill_channel() {
        for (;;) {
            engine::RenderCommand filler = engine::cmd::SetLoop{false};
            if (!engine::try_send_render_command(*state->lock()->render_tx, filler)) return;
        }
    }

    std::shared_ptr<engine::RecordingEventSink> events;
    std::shared_ptr<state::SharedAppState> state;
    engine::RenderReceiver receiver;
};

}  // namespace lumavant::actions::testing

#pragma once
// An AppState whose render sender leads to a channel the test reads itself, with the built-in
// effects and a recording event sink.
#include <memory>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "effects/registry.h"
#include "engine/event_sink.h"
#include "engine/render_command.h"

namespace lumavant::control::testing {

struct ControlHarness {
    explicit ControlHarness(bool render_loop = true, std::size_t capacity = engine::kRenderChannelCapacity)
        : events(std::make_shared<engine::RecordingEventSink>()) {
        app::AppState record;
        effects::register_builtin_effects(record.effect_registry);
        if (render_loop) {
            auto [tx, rx] = engine::make_channel<engine::RenderCommand>(capacity);
            record.render_tx = std::move(tx);
            receiver = std::move(rx);
        }
        state = app::new_app_state(std::move(record));
    }

    std::vector<engine::RenderCommand> sent() {
        std::vector<engine::RenderCommand> out;
        for (;;) {
            std::optional<engine::RenderCommand> command;
            if (receiver.try_receive(command) != engine::ReceiveStatus::Received) return out;
            out.push_back(std::move(*command));
        }
    }

    void fill_channel() {
        for (;;) {
            engine::RenderCommand filler = engine::cmd::SetLoop{false};
            if (!engine::try_send_render_command(*state->lock()->render_tx, filler)) return;
        }
    }

    std::shared_ptr<engine::RecordingEventSink> events;
    std::shared_ptr<app::SharedAppState> state;
    engine::RenderReceiver receiver;
};

}  // namespace lumavant::control::testing

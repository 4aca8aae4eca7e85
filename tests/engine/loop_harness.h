#pragma once
// Drives the render loop frame by frame on a fake clock, with a recording event sink.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "effects/effect_instance.h"
#include "engine/clock.h"
#include "engine/event_sink.h"
#include "engine/live_effects.h"
#include "engine/preview.h"
#include "engine/render_loop.h"

namespace lumavant::engine::testing {

// An effect instance whose render is a test's function; errors queued by the test are reported by
// take_error one per frame.
class ScriptedInstance final : public effects::EffectInstance {
public:
    using RenderFn = std::function<void(const effects::RenderContext&, const model::ParameterMap&,
                                        std::span<model::LinRgba>)>;
    explicit ScriptedInstance(RenderFn render = {}, std::optional<std::string> error_every_frame = std::nullopt)
        : render_(std::move(render)), error_every_frame_(std::move(error_every_frame)) {}

    const model::EffectDefinition& definition() const override { return definition_; }
    void render(const effects::RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) override {
        contexts.push_back(context);
        output_sizes.push_back(output.size());
        if (render_) render_(context, parameters, output);
    }
    std::optional<std::string> take_error() override { return error_every_frame_; }

    std::vector<effects::RenderContext> contexts;  // every context it was given
    std::vector<std::size_t> output_sizes;

private:
    model::EffectDefinition definition_;
    RenderFn render_;
    std::optional<std::string> error_every_frame_;
};

// Fills every pixel it is given with one colour.
inline ScriptedInstance::RenderFn fill_with(model::LinRgba colour) {
    return [colour](const effects::RenderContext&, const model::ParameterMap&, std::span<model::LinRgba> out) {
        for (auto& p : out) p = colour;
    };
}

class RecordingPreviewSink final : public PreviewSink {
public:
    util::Status send(std::vector<std::uint8_t> message) override {
        std::lock_guard lock(mutex);
        if (fail_with) return util::err(*fail_with);
        messages.push_back(std::move(message));
        return {};
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> messages;
    std::optional<std::string> fail_with;
};

struct LoopHarness {
    explicit LoopHarness(SequenceStage* sequencer = nullptr, bool output_thread = false)
        : clock(std::make_shared<FakeClock>()), events(std::make_shared<RecordingEventSink>()) {
        loop = make_render_loop(RenderLoopOptions{events, clock, sequencer, output_thread});
    }

    RenderLoopState& state() { return *loop.state; }
    RenderSender& sender() { return loop.sender; }

    void send(RenderCommand command) {
        util::Status sent = try_send_render_command(loop.sender, std::move(command));
        if (!sent) throw std::runtime_error(sent.error());
    }
    bool frame() { return run_frame(*loop.state); }
    void frames(int count) {
        for (int i = 0; i < count; ++i) frame();
    }
    // Runs frames until the fake clock has moved by `span`.
    int run_for(Nanos span) {
        Instant end = clock->now() + span;
        int count = 0;
        while (clock->now() < end) {
            frame();
            ++count;
        }
        return count;
    }

    // Starts a slot with a scripted instance and returns a pointer to it (owned by the slot).
    ScriptedInstance* start(const std::string& slot_id, std::optional<std::vector<std::string>> targets,
                            ScriptedInstance::RenderFn render = {}, std::optional<std::string> error = std::nullopt) {
        auto instance = std::make_unique<ScriptedInstance>(std::move(render), std::move(error));
        ScriptedInstance* raw = instance.get();
        send(cmd::StartEffect{slot_id, "test", std::move(targets), std::move(instance), {}});
        return raw;
    }

    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<RecordingEventSink> events;
    RenderLoop loop;
};

}  // namespace lumavant::engine::testing

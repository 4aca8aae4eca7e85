// The commands that tune the running render engine: the LED preview stream, the DMX monitor, the
// target frame rate and the master brightness. They run as tasks on the async runtime and, unlike
// the window commands, wait for room in the render loop's channel (blocking only their worker,
// never the window thread or the render thread). The state's lock is released before any wait.
//
// Without a render loop they succeed and send nothing; a closed channel answers "channel closed".
// They emit no event.

#include "commands/effect_commands.h"
#include "commands/register.h"
#include "actions/control_actions.h"

namespace lumavant::commands {

namespace {

// Waits for room, then queues; null, or the send's text ("channel closed").
Reply forward_render_command(state::SharedAppState& state, engine::RenderCommand command) {
    std::optional<engine::RenderSender> sender = copy_render_sender(state);
    if (!sender) return Reply::success();
    return reply_status(engine::send_render_command(*sender, std::move(command)));
}

Reply get_master_brightness(CommandRequest& request) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    float brightness = 0.0f;
    {
        auto locked = (*state)->lock();
        brightness = locked->master_brightness;
    }
    return Reply::success(json::Value(brightness));
}

// The value is stored before it is sent, so get_master_brightness may answer it a little before
// the frames show it; it stays stored when the send fails.
Reply set_master_brightness(CommandRequest& request) {
    auto value = request.f32("value");
    auto state = request.state();
    if (auto failed = Reply::first_failure(value, state)) return *failed;
    auto stored = actions::store_master_brightness(**state, *value);
    if (!stored) return Reply::failure(actions::kBrightnessNotANumber);
    if (!stored->sender) return Reply::success();
    return reply_status(engine::send_render_command(*stored->sender, engine::cmd::SetMasterBrightness{stored->value}));
}

// Sent unchanged: the render loop limits the rate to 1..240.
Reply set_target_fps(CommandRequest& request) {
    auto fps = request.u32("fps");
    auto state = request.state();
    if (auto failed = Reply::first_failure(fps, state)) return *failed;
    return forward_render_command(**state, engine::cmd::SetTargetFps{*fps});
}

// None (null or absent) selects the automatic interval; the loop limits a given one to 1..60.
Reply set_preview_interval(CommandRequest& request) {
    auto frames = request.optional_u8("frames");
    auto state = request.state();
    if (auto failed = Reply::first_failure(frames, state)) return *failed;
    return forward_render_command(**state, engine::cmd::SetPreviewInterval{*frames});
}

// The preview goes to the byte channel of the connection that asked, replacing any earlier
// subscription. The channel keeps only the newest unsent frame, so a slow page never holds up the
// render thread; once the page has gone its sends fail and the loop drops it.
Reply subscribe_led_preview(CommandRequest& request) {
    auto channel = request.channel("channel");
    auto state = request.state();
    if (auto failed = Reply::first_failure(channel, state)) return *failed;
    return forward_render_command(**state, engine::cmd::SetPreviewChannel{std::move(*channel)});
}

Reply unsubscribe_led_preview(CommandRequest& request) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    return forward_render_command(**state, engine::cmd::SetPreviewChannel{nullptr});
}

// None switches the monitor off.
Reply set_dmx_monitor(CommandRequest& request) {
    auto index = request.optional_u64("index");
    auto state = request.state();
    if (auto failed = Reply::first_failure(index, state)) return *failed;
    std::optional<std::size_t> selected;
    if (*index) selected = static_cast<std::size_t>(**index);
    return forward_render_command(**state, engine::cmd::SetDmxMonitor{selected});
}

}  // namespace

void register_engine_commands(Dispatcher& dispatcher) {
    (void)dispatcher.add("set_dmx_monitor", set_dmx_monitor);
    (void)dispatcher.add("subscribe_led_preview", subscribe_led_preview);
    (void)dispatcher.add("unsubscribe_led_preview", unsubscribe_led_preview);
    (void)dispatcher.add("set_preview_interval", set_preview_interval);
    (void)dispatcher.add("set_target_fps", set_target_fps);
    (void)dispatcher.add("set_master_brightness", set_master_brightness);
    (void)dispatcher.add("get_master_brightness", get_master_brightness);
}

}  // namespace lumavant::commands

// The LED layout in AppState: the 2-D canvas with its placements, and the whole layout at once. These
// commands emit no event; the render loop sees the placements at the next apply_device_config.
#include "commands/ordered_reply.h"
#include "commands/register.h"
#include "json/json.h"
#include "model/layout.h"

namespace lumavant::commands {

namespace {

// Given values replace, the others stay; a new canvas starts 100 by 100 without padding.
Reply set_canvas_config(CommandRequest& request) {
    auto breite = request.optional_u32("breite");
    auto hoehe = request.optional_u32("hoehe");
    auto polsterung = request.optional_u32("polsterung");
    auto state = request.state();
    if (auto failed = Reply::first_failure(breite, hoehe, polsterung, state)) return *failed;
    auto locked = (*state)->lock();
    std::optional<model::CanvasConfig>& canvas = locked->led_layout.canvas;
    if (!canvas) canvas = model::CanvasConfig{};
    if (*breite) canvas->breite = **breite;
    if (*hoehe) canvas->hoehe = **hoehe;
    if (*polsterung) canvas->polsterung = **polsterung;
    return Reply::success();
}

// Neither the fixture's existence nor the rotation is checked.
Reply set_canvas_fixture_position(CommandRequest& request) {
    auto fixture_id = request.text("fixtureId");
    auto x = request.i32("x");
    auto y = request.i32("y");
    auto rotation = request.optional_u16("rotation");
    auto state = request.state();
    if (auto failed = Reply::first_failure(fixture_id, x, y, rotation, state)) return *failed;
    auto locked = (*state)->lock();
    std::optional<model::CanvasConfig>& canvas = locked->led_layout.canvas;
    if (!canvas) return Reply::failure("Kein Canvas konfiguriert");
    model::insert_canvas_placement(canvas->platzierungen, std::move(*fixture_id),
                                   model::CanvasPlatzierung{*x, *y, rotation->value_or(0)});
    return Reply::success();
}

// Succeeds also when there is nothing to remove.
Reply remove_canvas_fixture(CommandRequest& request) {
    auto fixture_id = request.text("fixtureId");
    auto state = request.state();
    if (auto failed = Reply::first_failure(fixture_id, state)) return *failed;
    auto locked = (*state)->lock();
    if (locked->led_layout.canvas) locked->led_layout.canvas->platzierungen.erase(*fixture_id);
    return Reply::success();
}

// Positions and the preview flag stay.
Reply clear_canvas(CommandRequest& request) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    auto locked = (*state)->lock();
    locked->led_layout.canvas.reset();
    return Reply::success();
}

Reply get_canvas_config(CommandRequest& request) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    std::optional<model::CanvasConfig> canvas;
    {
        auto locked = (*state)->lock();
        canvas = locked->led_layout.canvas;
    }
    return ordered_reply(canvas);
}

// Parsed before the lock; a refused text leaves the layout as it was.
Reply set_led_layout(CommandRequest& request) {
    auto layout_json = request.text("layoutJson");
    auto state = request.state();
    if (auto failed = Reply::first_failure(layout_json, state)) return *failed;
    auto layout = model::read_led_layout(std::string_view(*layout_json));
    if (!layout) return Reply::failure("Layout-Deserialisierung fehlgeschlagen: " + layout.error());
    auto locked = (*state)->lock();
    locked->led_layout = std::move(*layout);
    return Reply::success();
}

void add(Dispatcher& dispatcher, std::string_view name, CommandBody body) {
    auto added = dispatcher.add(name, std::move(body));
    (void)added;  // every name here is in the table
}

}  // namespace

void register_canvas_commands(Dispatcher& dispatcher) {
    add(dispatcher, "set_canvas_config", set_canvas_config);
    add(dispatcher, "set_canvas_fixture_position", set_canvas_fixture_position);
    add(dispatcher, "remove_canvas_fixture", remove_canvas_fixture);
    add(dispatcher, "clear_canvas", clear_canvas);
    add(dispatcher, "get_canvas_config", get_canvas_config);
    add(dispatcher, "set_led_layout", set_led_layout);
}

}  // namespace lumavant::commands

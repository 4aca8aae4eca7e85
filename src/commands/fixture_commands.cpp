// The LED fixtures of one device: add, change and remove them, and switch a fixture's channel
// alignment and reversed wiring. Like the device commands they change AppState only; the outputs
// follow at the next apply_device_config, which also reassigns every pixel offset.
//
// LED counts are bounded before anything is stored, one fixture's and all devices' together, by the
// same cap that the render loop applies to a routing.
#include <algorithm>

#include "commands/device_commands.h"
#include "engine/routing_builder.h"
#include "commands/ordered_reply.h"
#include "commands/register.h"
#include "json/json.h"
#include "util/uuid.h"

namespace lumavant::commands {

namespace {

// The arguments add_fixture and update_fixture share, in their reading order (fixtureId, when
// there is one, stands between deviceId and universe).
struct FixtureArgs {
    std::uint16_t universe = 0;
    std::string name;
    std::string led_type_text;
    model::LedType led_type = model::LedType::RGB;  // set by check_fixture_args
    std::uint16_t start_address = 0;
    std::uint64_t led_count = 0;
    std::uint64_t pixel_offset = 0;
    std::optional<std::vector<std::uint8_t>> color_order;
};

// Reads universe .. colorOrder; the values are checked by check_fixture_args once every argument
// of the command has been read.
Result<FixtureArgs> read_fixture_args(CommandRequest& request) {
    FixtureArgs args;
    auto universe = request.u16("universe");
    auto name = request.text("name");
    auto led_type = request.text("ledType");
    auto start_address = request.u16("startAddress");
    auto led_count = request.u64("ledCount");
    auto pixel_offset = request.u64("pixelOffset");
    auto color_order = request.optional_u8_list("colorOrder");
    if (auto failed = util::first_error(universe, name, led_type, start_address, led_count, pixel_offset,
                                        color_order)) {
        return *failed;
    }

    args.universe = *universe;
    args.name = std::move(*name);
    args.led_type_text = std::move(*led_type);
    args.start_address = *start_address;
    args.led_count = *led_count;
    args.pixel_offset = *pixel_offset;
    args.color_order = std::move(*color_order);
    return args;
}

// The LED type, the colour order and the LED count, all before the state is locked.
util::Status check_fixture_args(FixtureArgs& args) {
    auto type = parse_led_type(args.led_type_text);
    if (!type) return util::err(type.error());
    if (auto checked = check_color_order(args.color_order, *type); !checked) return util::err(checked.error());
    if (auto checked = engine::check_fixture_led_count(args.led_count); !checked) return util::err(checked.error());
    args.led_type = *type;
    return {};
}

// The state's LEDs with `replaced` (a fixture being changed, or none) counted as `led_count`. A
// change that adds no LEDs always passes, so that a list loaded above the cap can be shrunk.
util::Status check_total_with(const std::vector<model::Device>& devices, const model::LedFixture* replaced,
                              std::uint64_t led_count) {
    if (replaced && led_count <= replaced->led_count) return {};
    std::uint64_t total = engine::total_led_count(devices);  // saturated: stays above the cap below
    if (replaced) total -= replaced->led_count;
    // led_count is within the cap here, so the sum cannot wrap.
    return engine::check_total_led_count(total > engine::kMaxRoutingLeds ? total : total + led_count);
}

Reply add_fixture(CommandRequest& request) {
    auto device_id = request.text("deviceId");
    auto args = read_fixture_args(request);
    if (auto failed = Reply::first_failure(device_id, args)) return *failed;
    if (auto checked = check_fixture_args(*args); !checked) return Reply::failure(checked.error());
    auto state = request.state();
    if (!state) return Reply::failure(state.error());

    model::LedFixture fixture;
    {
        auto locked = (*state)->lock();
        auto device = find_device(locked->devices, *device_id);
        if (!device) return Reply::failure(device.error());
        if (auto checked = check_total_with(locked->devices, nullptr, args->led_count); !checked) {
            return Reply::failure(checked.error());
        }
        fixture.id = util::uuid_v4();
        fixture.name = args->name;
        fixture.led_type = args->led_type;
        fixture.start_address = args->start_address;
        fixture.universe = args->universe;
        fixture.led_count = args->led_count;
        fixture.pixel_offset = args->pixel_offset;
        fixture.color_order = args->color_order.value_or(std::vector<std::uint8_t>{});
        fixture.color_temperature_kelvin = 4000;
        fixture.matrix_breite = 0;
        fixture.matrix_serpentin = true;
        fixture.matrix_vertikal = false;
        fixture.matrix_start = model::MatrixStart::ObenLinks;
        fixture.channel_align = false;
        fixture.reverse = false;
        (*device)->fixtures.push_back(fixture);
    }
    emit_devices_updated(request);
    return ordered_reply(fixture);
}

// The optional values of update_fixture after colorOrder; each replaces only when given.
struct FixtureOptions {
    std::optional<std::uint16_t> color_temperature_kelvin;
    std::optional<std::uint64_t> matrix_breite;
    std::optional<bool> matrix_serpentin;
    std::optional<bool> matrix_vertikal;
    std::optional<model::MatrixStart> matrix_start;
};

Result<FixtureOptions> read_fixture_options(CommandRequest& request) {
    FixtureOptions options;
    auto kelvin = request.optional_u16("colorTemperatureKelvin");
    auto breite = request.optional_u64("matrixBreite");
    auto serpentin = request.optional_boolean("matrixSerpentin");
    auto vertikal = request.optional_boolean("matrixVertikal");
    auto start = request.optional_custom<model::MatrixStart>(
        "matrixStart", [](json::Reader& reader) { return model::read_matrix_start(reader); });
    if (auto failed = util::first_error(kelvin, breite, serpentin, vertikal, start)) return *failed;
    options.color_temperature_kelvin = *kelvin;
    options.matrix_breite = *breite;
    options.matrix_serpentin = *serpentin;
    options.matrix_vertikal = *vertikal;
    options.matrix_start = *start;
    return options;
}

// Runs `change` on one fixture under the state's lock (with the whole device list, for checks across
// devices), then sends the update event. A device or fixture not found, or a failed change, replies
// with its text and sends nothing.
template <typename Change>
Reply change_fixture(CommandRequest& request, std::string_view device_id, std::string_view fixture_id, Change&& change) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    {
        auto locked = (*state)->lock();
        auto device = find_device(locked->devices, device_id);
        if (!device) return Reply::failure(device.error());
        auto fixture = find_fixture(**device, fixture_id);
        if (!fixture) return Reply::failure(fixture.error());
        if (auto changed = change(locked->devices, **device, **fixture); !changed) return Reply::failure(changed.error());
    }
    emit_devices_updated(request);
    return Reply::success();
}

// Keeps id, channel_align and reverse; a colour order not given stays, even for a changed type.
Reply update_fixture(CommandRequest& request) {
    auto device_id = request.text("deviceId");
    auto fixture_id = request.text("fixtureId");
    auto args = read_fixture_args(request);
    auto options = read_fixture_options(request);
    if (auto failed = Reply::first_failure(device_id, fixture_id, args, options)) return *failed;
    if (auto checked = check_fixture_args(*args); !checked) return Reply::failure(checked.error());
    return change_fixture(request, *device_id, *fixture_id,
                          [&](std::vector<model::Device>& devices, model::Device&, model::LedFixture& f) -> util::Status {
        if (auto checked = check_total_with(devices, &f, args->led_count); !checked) return util::err(checked.error());
        f.name = args->name;
        f.led_type = args->led_type;
        f.start_address = args->start_address;
        f.universe = args->universe;
        f.led_count = args->led_count;
        f.pixel_offset = args->pixel_offset;
        if (args->color_order) f.color_order = *args->color_order;
        if (options->color_temperature_kelvin) f.color_temperature_kelvin = *options->color_temperature_kelvin;
        if (options->matrix_breite) f.matrix_breite = *options->matrix_breite;
        if (options->matrix_serpentin) f.matrix_serpentin = *options->matrix_serpentin;
        if (options->matrix_vertikal) f.matrix_vertikal = *options->matrix_vertikal;
        if (options->matrix_start) f.matrix_start = *options->matrix_start;
        return {};
    });
}

// Also takes the fixture's id out of every group of its device; its canvas placement and layout
// position stay.
Reply remove_fixture(CommandRequest& request) {
    auto device_id = request.text("deviceId");
    auto fixture_id = request.text("fixtureId");
    if (auto failed = Reply::first_failure(device_id, fixture_id)) return *failed;
    return change_fixture(request, *device_id, *fixture_id,
                          [&](std::vector<model::Device>&, model::Device& device, model::LedFixture& fixture) -> util::Status {
        auto& fixtures = device.fixtures;
        fixtures.erase(fixtures.begin() + (&fixture - fixtures.data()));
        for (model::FixtureGruppe& gruppe : device.fixture_gruppen) std::erase(gruppe.fixture_ids, *fixture_id);
        return {};
    });
}

// set_fixture_channel_align and set_fixture_reverse: one boolean of one fixture.
Reply set_fixture_flag(CommandRequest& request, std::string_view key, bool model::LedFixture::*flag) {
    auto device_id = request.text("deviceId");
    auto fixture_id = request.text("fixtureId");
    auto value = request.boolean(key);
    if (auto failed = Reply::first_failure(device_id, fixture_id, value)) return *failed;
    return change_fixture(request, *device_id, *fixture_id,
                          [&](std::vector<model::Device>&, model::Device&, model::LedFixture& fixture) -> util::Status {
        fixture.*flag = *value;
        return {};
    });
}

void add(Dispatcher& dispatcher, std::string_view name, CommandBody body) {
    auto added = dispatcher.add(name, std::move(body));
    (void)added;  // every name here is in the table
}

}  // namespace

void register_fixture_commands(Dispatcher& dispatcher) {
    add(dispatcher, "add_fixture", add_fixture);
    add(dispatcher, "update_fixture", update_fixture);
    add(dispatcher, "remove_fixture", remove_fixture);
    add(dispatcher, "set_fixture_channel_align",
        [](CommandRequest& request) { return set_fixture_flag(request, "channelAlign", &model::LedFixture::channel_align); });
    add(dispatcher, "set_fixture_reverse",
        [](CommandRequest& request) { return set_fixture_flag(request, "reverse", &model::LedFixture::reverse); });
}

}  // namespace lumavant::commands

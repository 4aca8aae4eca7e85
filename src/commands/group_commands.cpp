// The fixture groups of one device: create, rename and remove them, and move fixture ids into, out of
// and within them. A fixture id stands in at most one group of its device, because assigning removes
// it from every group first. Routing and rendering never read the groups.
#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "commands/device_commands.h"
#include "commands/ordered_reply.h"
#include "commands/register.h"
#include "json/json.h"
#include "util/uuid.h"

namespace lumavant::commands {

namespace {

void remove_from_every_gruppe(model::Device& device, const std::string& fixture_id) {
    for (model::FixtureGruppe& gruppe : device.fixture_gruppen) std::erase(gruppe.fixture_ids, fixture_id);
}

// Inserts at `index`, or appends when it lies beyond the end.
void insert_at(std::vector<std::string>& ids, std::uint64_t index, std::string id) {
    if (index > ids.size()) index = ids.size();
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(index), std::move(id));
}

// Every group keeps only the ids of fixtures the device still has, in their order.
void drop_dangling_ids(model::Device& device) {
    std::unordered_set<std::string_view> present;
    for (const model::LedFixture& fixture : device.fixtures) present.insert(fixture.id);
    for (model::FixtureGruppe& gruppe : device.fixture_gruppen) {
        std::erase_if(gruppe.fixture_ids, [&](const std::string& id) { return !present.contains(id); });
    }
}

// Locks the state, finds the device and runs `change` on it; emits after a success.
template <class Change>
Reply change_device(CommandRequest& request, const std::string& device_id, Change change) {
    auto state = request.state();
    if (!state) return Reply::failure(state.error());
    {
        auto locked = (*state)->lock();
        auto device = find_device(locked->devices, device_id);
        if (!device) return Reply::failure(device.error());
        if (util::Status changed = change(**device); !changed) return Reply::failure(changed.error());
    }
    emit_devices_updated(request);
    return Reply::success();
}

Reply add_fixture_gruppe(CommandRequest& request) {
    auto device_id = request.text("deviceId");
    auto name = request.text("name");
    if (auto failed = Reply::first_failure(device_id, name)) return *failed;
    model::FixtureGruppe gruppe{util::uuid_v4(), std::move(*name), {}};
    Reply reply = change_device(request, *device_id, [&](model::Device& device) -> util::Status {
        device.fixture_gruppen.push_back(gruppe);
        return {};
    });
    if (!reply.ok) return reply;
    return ordered_reply(gruppe);
}

Reply remove_fixture_gruppe(CommandRequest& request) {
    auto device_id = request.text("deviceId");
    auto gruppe_id = request.text("gruppeId");
    if (auto failed = Reply::first_failure(device_id, gruppe_id)) return *failed;
    return change_device(request, *device_id, [&](model::Device& device) -> util::Status {
        auto removed = std::erase_if(device.fixture_gruppen,
                                     [&](const model::FixtureGruppe& gruppe) { return gruppe.id == *gruppe_id; });
        if (removed == 0) return util::err(gruppe_not_found(*gruppe_id));
        return {};
    });
}

// Any name, empty or shared with another group.
Reply rename_fixture_gruppe(CommandRequest& request) {
    auto device_id = request.text("deviceId");
    auto gruppe_id = request.text("gruppeId");
    auto name = request.text("name");
    if (auto failed = Reply::first_failure(device_id, gruppe_id, name)) return *failed;
    return change_device(request, *device_id, [&](model::Device& device) -> util::Status {
        auto gruppe = find_gruppe(device, *gruppe_id);
        if (!gruppe) return util::err(gruppe.error());
        (*gruppe)->name = *name;
        return {};
    });
}

Reply assign_fixture_to_gruppe(CommandRequest& request) {
    auto device_id = request.text("deviceId");
    auto gruppe_id = request.text("gruppeId");
    auto fixture_id = request.text("fixtureId");
    auto position = request.optional_u64("position");
    if (auto failed = Reply::first_failure(device_id, gruppe_id, fixture_id, position)) return *failed;
    return change_device(request, *device_id, [&](model::Device& device) -> util::Status {
        if (auto fixture = find_fixture(device, *fixture_id); !fixture) return util::err(fixture.error());
        auto gruppe = find_gruppe(device, *gruppe_id);
        if (!gruppe) return util::err(gruppe.error());
        remove_from_every_gruppe(device, *fixture_id);
        std::vector<std::string>& ids = (*gruppe)->fixture_ids;
        insert_at(ids, position->value_or(ids.size()), *fixture_id);
        return {};
    });
}

// Succeeds also for a fixture in no group, and does not ask whether the fixture exists.
Reply unassign_fixture_from_gruppe(CommandRequest& request) {
    auto device_id = request.text("deviceId");
    auto fixture_id = request.text("fixtureId");
    if (auto failed = Reply::first_failure(device_id, fixture_id)) return *failed;
    return change_device(request, *device_id, [&](model::Device& device) -> util::Status {
        remove_from_every_gruppe(device, *fixture_id);
        return {};
    });
}

// The clean-up of ids of fixtures the device no longer has comes first and stays, whatever follows.
Reply reorder_fixture_in_gruppe(CommandRequest& request) {
    auto device_id = request.text("deviceId");
    auto gruppe_id = request.text("gruppeId");
    auto fixture_id = request.text("fixtureId");
    auto new_index = request.u64("newIndex");
    if (auto failed = Reply::first_failure(device_id, gruppe_id, fixture_id, new_index)) return *failed;
    return change_device(request, *device_id, [&](model::Device& device) -> util::Status {
        drop_dangling_ids(device);
        auto gruppe = find_gruppe(device, *gruppe_id);
        if (!gruppe) return util::err(gruppe.error());
        std::vector<std::string>& ids = (*gruppe)->fixture_ids;
        auto found = std::find(ids.begin(), ids.end(), *fixture_id);
        if (found == ids.end()) {
            return util::err(fmt::format("Fixture '{}' ist nicht in Gruppe '{}'", *fixture_id, *gruppe_id));
        }
        ids.erase(found);
        insert_at(ids, *new_index, *fixture_id);
        return {};
    });
}

void add(Dispatcher& dispatcher, std::string_view name, CommandBody body) {
    auto added = dispatcher.add(name, std::move(body));
    (void)added;  // every name here is in the table
}

}  // namespace

void register_group_commands(Dispatcher& dispatcher) {
    add(dispatcher, "add_fixture_gruppe", add_fixture_gruppe);
    add(dispatcher, "remove_fixture_gruppe", remove_fixture_gruppe);
    add(dispatcher, "rename_fixture_gruppe", rename_fixture_gruppe);
    add(dispatcher, "assign_fixture_to_gruppe", assign_fixture_to_gruppe);
    add(dispatcher, "unassign_fixture_from_gruppe", unassign_fixture_from_gruppe);
    add(dispatcher, "reorder_fixture_in_gruppe", reorder_fixture_in_gruppe);
}

}  // namespace lumavant::commands

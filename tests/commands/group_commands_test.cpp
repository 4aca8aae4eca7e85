/*
 * Checks the commands that create, rename and remove fixture groups and those that place fixtures
 * in them. The tests share a prepared Studio with one device, four fixtures and two empty groups;
 * its helpers send a command and hand back the raw reply, and the resulting id lists are compared
 * in order. Setup events are cleared, so update counts there start at zero. Two rules run through
 * the cases: a fixture sits in at most one group after an assignment, and a position refers to the
 * list once the moved fixture has been taken out.
 */
#include <gtest/gtest.h>

#include "device_test_support.h"

namespace lumavant::commands {
namespace {

using testing::Studio;
using Ids = std::vector<std::string>;

// One device with fixtures f0..f3 and groups A and B.
struct GroupStudio : Studio {
    // Order matters: the fixtures and groups need the device id, and clearing the events last
    // drops the updates that the setup caused.
    GroupStudio() {
        device = add_device();
        for (int i = 0; i < 4; ++i) fixtures.push_back(add_fixture(device, 1));
        a = ok("add_fixture_gruppe", json::Value::object({{"deviceId", device}, {"name", "A"}}))["id"].as_string();
        b = ok("add_fixture_gruppe", json::Value::object({{"deviceId", device}, {"name", "B"}}))["id"].as_string();
        events->clear();
    }

    // Returns the reply unchecked so that a test can expect a failure. Without a position the key
    // is left out entirely, which appends the fixture.
    Reply assign(const std::string& gruppe, int fixture, std::optional<std::uint64_t> position = std::nullopt) {
        json::Value args = json::Value::object({{"deviceId", device}, {"gruppeId", gruppe}, {"fixtureId", fixtures[fixture]}});
        if (position) args.set("position", *position);
        return call("assign_fixture_to_gruppe", args);
    }
    // Takes a fixture id where assign takes an index into the fixtures list.
    Reply reorder(const std::string& gruppe, const std::string& fixture_id, std::uint64_t index) {
        return call("reorder_fixture_in_gruppe", json::Value::object({{"deviceId", device},
                                                                     {"gruppeId", gruppe},
                                                                     {"fixtureId", fixture_id},
                                                                     {"newIndex", index}}));
    }
    // Searches the first device only. An unknown group records a test failure and yields an empty
    // list; ADD_FAILURE is used because the fatal ASSERT macros can't be used in a function that
    // returns a value.
    Ids ids_of(const std::string& gruppe) {
        // Held in a local so that the references used in the loop stay valid.
        const std::vector<model::Device> all = devices();
        for (const model::FixtureGruppe& g : all[0].fixture_gruppen) {
            if (g.id == gruppe) return g.fixture_ids;
        }
        ADD_FAILURE() << "no group " << gruppe;
        return {};
    }
    // Turns fixture numbers into the generated ids, so expected lists can be written as {2, 0, 3}.
    Ids names(const std::vector<int>& indices) {
        Ids out;
        for (int i : indices) out.push_back(fixtures[i]);
        return out;
    }

    std::string device;
    // Ids in order of creation; the index is the number the tests use for a fixture.
    Ids fixtures;
    std::string a;
    std::string b;
};

TEST(GroupCommands, AddRenameAndRemoveGroups) {
    Studio studio;
    std::string device = studio.add_device();
    json::Value first = studio.ok("add_fixture_gruppe", json::Value::object({{"deviceId", device}, {"name", "Front"}}));
    // Group names needn't be unique, so a second "Front" is accepted with an id of its own.
    json::Value second = studio.ok("add_fixture_gruppe", json::Value::object({{"deviceId", device}, {"name", "Front"}}));
    EXPECT_EQ(first["id"].as_string().size(), 36u);
    EXPECT_NE(first["id"], second["id"]);
    EXPECT_EQ(first["name"], json::Value("Front"));
    EXPECT_EQ(first["fixture_ids"], json::Value(json::Array{}));

    // An empty name is allowed. The other "Front" must stay as it is, which shows that the group
    // is found by id and not by name.
    studio.ok("rename_fixture_gruppe", json::Value::object({{"deviceId", device}, {"gruppeId", first["id"]}, {"name", ""}}));
    auto gruppen = studio.devices()[0].fixture_gruppen;
    ASSERT_EQ(gruppen.size(), 2u);
    EXPECT_EQ(gruppen[0].name, "");
    EXPECT_EQ(gruppen[1].name, "Front");

    studio.ok("remove_fixture_gruppe", json::Value::object({{"deviceId", device}, {"gruppeId", first["id"]}}));
    gruppen = studio.devices()[0].fixture_gruppen;
    ASSERT_EQ(gruppen.size(), 1u);
    EXPECT_EQ(json::Value(gruppen[0].id), second["id"]);
    // One device, two groups, one rename and one removal.
    EXPECT_EQ(studio.updates(), 5u);

    const std::string missing = "Gruppe mit ID '" + first["id"].as_string() + "' nicht gefunden";
    EXPECT_EQ(studio.error("remove_fixture_gruppe", json::Value::object({{"deviceId", device}, {"gruppeId", first["id"]}})),
              missing);
    EXPECT_EQ(studio.error("rename_fixture_gruppe",
                           json::Value::object({{"deviceId", device}, {"gruppeId", first["id"]}, {"name", "x"}})),
              missing);
    EXPECT_EQ(studio.error("add_fixture_gruppe", json::Value::object({{"deviceId", "d"}, {"name", "x"}})),
              "Device mit ID 'd' nicht gefunden");
    EXPECT_EQ(studio.updates(), 5u);
}

TEST(GroupCommands, AssignMovesAFixtureIntoExactlyOneGroup) {
    GroupStudio studio;
    // The parameters a and b hide nothing in the studio: the group ids are reached as studio.a and
    // studio.b. Both groups are compared after each step, so a fixture left behind in its old
    // group is noticed.
    auto expect = [&](const std::vector<int>& a, const std::vector<int>& b, const char* what) {
        EXPECT_EQ(studio.ids_of(studio.a), studio.names(a)) << what;
        EXPECT_EQ(studio.ids_of(studio.b), studio.names(b)) << what;
    };
    ASSERT_TRUE(studio.assign(studio.a, 0).ok);
    ASSERT_TRUE(studio.assign(studio.a, 1).ok);
    ASSERT_TRUE(studio.assign(studio.a, 2).ok);
    expect({0, 1, 2}, {}, "appended in order");
    ASSERT_TRUE(studio.assign(studio.b, 1).ok);
    expect({0, 2}, {1}, "taken out of A");
    // Fixture 2 leaves {0, 2} first and then goes in at 0, giving {2, 0}.
    ASSERT_TRUE(studio.assign(studio.a, 2, 0).ok);
    expect({2, 0}, {1}, "to the front of its own group");
    ASSERT_TRUE(studio.assign(studio.a, 3, 2).ok);
    expect({2, 0, 3}, {1}, "position equal to the length appends");
    ASSERT_TRUE(studio.assign(studio.b, 0, 99).ok);
    expect({2, 3}, {1, 0}, "position beyond the length appends");
    // Taking fixture 0 out of {1, 0} leaves {1}, and position 1 is then the end, so the list comes
    // out the same.
    ASSERT_TRUE(studio.assign(studio.b, 0, 1).ok);
    expect({2, 3}, {1, 0}, "reinserted where it was");
    // Eight successful assignments, including the last one, which changed no order but still sent
    // an update.
    EXPECT_EQ(studio.updates(), 8u);
}

TEST(GroupCommands, AssignChecksTheFixtureBeforeTheGroup) {
    GroupStudio studio;
    // The device is real and both other ids are unknown, so the message reveals which lookup comes
    // first.
    Reply both_missing = studio.call("assign_fixture_to_gruppe", json::Value::object({{"deviceId", studio.device},
                                                                                      {"gruppeId", "g"},
                                                                                      {"fixtureId", "f"}}));
    EXPECT_EQ(both_missing.value, json::Value("Fixture mit ID 'f' nicht gefunden"));
    EXPECT_EQ(studio.assign("g", 0).value, json::Value("Gruppe mit ID 'g' nicht gefunden"));
    EXPECT_EQ(studio.updates(), 0u);
}

TEST(GroupCommands, UnassignNeedsNeitherAGroupNorAFixture) {
    GroupStudio studio;
    ASSERT_TRUE(studio.assign(studio.a, 0).ok);
    ASSERT_TRUE(studio.assign(studio.a, 1).ok);
    // One grouped fixture, one in no group and one id that doesn't exist: all three succeed.
    for (const std::string& id : {studio.fixtures[0], studio.fixtures[3], std::string("nothing")}) {
        studio.ok("unassign_fixture_from_gruppe", json::Value::object({{"deviceId", studio.device}, {"fixtureId", id}}));
    }
    EXPECT_EQ(studio.ids_of(studio.a), studio.names({1}));
    // Two assignments and three unassignments; the two that had nothing to remove send an update
    // too.
    EXPECT_EQ(studio.updates(), 5u);
}

TEST(GroupCommands, ReorderMovesWithinTheGroup) {
    struct Case {
        int moved;
        std::uint64_t new_index;
        std::vector<int> after;
    };
    // The index counts after removal: moving fixture 0 to 2 turns {0, 1, 2} into {1, 2} and then
    // {1, 2, 0}. Indices 3 and 99 lie past the end and are held to it.
    const std::vector<Case> cases = {
        {0, 2, {1, 2, 0}}, {0, 99, {1, 2, 0}}, {2, 0, {2, 0, 1}}, {1, 1, {0, 1, 2}}, {0, 3, {1, 2, 0}},
    };
    for (const Case& c : cases) {
        GroupStudio studio;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(studio.assign(studio.a, i).ok);
        Reply moved = studio.reorder(studio.a, studio.fixtures[c.moved], c.new_index);
        ASSERT_TRUE(moved.ok) << json::to_compact(moved.value);
        EXPECT_EQ(studio.ids_of(studio.a), studio.names(c.after)) << c.moved << " to " << c.new_index;
    }
}

// Ids of fixtures the device no longer has (a replaced device list, a file) go at the next reorder
// on that device, from every group, even when the reorder itself fails.
TEST(GroupCommands, ReorderDropsDanglingIdsFirst) {
    GroupStudio studio;
    {
        // Written straight into the state, because assigning an unknown fixture is refused. The
        // lock is released at the end of the block, before the first reorder.
        auto locked = studio.state->lock();
        auto& gruppen = locked->devices[0].fixture_gruppen;
        gruppen[0].fixture_ids = {"ghost", studio.fixtures[0], studio.fixtures[1], "ghost"};
        gruppen[1].fixture_ids = {studio.fixtures[2], "old"};
    }
    // The reorder fails on its group, yet both groups have lost their dangling ids afterwards,
    // including the doubled "ghost".
    EXPECT_EQ(studio.reorder("no-group", studio.fixtures[0], 0).value, json::Value("Gruppe mit ID 'no-group' nicht gefunden"));
    EXPECT_EQ(studio.ids_of(studio.a), studio.names({0, 1}));
    EXPECT_EQ(studio.ids_of(studio.b), studio.names({2}));
    // The failed call cleaned the lists without sending an update.
    EXPECT_EQ(studio.updates(), 0u);

    // The fixture exists, but in the other group, so this is a different error from an unknown
    // fixture.
    EXPECT_EQ(studio.reorder(studio.b, studio.fixtures[0], 0).value,
              json::Value("Fixture '" + studio.fixtures[0] + "' ist nicht in Gruppe '" + studio.b + "'"));
    EXPECT_EQ(studio.updates(), 0u);
    EXPECT_TRUE(studio.reorder(studio.a, studio.fixtures[1], 0).ok);
    EXPECT_EQ(studio.ids_of(studio.a), studio.names({1, 0}));
    EXPECT_EQ(studio.updates(), 1u);
}

TEST(GroupCommands, UnknownDeviceFailsEveryGroupCommand) {
    Studio studio;
    // The Studio has no device at all. Unassign is included because it tolerates an unknown
    // fixture but not an unknown device.
    const std::vector<std::pair<std::string, json::Value>> calls = {
        {"remove_fixture_gruppe", json::Value::object({{"deviceId", "d"}, {"gruppeId", "g"}})},
        {"rename_fixture_gruppe", json::Value::object({{"deviceId", "d"}, {"gruppeId", "g"}, {"name", "n"}})},
        {"assign_fixture_to_gruppe", json::Value::object({{"deviceId", "d"}, {"gruppeId", "g"}, {"fixtureId", "f"}})},
        {"unassign_fixture_from_gruppe", json::Value::object({{"deviceId", "d"}, {"fixtureId", "f"}})},
        {"reorder_fixture_in_gruppe",
         json::Value::object({{"deviceId", "d"}, {"gruppeId", "g"}, {"fixtureId", "f"}, {"newIndex", 0}})},
    };
    for (const auto& [command, args] : calls) {
        EXPECT_EQ(studio.error(command, args), "Device mit ID 'd' nicht gefunden") << command;
    }
    EXPECT_EQ(studio.updates(), 0u);
}

}  // namespace
}  // namespace lumavant::commands

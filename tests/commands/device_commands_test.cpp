/*
 * Runs the commands that add, list, change and remove devices, and checks the reply, the device
 * list in the state and the count of update events. Where events are counted, an accepted change
 * adds one and a refused one adds none, so a refusal shows in both the list and the count.
 * Arguments start from connection and are extended or altered by with. Each test, and each case of
 * the protocol table, builds its own Studio, so counts and lists start from nothing.
 */
#include <regex>

#include <gtest/gtest.h>

#include "device_test_support.h"

namespace lumavant::commands {
namespace {

using testing::Studio;

// The port parameter has 16 bits, so a test that needs a larger value must put it in afterwards
// through with.
json::Value connection(std::string name, std::string ip, std::uint16_t port) {
    return json::Value::object({{"name", name}, {"ip", ip}, {"port", port}});
}

// Takes the arguments by value, so the caller's object stays as it was. The tests use it to add a
// key such as "id" and to replace one, as with a port of 70000.
json::Value with(json::Value args, std::string_view key, json::Value value) {
    args.set(key, std::move(value));
    return args;
}

// The whole text must match: lower-case hex digits, a 4 at the start of the third group for the
// version, and 8, 9, a or b at the start of the fourth for the variant.
bool is_uuid_v4(const std::string& id) {
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(id, form);
}

TEST(DeviceCommands, AddDeviceAppendsANewArtNetDevice) {
    Studio studio;
    EXPECT_EQ(studio.ok("list_devices"), json::Value(json::Array{}));
    json::Value first = studio.ok("add_device", connection("Dach", "10.0.0.5", 6454));
    // The same name and address as before are no conflict; the two devices differ by their id.
    json::Value second = studio.ok("add_device", connection("Dach", "10.0.0.5", 6454));

    EXPECT_TRUE(is_uuid_v4(first["id"].as_string())) << first["id"].as_string();
    EXPECT_NE(first["id"], second["id"]);
    EXPECT_EQ(first["name"], json::Value("Dach"));
    EXPECT_EQ(first["protocol"], json::Value("ArtNet"));
    EXPECT_EQ(first["connection"], json::Value::object({{"ip", "10.0.0.5"}, {"port", 6454}}));
    EXPECT_EQ(first["fixtures"], json::Value(json::Array{}));
    EXPECT_EQ(first["status"], json::Value("Disconnected"));
    // The key has to be present with a null value, which the null check alone would not make
    // plain.
    EXPECT_TRUE(first.contains("export_konfiguration"));
    EXPECT_TRUE(first["export_konfiguration"].is_null());
    EXPECT_EQ(first["fixture_gruppen"], json::Value(json::Array{}));
    EXPECT_EQ(first["sacn_priority"], json::Value(100));

    json::Value listed = studio.ok("list_devices");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], first);
    EXPECT_EQ(listed[1], second);
    // One event for each of the two adds, none for the two list_devices calls.
    EXPECT_EQ(studio.updates(), 2u);
}

TEST(DeviceCommands, NamesAndAddressesAreNotChecked) {
    Studio studio;
    // An empty name, a text that is no address and port 0 are stored as given.
    json::Value device = studio.ok("add_device", connection("", "not an address", 0));
    EXPECT_EQ(device["connection"], json::Value::object({{"ip", "not an address"}, {"port", 0}}));
}

TEST(DeviceCommands, ArgumentsAreReadInOrder) {
    Studio studio;
    // rfind with position 0 can match at the very start only, so a result of 0 means "starts
    // with". The port 70000 is above 65535, the largest 16-bit value.
    EXPECT_EQ(studio.error("add_device", with(connection("A", "1.2.3.4", 0), "port", 70000))
                  .rfind("invalid args `port` for command `add_device`: ", 0),
              0u);
    EXPECT_EQ(studio.error("add_device", json::Value::object({{"name", "A"}, {"port", 6454}})),
              "invalid args `ip` for command `add_device`: command add_device missing required key ip");
    // Both wrong: only the first in reading order is reported.
    EXPECT_EQ(studio.error("add_device", json::Value::object({{"name", "A"}, {"port", 70000}})),
              "invalid args `ip` for command `add_device`: command add_device missing required key ip");
    // The arguments are refused before anything is added or announced.
    EXPECT_TRUE(studio.devices().empty());
    EXPECT_EQ(studio.updates(), 0u);
}

TEST(DeviceCommands, UnknownIdsAreReportedWithTheIdUnchanged) {
    Studio studio;
    studio.add_device();
    // The trailing blank must come back in the message, so the id is neither trimmed nor shortened
    // on the way.
    const std::string id = "Nope ";
    const std::string text = "Device mit ID 'Nope ' nicht gefunden";
    EXPECT_EQ(studio.error("remove_device", json::Value::object({{"id", id}})), text);
    // The remaining arguments are valid here, which leaves the id as the one cause of the refusal.
    EXPECT_EQ(studio.error("update_device", with(connection("A", "1.2.3.4", 1), "id", id)), text);
    EXPECT_EQ(studio.error("update_udp_protocol_device",
                           with(with(connection("A", "1.2.3.4", 1), "id", id), "protocol", "Sacn")),
              text);
    EXPECT_EQ(studio.error("set_sacn_priority", json::Value::object({{"deviceId", id}, {"priority", 1}})), text);
    EXPECT_EQ(studio.devices().size(), 1u);
    // The single event comes from add_device in the setup.
    EXPECT_EQ(studio.updates(), 1u);
}

TEST(DeviceCommands, RemoveDeviceKeepsTheOrderOfTheOthers) {
    Studio studio;
    std::string a = studio.add_device("A");
    std::string b = studio.add_device("B");
    std::string c = studio.add_device("C");
    // Taking out the middle device shows that the last one moves up and does not change places
    // with the first.
    studio.ok("remove_device", json::Value::object({{"id", b}}));
    auto devices = studio.devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].id, a);
    EXPECT_EQ(devices[1].id, c);
    studio.ok("remove_device", json::Value::object({{"id", a}}));
    studio.ok("remove_device", json::Value::object({{"id", c}}));
    EXPECT_EQ(json::to_compact(studio.ok("list_devices")), "[]");
    // Three adds and three removals.
    EXPECT_EQ(studio.updates(), 6u);
}

TEST(DeviceCommands, UpdateDeviceMakesAnArtNetDeviceAndKeepsTheRest) {
    Studio studio;
    // The device starts as sACN with a fixture and a priority other than the default 100, so that
    // the update below can show what it replaces and what it leaves.
    std::string id = studio.add_udp_device("Sacn", "", 5568);
    std::string fixture = studio.add_fixture(id, 10);
    studio.ok("set_sacn_priority", json::Value::object({{"deviceId", id}, {"priority", 50}}));
    // No protocol is passed: this command sets ArtNet by itself, besides the name and the
    // connection.
    studio.ok("update_device", with(connection("Neu", "10.1.1.1", 6455), "id", id));
    model::Device device = studio.devices()[0];
    EXPECT_EQ(device.name, "Neu");
    EXPECT_EQ(device.connection, (model::ConnectionInfo{"10.1.1.1", 6455}));
    EXPECT_EQ(device.protocol, model::DeviceProtocol::ArtNet);
    EXPECT_EQ(device.sacn_priority, 50u);
    ASSERT_EQ(device.fixtures.size(), 1u);
    EXPECT_EQ(device.fixtures[0].id, fixture);
}

TEST(DeviceCommands, UdpProtocolTexts) {
    struct Case {
        const char* text;
        std::optional<const char*> protocol;  // none: refused
    };
    // The text must match exactly. Another case or a trailing blank is refused, and so is
    // "ArtNet", although it is a protocol that devices can have.
    const std::vector<Case> cases = {
        {"Tpm2", "Tpm2"}, {"Sacn", "Sacn"}, {"tpm2", std::nullopt}, {"SACN", std::nullopt},
        {"ArtNet", std::nullopt}, {"", std::nullopt}, {"Sacn ", std::nullopt},
    };
    for (const Case& c : cases) {
        Studio studio;
        Reply added = studio.call("add_udp_protocol_device", with(connection("U", "10.0.0.1", 65506), "protocol", c.text));
        if (c.protocol) {
            ASSERT_TRUE(added.ok) << c.text;
            EXPECT_EQ(added.value["protocol"], json::Value(*c.protocol)) << c.text;
            EXPECT_EQ(added.value["sacn_priority"], json::Value(100)) << c.text;
            EXPECT_EQ(added.value["status"], json::Value("Disconnected")) << c.text;
            EXPECT_EQ(studio.updates(), 1u) << c.text;
        } else {
            ASSERT_FALSE(added.ok) << c.text;
            // The refused text is quoted unchanged, so for the empty one the message ends right
            // after the colon and the blank.
            EXPECT_EQ(added.value, json::Value(std::string("Unbekanntes UDP-Protokoll: ") + c.text));
            EXPECT_TRUE(studio.devices().empty()) << c.text;
            EXPECT_EQ(studio.updates(), 0u) << c.text;
        }
    }
}

// A refused protocol text leaves name, address and protocol as they were.
TEST(DeviceCommands, UpdateUdpProtocolDeviceChecksTheProtocolFirst) {
    Studio studio;
    std::string id = studio.add_udp_device("Tpm2", "10.0.0.6", 65506);
    // devices() returns a copy, so this keeps the old state, and the comparison below covers the
    // device as a whole and not just the three fields sent.
    const model::Device before = studio.devices()[0];
    EXPECT_EQ(studio.error("update_udp_protocol_device",
                           with(with(connection("Neu", "10.9.9.9", 1), "id", id), "protocol", "ArtNet")),
              "Unbekanntes UDP-Protokoll: ArtNet");
    EXPECT_EQ(studio.devices()[0], before);
    EXPECT_EQ(studio.updates(), 1u);

    studio.ok("update_udp_protocol_device", with(with(connection("Neu", "10.9.9.9", 1), "id", id), "protocol", "Sacn"));
    model::Device after = studio.devices()[0];
    EXPECT_EQ(after.name, "Neu");
    EXPECT_EQ(after.connection, (model::ConnectionInfo{"10.9.9.9", 1}));
    EXPECT_EQ(after.protocol, model::DeviceProtocol::Sacn);
    EXPECT_EQ(studio.updates(), 2u);
}

TEST(DeviceCommands, SacnPriorityIsLimitedTo200) {
    Studio studio;
    std::string id = studio.add_device();
    // Values from 201 to 255 are lowered to 200 without an error, and smaller ones, 0 included,
    // are stored as given.
    for (auto [given, stored] : std::vector<std::pair<int, int>>{{255, 200}, {201, 200}, {200, 200}, {0, 0}, {150, 150}}) {
        studio.ok("set_sacn_priority", json::Value::object({{"deviceId", id}, {"priority", given}}));
        EXPECT_EQ(studio.devices()[0].sacn_priority, stored) << given;
    }
    // 256 is no longer lowered but refused while the argument is read, so the 150 from the last
    // pass of the loop stays.
    EXPECT_EQ(studio.error("set_sacn_priority", json::Value::object({{"deviceId", id}, {"priority", 256}}))
                  .rfind("invalid args `priority` for command `set_sacn_priority`: ", 0),
              0u);
    EXPECT_EQ(studio.devices()[0].sacn_priority, 150u);
}

}  // namespace
}  // namespace lumavant::commands

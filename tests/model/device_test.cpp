/*
 * Checks the JSON form of device lists, with their connections, fixture groups and export layouts.
 * One helper builds the text of a minimal device and appends further members, and another builds a
 * device with its optional members filled for tests that write, copy and read back. Most error
 * cases pin the column as well as the message, so they depend on the exact length of the minimal
 * text. Further tests cover the array forms, the defaults for omitted members, and a list saved to
 * a file in chunks.
 */
#include "model/device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json/file.h"
#include "util/fs.h"
#include "util/temp_dir.h"

namespace lumavant::model {
namespace {

constexpr std::string_view kConnection = R"("connection":{"ip":"10.0.0.5","port":6454})";

// A device list of one device whose object holds the six required members and then `more`.
std::string device_text(std::string_view more = "") {
    // `more` must begin with a comma. The text in front of it is 132 characters long, which the
    // expected columns build on: a member of 20 characters, such as sacn_priority with 256, ends
    // at column 152. Changing a name or address here shifts those columns.
    return std::string(R"([{"id":"d1","name":"Controller","protocol":"ArtNet",)") + std::string(kConnection) +
           R"(,"fixtures":[],"status":"Disconnected")" + std::string(more) + "}]";
}

// Sets values that differ from the minimal device, so that a member lost in writing or reading
// shows up in a comparison. The backslash in the name needs an escape in JSON, and the status text
// holds a character outside ASCII.
Device sample_device() {
    Device d;
    d.id = "d1";
    d.name = "Controller \\ 1";
    d.protocol = DeviceProtocol::Sacn;
    d.connection = {"192.168.1.20", 5568};
    LedFixture strip;
    strip.id = "f1";
    strip.name = "Strip";
    strip.led_count = 60;
    strip.color_order = {2, 1, 0};
    // Copied from the strip, so whatever is not changed below, such as the 60 LEDs and the colour
    // order, is the same. The pixel offset of 60 places it right behind the strip's pixels.
    LedFixture matrix = strip;
    matrix.id = "f2";
    matrix.name = "Matrix";
    matrix.led_type = LedType::RGBW;
    matrix.matrix_breite = 8;
    matrix.pixel_offset = 60;
    d.fixtures = {strip, matrix};
    d.status = DeviceStatus::error("Zeitüberschreitung");
    d.export_konfiguration = ExportKonfiguration{
        {{"Port 1", 170, 1, 0, LedType::RGB, false}, {"DMX", 0, 1, 7, LedType::RGBW, true}}, 4};
    // The first group lists its ids against the order of the fixtures, so sorting them would break
    // the round trip. The second covers a group without fixtures.
    d.fixture_gruppen = {{"g1", "Alle", {"f2", "f1"}}, {"g2", "Leer", {}}};
    d.sacn_priority = 200;
    return d;
}

TEST(DeviceJson, MinimalObjectTakesTheDefaultsAndWritesAllNineMembers) {
    auto list = parse_device_list(device_text());
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    const Device& d = list->front();
    EXPECT_FALSE(d.export_konfiguration.has_value());
    EXPECT_TRUE(d.fixture_gruppen.empty());
    EXPECT_EQ(d.sacn_priority, 100);
    // Defaults are written out rather than left off: the missing layout becomes null, the groups
    // an empty array and the priority 100.
    EXPECT_EQ(write_device_compact(d),
              R"({"id":"d1","name":"Controller","protocol":"ArtNet","connection":{"ip":"10.0.0.5","port":6454},)"
              R"("fixtures":[],"status":"Disconnected","export_konfiguration":null,"fixture_gruppen":[],)"
              R"("sacn_priority":100})");
}

TEST(DeviceJson, WrittenListReadsBackEqualInBothForms) {
    // The default Device covers the other end, empty texts and lists, next to the filled one.
    const std::vector<Device> devices = {sample_device(), Device{}};
    const std::string pretty = write_device_list_pretty(devices);
    const std::string compact = write_device_list_compact(devices);
    for (const std::string& text : {pretty, compact}) {
        auto back = parse_device_list(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, devices);
    }
    // Pins the indentation of two spaces per level, and below it that the umlaut is written as it
    // is and that no newline ends the text.
    EXPECT_NE(pretty.find("\n  {\n    \"id\": \"d1\",\n"), std::string::npos) << pretty;
    EXPECT_NE(pretty.find("\"status\": {\n      \"Error\": \"Zeitüberschreitung\"\n    },"), std::string::npos);
    EXPECT_NE(pretty.back(), '\n');
}

// A list many chunks long, saved through json::write_file, holds the string writers' bytes.
TEST(DeviceJson, ListSavedInChunksHoldsTheStringWritersBytes) {
    std::vector<Device> devices;
    for (int i = 0; i < 400; ++i) {
        Device d = sample_device();
        d.id = "d" + std::to_string(i);
        // Even entries keep the error status, an object in JSON, and odd ones get a plain text, so
        // both forms occur all through the list.
        d.status = i % 2 ? DeviceStatus::connected() : d.status;
        devices.push_back(std::move(d));
    }
    devices.push_back(Device{});
    lumavant::testing::TempDir dir;
    ASSERT_TRUE(json::write_file(dir / "c.json", json::Style::Compact, [&](json::Writer& w) { json::write(w, devices); }));
    ASSERT_TRUE(json::write_file(dir / "p.json", json::Style::Indented, [&](json::Writer& w) { json::write(w, devices); }));
    const std::string compact = write_device_list_compact(devices);
    const std::string pretty = write_device_list_pretty(devices);
    // Without this size the comparison below would prove little: the list has to span more than
    // two chunks for text to be split between writes.
    ASSERT_GT(compact.size(), 2 * json::FileSink::kChunkBytes);
    EXPECT_EQ(*util::read_file(dir / "c.json"), compact);
    EXPECT_EQ(*util::read_file(dir / "p.json"), pretty);
}

TEST(DeviceJson, StatusAndProtocolForms) {
    struct Case {
        std::string members;  // replaces the protocol and status of the minimal device
        DeviceProtocol protocol;
        DeviceStatus status;
    };
    // A variant without data reads both as a plain text and as an object with null, as Sacn and
    // Disconnected show. The error status carries its text as the value of the Error key.
    const Case cases[] = {
        {R"("protocol":{"Sacn":null},"status":"Connected")", DeviceProtocol::Sacn, DeviceStatus::connected()},
        {R"("protocol":"Tpm2","status":{"Disconnected":null})", DeviceProtocol::Tpm2, DeviceStatus::disconnected()},
        {R"("protocol":"ArtNet","status":{"Error":"kaputt"})", DeviceProtocol::ArtNet, DeviceStatus::error("kaputt")},
    };
    for (const Case& c : cases) {
        // Protocol and status come last here, behind the connection and the fixtures, so the case
        // also shows that members are not bound to the order in which they are written.
        const std::string text = std::string(R"([{"id":"d","name":"n",)") + std::string(kConnection) +
                                 R"(,"fixtures":[],)" + c.members + "}]";
        auto list = parse_device_list(text);
        ASSERT_TRUE(list) << text << ": " << list.error();
        EXPECT_EQ(list->front().protocol, c.protocol) << text;
        EXPECT_EQ(list->front().status, c.status) << text;
    }
    Device d = sample_device();
    EXPECT_NE(write_device_compact(d).find(R"("status":{"Error":"Zeitüberschreitung"})"), std::string::npos);
    EXPECT_EQ(device_protocol_name(DeviceProtocol::Tpm2), "Tpm2");
}

TEST(DeviceJson, ArrayFormLeavesTheLastThreeMembersOff) {
    // Six elements are the least a device in array form needs. The connection is an array as well,
    // with the ip first and the port second.
    const std::string six = std::string(R"([["d","n","ArtNet",["1.2.3.4",6454],[],"Connected"]])");
    auto list = parse_device_list(six);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->front().connection, (ConnectionInfo{"1.2.3.4", 6454}));
    EXPECT_EQ(list->front().sacn_priority, 100);
    EXPECT_TRUE(list->front().fixture_gruppen.empty());

    auto nine = parse_device_list(R"([["d","n","ArtNet",["1.2.3.4",6454],[],"Connected",null,[],7]])");
    ASSERT_TRUE(nine) << nine.error();
    EXPECT_EQ(nine->front().sacn_priority, 7);
}

TEST(DeviceJson, ReadErrorsNameTheFaultAndItsPosition) {
    struct Case {
        std::string text;
        std::string error;
    };
    // A missing member is reported at the closing brace of its object: the first text has that
    // brace at column 22. The first required member in declaration order is named, so a device
    // with only a protocol lacks its id. A repeated member is reported right behind its second
    // key. An array that is too short names the full count of 9, although six elements would do,
    // and one with ten fails at the tenth as trailing characters. 256 and 65536 are the first
    // values past u8 and u16.
    const Case cases[] = {
        {R"([{"id":"d","name":"n"}])", "missing field `protocol` at line 1 column 22"},
        {R"([{"protocol":"ArtNet"}])", "missing field `id` at line 1 column 22"},
        {device_text(R"(,"sacn_priority":256)"), "invalid value: integer `256`, expected u8 at line 1 column 152"},
        {device_text(R"(,"export_konfiguration":null,"export_konfiguration":null)"),
         "duplicate field `export_konfiguration` at line 1 column 183"},
        {R"([{"id":"d","name":"n","protocol":"artnet"}])",
         "unknown variant `artnet`, expected one of `ArtNet`, `Tpm2`, `Sacn` at line 1 column 41"},
        {R"([{"id":"d","name":"n","protocol":"ArtNet","connection":{"ip":"1","port":65536}}])",
         "invalid value: integer `65536`, expected u16 at line 1 column 77"},
        {R"([{"id":"d","name":"n","protocol":"ArtNet","connection":{"port":1}}])",
         "missing field `ip` at line 1 column 65"},
        {R"([{"id":"d","name":"n","protocol":"ArtNet","connection":["1"]}])",
         "invalid length 1, expected struct ConnectionInfo with 2 elements at line 1 column 60"},
        {R"([{"id":"d","name":"n","protocol":"ArtNet","connection":["1",1],"fixtures":[],"status":"Error"}])",
         "invalid type: unit variant, expected newtype variant at line 1 column 93"},
        {R"([{"id":"d","name":"n","protocol":"ArtNet","connection":["1",1],"fixtures":null}])",
         "invalid type: null, expected a sequence at line 1 column 78"},
        {R"([["d","n","ArtNet",["1.2.3.4",6454],[]]])",
         "invalid length 5, expected struct Device with 9 elements at line 1 column 39"},
        {R"([["d","n","ArtNet",["1.2.3.4",6454],[],"Connected",null,[],100,1]])",
         "trailing characters at line 1 column 64"},
        {R"({"d":1})", "invalid type: map, expected a sequence at line 1 column 0"},
        {device_text() + " x", "trailing characters at line 1 column 136"},
    };
    for (const Case& c : cases) {
        auto list = parse_device_list(c.text);
        ASSERT_FALSE(list) << c.text;
        EXPECT_EQ(list.error(), c.error) << c.text;
    }
}

TEST(DeviceJson, UnknownMembersAreSkippedButMustBeValidJson) {
    // The device must equal the one read without the extra member, so nothing of the nested value
    // may leak into it.
    auto skipped = parse_device_list(device_text(R"(,"extra":[1,{"a":[null,"x"]}])"));
    ASSERT_TRUE(skipped) << skipped.error();
    EXPECT_EQ(skipped->front(), parse_device_list(device_text())->front());
    // The column is that of the bracket that stands where a value should be, inside the skipped
    // member. Skipping therefore still parses the nested value.
    auto malformed = parse_device_list(device_text(R"(,"extra":[1,{"a":]}])"));
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error(), "expected value at line 1 column 150");
}

TEST(DeviceJson, EmptyArrayIsAnEmptyList) {
    auto list = parse_device_list(" [ ] ");
    ASSERT_TRUE(list) << list.error();
    EXPECT_TRUE(list->empty());
}

TEST(DeviceJson, ReadersStopBehindTheirValue) {
    // The 7 behind the object shows where the reader stands afterwards. If read_device took too
    // much or too little, read_int would not find the number.
    json::Reader r(R"({"id":"d","name":"n","protocol":"Sacn","connection":["ip",1],"fixtures":[],"status":"Connected"} 7)");
    auto device = read_device(r);
    ASSERT_TRUE(device) << device.error();
    EXPECT_EQ(device->protocol, DeviceProtocol::Sacn);
    std::uint64_t seven = 0;
    ASSERT_TRUE(r.read_int(seven, "u64"));
    EXPECT_EQ(seven, 7u);
}

TEST(DeviceJson, ValueListsMembersByKey) {
    // The value lists its keys in alphabetical order, unlike the writers, which start with id and
    // name. Code that compares the two forms must not rely on the order of members.
    json::Value v = json::to_value(sample_device());
    ASSERT_TRUE(v.is_object());
    std::vector<std::string> keys;
    for (const json::Member& m : v.as_object()) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"connection", "export_konfiguration", "fixture_gruppen", "fixtures", "id",
                                              "name", "protocol", "sacn_priority", "status"}));
    EXPECT_EQ(v["status"], json::Value::object({{"Error", "Zeitüberschreitung"}}));
}

TEST(DeviceCopy, SharesNothingWithTheOriginal) {
    const Device original = sample_device();
    Device copy = original;
    // The changes reach a fixture, a port inside the optional layout and the ids of a group. The
    // original is then compared with a freshly built sample, so a shared part at any of these
    // places would show.
    copy.fixtures[0].name = "changed";
    copy.export_konfiguration->ports[0].name = "changed";
    copy.fixture_gruppen[0].fixture_ids.clear();
    EXPECT_EQ(original, sample_device());
}

TEST(GroupJson, GroupsAndPortsReadTheirFormsAndErrors) {
    struct Case {
        std::string more;  // members appended to the minimal device
        std::string error;  // empty: reads
    };
    // Groups, layouts and ports read as objects and as arrays. 65535 is the largest port count a
    // u16 takes, and 65536 is refused. A port in array form needs five elements, since only
    // ist_aux may be left off, yet the error for four names all 6. The port object that lacks both
    // pixel_count and start_address is reported for pixel_count alone, and a 1 is not accepted as
    // a boolean.
    const Case cases[] = {
        {R"(,"fixture_gruppen":[{"id":"g","name":"n","fixture_ids":[]}])", ""},
        {R"(,"fixture_gruppen":[["g","n",["f1","f2"]]])", ""},
        {R"(,"fixture_gruppen":[{"id":"g","name":"n"}])", "missing field `fixture_ids` at line 1 column 173"},
        {R"(,"fixture_gruppen":[{"id":"g","name":"n","fixture_ids":null}])",
         "invalid type: null, expected a sequence at line 1 column 191"},
        {R"(,"fixture_gruppen":[["g","n"]])",
         "invalid length 2, expected struct FixtureGruppe with 3 elements at line 1 column 161"},
        {R"(,"export_konfiguration":{"ports":[],"controller_port_anzahl":65535})", ""},
        {R"(,"export_konfiguration":{"ports":[],"controller_port_anzahl":65536})",
         "invalid value: integer `65536`, expected u16 at line 1 column 198"},
        {R"(,"export_konfiguration":{"ports":[]})", "missing field `controller_port_anzahl` at line 1 column 168"},
        {R"(,"export_konfiguration":{})", "missing field `ports` at line 1 column 158"},
        {R"(,"export_konfiguration":[[["p",10,1,0,"RGB"]],2])", ""},
        {R"(,"export_konfiguration":[[["p",10,1,0]],2])",
         "invalid length 4, expected struct ControllerPort with 6 elements at line 1 column 170"},
        {R"(,"export_konfiguration":{"ports":[{"name":"p","start_universe":0,"led_type":"RGB"}],"controller_port_anzahl":1})",
         "missing field `pixel_count` at line 1 column 214"},
        {R"(,"export_konfiguration":{"ports":[{"name":"p","pixel_count":1,"start_address":1,"start_universe":0,"led_type":"RGB","ist_aux":1}],"controller_port_anzahl":1})",
         "invalid type: integer `1`, expected a boolean at line 1 column 259"},
    };
    for (const Case& c : cases) {
        auto list = parse_device_list(device_text(c.more));
        // An empty error marks a text that must read; the others must match message and column
        // exactly.
        if (c.error.empty()) {
            EXPECT_TRUE(list) << c.more << ": " << list.error();
        } else {
            ASSERT_FALSE(list) << c.more;
            EXPECT_EQ(list.error(), c.error) << c.more;
        }
    }
}

TEST(GroupJson, PortWithoutIstAuxIsAPixelPortAndLayoutsKeepPortOrder) {
    // One port is an object without ist_aux, the other an array with all six elements, so both
    // forms are mixed in one list.
    auto list = parse_device_list(device_text(
        R"(,"export_konfiguration":{"ports":[{"name":"b","pixel_count":2,"start_address":3,"start_universe":4,"led_type":"CCT"},)"
        R"(["a",5,6,7,"RGBW",true]],"controller_port_anzahl":8})"));
    ASSERT_TRUE(list) << list.error();
    // Refers into the list, which must outlive it. The port named b has to stay in front of a, as
    // in the text.
    const ExportKonfiguration& layout = *list->front().export_konfiguration;
    ASSERT_EQ(layout.ports.size(), 2u);
    EXPECT_EQ(layout.ports[0], (ControllerPort{"b", 2, 3, 4, LedType::CCT, false}));
    EXPECT_EQ(layout.ports[1], (ControllerPort{"a", 5, 6, 7, LedType::RGBW, true}));
    // The defaulted ist_aux is written as false, so the text gains a member that the input did not
    // have.
    EXPECT_NE(write_device_compact(list->front())
                  .find(R"("export_konfiguration":{"ports":[{"name":"b","pixel_count":2,"start_address":3,)"
                        R"("start_universe":4,"led_type":"CCT","ist_aux":false},{"name":"a")"),
              std::string::npos);
}

TEST(GroupJson, ExportLayoutReaderTakesNoNullAndOptionalReaderDoes) {
    // The required reader refuses null, and the error stands at column 4, behind the word. The
    // optional reader takes the same text as success with no value, so its callers have to check
    // the result first and the optional second.
    json::Reader r("null");
    auto required = read_export_konfiguration(r);
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error(), "invalid type: null, expected struct ExportKonfiguration at line 1 column 4");
    json::Reader o("null");
    auto optional = read_optional_export_konfiguration(o);
    ASSERT_TRUE(optional) << optional.error();
    EXPECT_FALSE(optional->has_value());
}

// Pins the member order id, name, fixture_ids and a text without spaces for a single group written
// on its own.
TEST(GroupJson, CompactGroupWriter) {
    EXPECT_EQ(write_fixture_gruppe_compact(FixtureGruppe{"g", "Links", {"a", "b"}}),
              R"({"id":"g","name":"Links","fixture_ids":["a","b"]})");
}

}  // namespace
}  // namespace lumavant::model

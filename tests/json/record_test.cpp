// Record tables: object and array forms, presence kinds, widths, enumerations, the error texts with
// their columns, and the three written forms.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/json.h"

namespace test_records {

// In JSON this appears by the names in its table below, not by number, so the order of the
// enumerators does not reach the text.
enum class Protocol { ArtNet, Tpm2, Sacn };

// Both members are required, so the array form needs exactly two elements. Device holds it once as
// a required member and once as an optional one, which exercises nested errors and null.
struct Connection {
    std::string ip;
    std::uint16_t port = 0;
    bool operator==(const Connection&) const = default;
};

// The members stand in the same order as in the table. The last test initialises a Device as an
// aggregate, so moving a member here changes what that list means.
struct Device {
    std::string id;
    std::string name;
    Protocol protocol = Protocol::ArtNet;
    Connection connection;
    std::vector<std::uint8_t> order;
    std::optional<Connection> backup;
    std::vector<std::string> groups;
    // The table repeats this 100 as its default, so a Device built in code and one parsed without
    // "priority" agree. Change both together.
    std::uint8_t priority = 100;
    bool operator==(const Device&) const = default;
};

// This record gathers the presence kinds and modifiers that Device does not use. It has no
// equality operator, so the tests compare single members or the written text.
struct Sample {
    std::uint64_t count = 0;
    std::optional<double> bpm;
    float gain = 1.0f;
    std::int32_t x = 0;
    std::optional<std::string> old;
    std::optional<std::string> interp;
    std::string label;
    std::optional<std::uint64_t> min_leds;
};

// An enumeration with data, read through begin_variant.
struct DeviceState {
    // The order must match the two name lists in the codec below: reading casts a list index to
    // Kind, and writing uses Kind as an index. A new enumerator needs an entry at the same place
    // in both.
    enum class Kind { Connected, Disconnected, Error } kind = Kind::Connected;
    // Filled and written for Error alone. For the other kinds the codec neither sets nor writes
    // it.
    std::string message;
    bool operator==(const DeviceState&) const = default;
};

}  // namespace test_records

using namespace test_records;

// With a semicolon the macro line declares, and with a body, as further down, it defines.
// Declaring all four first frees the bodies from having to stand in order of use.
LUMAVANT_JSON_ENUM(test_records::Protocol);
LUMAVANT_JSON_RECORD(test_records::Connection);
LUMAVANT_JSON_RECORD(test_records::Device);
LUMAVANT_JSON_RECORD(test_records::Sample);

LUMAVANT_JSON_ENUM(test_records::Protocol) {
    using enum test_records::Protocol;
    // The order of the pairs is the order in which an "unknown variant" error lists the names, so
    // reordering them changes the expected texts below.
    static const json::EnumTable<test_records::Protocol> table{{ArtNet, "ArtNet"}, {Tpm2, "Tpm2"}, {Sacn, "Sacn"}};
    return table;
}

LUMAVANT_JSON_RECORD(test_records::Connection) {
    // The name given here is what errors print, as in "expected struct Connection". The table is a
    // local static, built once on the first call.
    static const json::RecordTable<Connection> table("Connection",
        json::required("ip", &Connection::ip),
        json::required("port", &Connection::port));
    return table;
}

// The order of entries sets three things: the order of written members, the position of each
// element in the array form, and which missing member is reported first. With {"protocol":"Sacn"}
// four required members are missing and `id` is named. The five required entries come first, so an
// array may stop after "order".
LUMAVANT_JSON_RECORD(test_records::Device) {
    static const json::RecordTable<Device> table("Device",
        json::required("id", &Device::id),
        json::required("name", &Device::name),
        json::required("protocol", &Device::protocol),
        json::required("connection", &Device::connection),
        json::required("order", &Device::order),
        json::optional("backup", &Device::backup),
        json::defaulted("groups", &Device::groups),
        json::defaulted("priority", &Device::priority, 100));
    return table;
}

// The difference between or_null and optional shows in the array form: "bpm" must have an element
// there, even if null, while "old" and the later entries may be left off the end. The usize tag
// changes the type name in errors, so "count" reports "expected usize" although the member is a
// uint64_t.
LUMAVANT_JSON_RECORD(test_records::Sample) {
    static const json::RecordTable<Sample> table("Sample",
        json::required("count", &Sample::count).as(json::usize),
        json::or_null("bpm", &Sample::bpm),
        json::defaulted("gain", &Sample::gain, 1.0f),
        json::defaulted("x", &Sample::x),
        json::optional("old", &Sample::old).never_written(),
        json::optional("interp", &Sample::interp).omit_when_none(),
        json::defaulted("label", &Sample::label).alias("titel"),
        json::optional("min_leds", &Sample::min_leds).as(json::usize));
    return table;
}

template <>
struct lumavant::json::Codec<DeviceState> {
    // Two spellings are accepted, a bare string such as "Connected" and an object with one member
    // such as {"Error":"boom"}. begin_variant matches the name against the list, and payload tells
    // whether the object form was met and a value is still to be read.
    static json::Status read(json::Reader& r, DeviceState& out) {
        static const json::VariantNames names{"Connected", "Disconnected", "Error"};
        auto head = r.begin_variant(names);
        if (!head) return util::err(head.error());
        // This relies on the list above having the order of Kind: "Error" is index 2 and
        // Kind::Error is 2.
        out.kind = static_cast<DeviceState::Kind>(head->index);
        if (out.kind == DeviceState::Kind::Error) {
            // A bare "Error" names the variant but brings no message, so it is refused before
            // read_string looks for one.
            if (!head->payload) return r.invalid_type("unit variant", "newtype variant");
            if (auto s = r.read_string(out.message); !s) return s;
        } else if (head->payload) {
            // A variant without data may still come in object form, but its value must then be
            // null, as in {"Disconnected":null}.
            if (auto s = r.read_null(); !s) return s;
        }
        // The object form still has its closing brace to take, and a second member is refused
        // there. A bare string opened nothing, so there is nothing to end.
        return head->payload ? r.end_variant() : json::Status{};
    }
    // Variants without data come out as a bare string whichever form was read, so
    // {"Disconnected":null} is written back as "Disconnected". Error becomes an object with one
    // member.
    static void write(json::Writer& w, const DeviceState& v) {
        static const char* names[] = {"Connected", "Disconnected", "Error"};
        if (v.kind != DeviceState::Kind::Error) {
            w.string(names[static_cast<int>(v.kind)]);
            return;
        }
        w.begin_object();
        w.key("Error");
        w.string(v.message);
        w.end_object();
    }
    // The Value is made from the text that write() gives, so the two forms cannot drift apart and
    // a change of format is made in one place.
    static json::Value to_value(const DeviceState& v) {
        std::string out;
        json::Writer w(out);
        write(w, v);
        return *json::parse_value(out);
    }
};

namespace {

using namespace lumavant;

// A case text carries a "|" where the reader is expected to stop; the error must end with that line
// and column.
struct Case {
    std::string text;
    std::string error;  // without the position
};

struct Marked {
    std::string text;
    std::string position;
};

Marked unmark(const std::string& marked) {
    Marked m;
    std::size_t line = 1, column = 0;
    bool found = false;
    for (char c : marked) {
        if (c == '|' && !found) {
            found = true;
            m.position = " at line " + std::to_string(line) + " column " + std::to_string(column);
            continue;
        }
        m.text.push_back(c);
        if (!found) {
            if (c == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
    }
    return m;
}

// Success becomes a text of its own, so a case that wrongly parses fails with a readable
// difference instead of reading an error that is not there.
template <class T>
std::string parse_error(const std::string& text) {
    auto r = json::parse<T>(text);
    return r ? "(no error)" : r.error();
}

// The whole message with its position must match, not just a part of it. A mismatch does not stop
// the loop, so one run shows every failing case.
template <class T>
void expect_errors(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const Marked m = unmark(c.text);
        EXPECT_EQ(parse_error<T>(m.text), c.error + m.position) << "input: " << m.text;
    }
}

// Holds the five required members and nothing else, so what the reader fills in for the other
// three can be seen. It also serves as the good first element in NoPartialRecordOnFailure.
const char* kDevice = R"({"id":"d","name":"n","protocol":"ArtNet","connection":{"ip":"1.2.3.4","port":6454},"order":[]})";

TEST(JsonRecord, ObjectFormWithDefaults) {
    auto d = json::parse<Device>(kDevice);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->id, "d");
    EXPECT_EQ(d->connection.port, 6454);
    EXPECT_FALSE(d->backup);
    EXPECT_TRUE(d->groups.empty());
    EXPECT_EQ(d->priority, 100);
}

// Keys are matched by case, so "ID" is unknown and does not count as a second "id". Unknown values
// are skipped whole, however deeply nested. The backup also shows that a record in array form may
// stand inside one in object form.
TEST(JsonRecord, MembersInAnyOrderAndUnknownKeysSkipped) {
    auto d = json::parse<Device>(
        R"({"priority":7,"extra":[1,{"a":[2,null]}],"order":[2,1],"connection":{"port":1,"ip":"x","z":{}},
            "protocol":{"Sacn":null},"name":"n","id":"d","ID":"ignored","backup":["y",2],"groups":["g"]})");
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->protocol, Protocol::Sacn);
    EXPECT_EQ(d->order, (std::vector<std::uint8_t>{2, 1}));
    EXPECT_EQ(d->backup, (Connection{"y", 2}));
    EXPECT_EQ(d->groups, std::vector<std::string>{"g"});
    EXPECT_EQ(d->priority, 7);
}

// Five elements reach the last required member, and the other three take their defaults. To give a
// later element, the earlier ones must be filled in, which is why null stands for "backup" in the
// full form.
TEST(JsonRecord, ArrayForm) {
    auto short_form = json::parse<Device>(R"(["d","n","Tpm2",["x",1],[3]])");
    ASSERT_TRUE(short_form) << short_form.error();
    EXPECT_EQ(short_form->protocol, Protocol::Tpm2);
    EXPECT_EQ(short_form->priority, 100);
    auto full = json::parse<Device>(R"(["d","n","Tpm2",["x",1],[3],null,["g"],9])");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->priority, 9);
    auto object = json::parse<Device>(R"({"id":"d","name":"n","protocol":"Tpm2","connection":{"ip":"x","port":1},
        "order":[3],"backup":null,"groups":["g"],"priority":9})");
    ASSERT_TRUE(object);
    EXPECT_EQ(*full, *object);
}

// The bar shows how far the reader has gone when it gives up. A string, number or literal is
// consumed before its type is refused, while a sequence or map is refused in front of its bracket.
// A duplicate is reported right after the second key, before its value, and a missing member once
// the closing brace is read.
TEST(JsonRecord, MissingDuplicateAndWrongTypes) {
    expect_errors<Device>({
        {R"({"id":"d","name":"n","connection":{"ip":"x","port":1},"order":[]}|)", "missing field `protocol`"},
        {R"({"protocol":"Sacn"}|)", "missing field `id`"},
        {"{\n  \"id\": \"d\"\n}|", "missing field `name`"},
        {R"({"id":"d","name":"n","protocol":"ArtNet","connection":{"ip":"x"}|,"order":[]})", "missing field `port`"},
        {R"({"id":"d","id"|:"e"})", "duplicate field `id`"},
        {R"({"backup":null,"backup"|:null})", "duplicate field `backup`"},
        {R"({"id":5|})", "invalid type: integer `5`, expected a string"},
        {R"({"id":-5|})", "invalid type: integer `-5`, expected a string"},
        {R"({"id":null|})", "invalid type: null, expected a string"},
        {R"({"id":true|})", "invalid type: boolean `true`, expected a string"},
        {R"({"id":-2.5|})", "invalid type: floating point `-2.5`, expected a string"},
        {R"({"id":1e2|})", "invalid type: floating point `100.0`, expected a string"},
        {R"({"id":|[1]})", "invalid type: sequence, expected a string"},
        {R"({"id":|{}})", "invalid type: map, expected a string"},
        {R"({"priority":"a\"b\\c\nd\u0001"|})", R"(invalid type: string "a\"b\\c\nd\u{1}", expected u8)"},
        {R"({"order":null|})", "invalid type: null, expected a sequence"},
        {R"({"order":|{}})", "invalid type: map, expected a sequence"},
        {R"({"order":[1,"a"|]})", "invalid type: string \"a\", expected u8"},
        {R"({"connection":"x"|})", "invalid type: string \"x\", expected struct Connection"},
        {R"({"connection":null|})", "invalid type: null, expected struct Connection"},
        {"\"x\"|", "invalid type: string \"x\", expected struct Device"},
        {"5|", "invalid type: integer `5`, expected struct Device"},
        {"  null|", "invalid type: null, expected struct Device"},
        {"|", "EOF while parsing a value"},
        {R"({"id":"d","name":|)", "EOF while parsing a value"},
        {"{\n  \"id\":\n    12|\n}", "invalid type: integer `12`, expected a string"},
    });
}

// Two errors are kept apart: an integer outside the range is an "invalid value", and a number of
// the float kind is an "invalid type" even when whole, as 7.0 is. By the same rule
// 18446744073709551616 counts as floating point for the port, since it no longer fits 64 bits.
TEST(JsonRecord, IntegerWidths) {
    expect_errors<Device>({
        {R"({"priority":256|})", "invalid value: integer `256`, expected u8"},
        {R"({"priority":-1|})", "invalid value: integer `-1`, expected u8"},
        {R"({"priority":7.0|})", "invalid type: floating point `7.0`, expected u8"},
        {R"({"priority":1e2|})", "invalid type: floating point `100.0`, expected u8"},
        {R"({"priority":-0|})", "invalid type: floating point `-0.0`, expected u8"},
        {R"({"order":[1,0,256|]})", "invalid value: integer `256`, expected u8"},
        {R"({"connection":{"port":65536|}})", "invalid value: integer `65536`, expected u16"},
        {R"({"connection":{"port":18446744073709551616|}})",
         "invalid type: floating point `1.8446744073709552e19`, expected u16"},
    });
    expect_errors<Sample>({
        {R"({"count":-1|})", "invalid value: integer `-1`, expected usize"},
        {R"({"count":2.0|})", "invalid type: floating point `2.0`, expected usize"},
        {R"({"count":1,"x":2147483648|})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"count":1,"x":-2147483649|})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"count":1,"min_leds":-1|})", "invalid value: integer `-1`, expected usize"},
        {R"({"count":1,"min_leds":2.5|})", "invalid type: floating point `2.5`, expected usize"},
    });
    // The limits belong to the range: 65535, 0, 255 and the lowest i32 must pass, while their
    // neighbours above are refused.
    auto edge = json::parse<Device>(R"({"id":"d","name":"n","protocol":"Sacn","connection":{"ip":"x","port":65535},
        "order":[0,255],"priority":255})");
    ASSERT_TRUE(edge) << edge.error();
    EXPECT_EQ(edge->connection.port, 65535);
    auto s = json::parse<Sample>(R"({"count":18446744073709551615,"x":-2147483648,"min_leds":0})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->count, 18446744073709551615u);
    EXPECT_EQ(s->x, std::numeric_limits<std::int32_t>::min());
    // The optional must hold zero here. A reader that took 0 for "not given" would leave it empty
    // and fail.
    EXPECT_EQ(s->min_leds, 0u);
}

// The reader takes the key it expects next, variant names and short integers in place, without the
// general scan; whatever the text holds instead must read as the scan reads it.
TEST(JsonRecord, KeysNamesAndIntegersTakenInPlaceReadAsScannedOnes) {
    auto d = json::parse<Device>(
        "{\"i\\u0064\" : \"d\",\"name\"\n:\"n\",\"protocol\"  :  \"Tpm\\u0032\",\"connection\":{\"ip\":\"x\",\"port\":0},"
        "\"order\":[0,9,255],\"backup\":null,\"groups\":[],\"priority\":1}");
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->id, "d");
    EXPECT_EQ(d->protocol, Protocol::Tpm2);
    EXPECT_EQ(d->order, (std::vector<std::uint8_t>{0, 9, 255}));
    EXPECT_EQ(d->priority, 1);
    // These have 19 and 20 digits and both fit 64 bits, but the second is above the signed maximum
    // of 9223372036854775807. A quick path for short integers must neither cut nor overflow them.
    auto s = json::parse<Sample>(R"({"count":1234567890123456789,"min_leds":12345678901234567890})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->count, 1234567890123456789u);
    EXPECT_EQ(s->min_leds, 12345678901234567890u);
    // Near matches are the risk of comparing in place: "i" and "idd" share a start with "id", as
    // "Tpm" and "Tpm2x" do with "Tpm2". Each must be taken as a different name. The input may also
    // end right after a match.
    expect_errors<Device>({
        {R"({"i":1,"idd":2,"ID":3}|)", "missing field `id`"},
        {R"({"id"|)", "EOF while parsing an object"},
        {R"({"id"}|)", "expected `:`"},
        {R"({"id" "|d"})", "expected `:`"},
        {R"({"name":"n","id":"d","name"|:"m"})", "duplicate field `name`"},
        {R"({"id":"d","name":"n","protocol":"Tpm2x"|})", "unknown variant `Tpm2x`, expected one of `ArtNet`, `Tpm2`, `Sacn`"},
        {R"({"id":"d","name":"n","protocol":"Tpm"|})", "unknown variant `Tpm`, expected one of `ArtNet`, `Tpm2`, `Sacn`"},
        {R"({"id":"d","name":"n","protocol":"Tpm2|)", "EOF while parsing a string"},
    });
    // A number that begins like a short integer may go on differently. 00 is no valid number, 1E2
    // turns into a float, and in 3x the number ends at 3, so the x is an error of the enclosing
    // object.
    expect_errors<Sample>({
        {R"({"count":00|})", "invalid number"},
        {R"({"count":1E2|})", "invalid type: floating point `100.0`, expected usize"},
        {R"({"count":3|)", "EOF while parsing an object"},
        {R"({"count":3x|})", "expected `,` or `}`"},
    });
}

// Too few elements are noticed at the closing bracket, and the message counts those present. One
// too many is noticed at its first byte, so the text reader reports "trailing characters" and not
// a length. A comma right before the bracket has its own error.
TEST(JsonRecord, ArrayFormLengths) {
    expect_errors<Device>({
        {R"(["d","n","ArtNet",{"ip":"x","port":1}]|)", "invalid length 4, expected struct Device with 8 elements"},
        {"[]|", "invalid length 0, expected struct Device with 8 elements"},
        {R"(["d","n","ArtNet",["x",1],[],null,[],100,5|])", "trailing characters"},
        {R"(["d","n","ArtNet",["x",1],[],null,[],100,]|)", "trailing comma"},
        {R"(["d","n","ArtNet",["x",1],[],null,[],100 5|])", "trailing characters"},
        {R"({"connection":[]|})", "invalid length 0, expected struct Connection with 2 elements"},
        {R"({"connection":["x"]|})", "invalid length 1, expected struct Connection with 2 elements"},
        {R"({"connection":["x",1,2|]})", "trailing characters"},
        {R"({"connection":["x",1,]|})", "trailing comma"},
    });
    // "X or null" without a stated default must stand in the array, null allowed.
    expect_errors<Sample>({{"[3]|", "invalid length 1, expected struct Sample with 8 elements"}});
    // Two elements are enough, since the remaining six entries have a default or may be absent.
    auto s = json::parse<Sample>("[3,null]");
    ASSERT_TRUE(s) << s.error();
    EXPECT_FALSE(s->bpm);
    EXPECT_EQ(s->gain, 1.0f);
    // Missing from an object, it is null.
    auto o = json::parse<Sample>(R"({"count":3})");
    ASSERT_TRUE(o) << o.error();
    EXPECT_FALSE(o->bpm);
}

// A value that is neither a string nor an object is refused after its first byte, so null stops at
// n|ull and is not named in the message. The object form must hold exactly one member whose value
// is null.
TEST(JsonRecord, Enumerations) {
    expect_errors<Device>({
        {R"({"protocol":"artnet"|})", "unknown variant `artnet`, expected one of `ArtNet`, `Tpm2`, `Sacn`"},
        {R"({"protocol":"ArtNet "|})", "unknown variant `ArtNet `, expected one of `ArtNet`, `Tpm2`, `Sacn`"},
        {R"({"protocol":n|ull})", "expected value"},
        {R"({"protocol":1|})", "expected value"},
        {R"({"protocol":t|rue})", "expected value"},
        {R"({"protocol":[|]})", "expected value"},
        {R"({"protocol":{"Sacn":1|}})", "invalid type: integer `1`, expected unit"},
        {R"({"protocol":{"Sacn":"x"|}})", "invalid type: string \"x\", expected unit"},
        {R"({"protocol":{"Sacn":null|,"x":1}})", "expected value"},
        {R"({"protocol":{}|})", "expected value"},
        {R"({"protocol":{"sacn"|:null}})", "unknown variant `sacn`, expected one of `ArtNet`, `Tpm2`, `Sacn`"},
        {R"({"protocol":{1|:null}})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"protocol":{"Sacn"}|})", "expected `:`"},
        {R"({"protocol":{"Sacn"|)", "EOF while parsing an object"},
        {R"({"protocol":{"Sacn":null|)", "EOF while parsing an object"},
    });
    // The wording depends on the number of names: one stands alone, two are joined by "or", and a
    // longer list starts with "one of".
    EXPECT_EQ(json::VariantNames({"A"}).expected(), "`A`");
    EXPECT_EQ(json::VariantNames({"look", "show"}).expected(), "`look` or `show`");
    EXPECT_EQ(json::VariantNames({"A", "B", "C"}).expected(), "one of `A`, `B`, `C`");
    EXPECT_EQ(json::enum_table<Protocol>().from_name("Tpm2"), Protocol::Tpm2);
    EXPECT_EQ(json::enum_table<Protocol>().name_of(Protocol::Sacn), "Sacn");
}

TEST(JsonRecord, EnumerationWithData) {
    // Gives either the error or the value written out again, so one string comparison covers both
    // outcomes.
    auto read = [](const std::string& text) -> std::string {
        auto s = json::parse<DeviceState>(text);
        if (!s) return s.error();
        return json::to_compact(*s);
    };
    EXPECT_EQ(read(R"("Connected")"), R"("Connected")");
    EXPECT_EQ(read(R"({"Disconnected":null})"), R"("Disconnected")");
    EXPECT_EQ(read(R"({"Error":"boom"})"), R"({"Error":"boom"})");
    EXPECT_EQ(read(R"("Error")"), "invalid type: unit variant, expected newtype variant at line 1 column 7");
    EXPECT_EQ(read(R"({"Error":null})"), "invalid type: null, expected a string at line 1 column 13");
    // {"Error":"x" is 12 bytes long, so the error falls on the comma: a second member is refused
    // before its key is read.
    EXPECT_EQ(read(R"({"Error":"x","y":1})"), "expected value at line 1 column 12");
    EXPECT_EQ(read(R"("Broken")"), "unknown variant `Broken`, expected one of `Connected`, `Disconnected`, `Error` at line 1 column 8");
    // The same from a Value, without a position.
    auto v = json::from_value<DeviceState>(json::Value("Error"));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "invalid type: unit variant, expected newtype variant");
    auto e = json::from_value<DeviceState>(json::Value::object({{"Error", "boom"}}));
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->message, "boom");
    // With Z beside Error there is no single variant to choose, so a Value with two members is
    // refused just as the text was.
    auto two = json::from_value<DeviceState>(json::Value::object({{"Error", "x"}, {"Z", 1}}));
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error(), "expected value");
}

// Both spellings fill one slot. Whichever comes second is the duplicate, the error uses the main
// name `label`, and "titel" is not used for writing.
TEST(JsonRecord, AliasCountsAsTheSameMember) {
    auto a = json::parse<Sample>(R"({"count":1,"titel":"t"})");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->label, "t");
    expect_errors<Sample>({
        {R"({"count":1,"titel":"t","label"|:"u"})", "duplicate field `label`"},
        {R"({"count":1,"label":"t","titel"|:"u"})", "duplicate field `label`"},
    });
    EXPECT_EQ(json::to_compact(*a), R"({"count":1,"bpm":null,"gain":1.0,"x":0,"label":"t","min_leds":null})");
}

// "old" is read but left out of both written forms, so its content is lost after a round trip.
// "interp" is written when it holds a value.
TEST(JsonRecord, NeverWrittenAndOmittedMembers) {
    auto s = json::parse<Sample>(R"({"count":1,"old":"o","interp":"bezier"})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->old, "o");
    EXPECT_EQ(json::to_compact(*s),
              R"({"count":1,"bpm":null,"gain":1.0,"x":0,"interp":"bezier","label":"","min_leds":null})");
    // Members of a Value come out sorted by key, whereas the direct writer keeps the order of the
    // table.
    EXPECT_EQ(json::to_compact(json::to_value(*s)),
              R"({"bpm":null,"count":1,"gain":1.0,"interp":"bezier","label":"","min_leds":null,"x":0})");
    // Once empty, "interp" loses its key altogether, while "min_leds", an optional without
    // omit_when_none, stays as null.
    s->interp.reset();
    EXPECT_EQ(json::to_compact(*s), R"({"count":1,"bpm":null,"gain":1.0,"x":0,"label":"","min_leds":null})");
}

// An integer is accepted for a float member, so 120 becomes 120.0. The reverse, a float for an
// integer member, is refused in IntegerWidths.
TEST(JsonRecord, Float32Members) {
    auto s = json::parse<Sample>(R"({"count":1,"gain":0.1,"bpm":120})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->gain, 0.1f);
    EXPECT_EQ(*s->bpm, 120.0);
    // In text the 32-bit member keeps its short form; in a Value it is widened to 64 bits.
    EXPECT_EQ(json::to_compact(*s), R"({"count":1,"bpm":120.0,"gain":0.1,"x":0,"label":"","min_leds":null})");
    EXPECT_EQ(json::to_compact(json::to_value(*s)),
              R"({"bpm":120.0,"count":1,"gain":0.10000000149011612,"label":"","min_leds":null,"x":0})");
    // Beyond the 32-bit range the value is refused instead of becoming infinite.
    expect_errors<Sample>({
        {R"({"count":1,"gain":1e39|})", "invalid value: floating point `1e39`, expected f32"},
        {R"({"count":1,"gain":-3.5e38|})", "invalid value: floating point `-3.5e38`, expected f32"},
        {R"({"count":1,"gain":3.4028236e38|})", "invalid value: floating point `3.4028236e38`, expected f32"},
        {R"({"count":1,"gain":null|})", "invalid type: null, expected f32"},
        {R"({"count":1,"gain":"1"|})", "invalid type: string \"1\", expected f32"},
        {R"({"count":1,"bpm":true|})", "invalid type: boolean `true`, expected f64"},
    });
    // The largest float is about 3.40282347e38, slightly below this text, but the text still
    // rounds to it and is accepted. 3.4028236e38 above lies past the rounding limit. A plain
    // comparison with the maximum would refuse both.
    auto max = json::parse<Sample>(R"({"count":1,"gain":3.4028235e38})");
    ASSERT_TRUE(max) << max.error();
    EXPECT_EQ(max->gain, std::numeric_limits<float>::max());
    // Being too small is not an error: the value rounds to zero, in contrast to one that is too
    // large.
    auto tiny = json::parse<Sample>(R"({"count":1,"gain":1e-50})");
    ASSERT_TRUE(tiny) << tiny.error();
    EXPECT_EQ(tiny->gain, 0.0f);
}

// Both members are written as null, but just one of them stops the reading. "bpm" allows null and
// would come back empty, while "gain" has a default for being absent and still refuses null.
TEST(JsonRecord, NonFiniteFloatsAreWrittenAsNullAndDoNotReadBack) {
    Sample s;
    s.count = 1;
    s.gain = std::nanf("");
    s.bpm = std::numeric_limits<double>::infinity();
    const std::string text = json::to_compact(s);
    EXPECT_EQ(text, R"({"count":1,"bpm":null,"gain":null,"x":0,"label":"","min_leds":null})");
    // The text up to and including the null of "gain" is 33 bytes: 11 for the brace, "count" and
    // its comma, 11 for "bpm" and its comma, and 11 for "gain".
    EXPECT_EQ(parse_error<Sample>(text), "invalid type: null, expected f32 at line 1 column 33");
    EXPECT_EQ(json::to_value(s)["gain"], json::Value());
}

TEST(JsonRecord, WrittenForms) {
    Device d;
    d.id = "d1";
    d.name = "Bühne \"A\"";
    d.protocol = Protocol::Sacn;
    d.connection = {"10.0.0.2", 5568};
    d.order = {1, 0, 2};
    d.groups = {};
    d.priority = 200;
    EXPECT_EQ(json::to_compact(d),
              R"({"id":"d1","name":"Bühne \"A\"","protocol":"Sacn","connection":{"ip":"10.0.0.2","port":5568},)"
              R"("order":[1,0,2],"backup":null,"groups":[],"priority":200})");
    EXPECT_EQ(json::to_pretty(d),
              "{\n"
              "  \"id\": \"d1\",\n"
              "  \"name\": \"Bühne \\\"A\\\"\",\n"
              "  \"protocol\": \"Sacn\",\n"
              "  \"connection\": {\n"
              "    \"ip\": \"10.0.0.2\",\n"
              "    \"port\": 5568\n"
              "  },\n"
              "  \"order\": [\n"
              "    1,\n"
              "    0,\n"
              "    2\n"
              "  ],\n"
              "  \"backup\": null,\n"
              "  \"groups\": [],\n"
              "  \"priority\": 200\n"
              "}");
    // The sorting applies at the top level, so "backup" comes first and "protocol" last. The array
    // keeps its order.
    EXPECT_EQ(json::to_compact(json::to_value(d)),
              R"({"backup":null,"connection":{"ip":"10.0.0.2","port":5568},"groups":[],"id":"d1",)"
              R"("name":"Bühne \"A\"","order":[1,0,2],"priority":200,"protocol":"Sacn"})");
    // Going through the pretty text and comparing whole records shows that white space and escapes
    // lose nothing.
    auto back = json::parse<Device>(json::to_pretty(d));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, d);
    auto list = json::parse<std::vector<Device>>(json::to_compact(std::vector<Device>{d, d}));
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->size(), 2u);
}

TEST(JsonRecord, ListAndMapCodecs) {
    EXPECT_EQ(parse_error<std::vector<Device>>("{}"), "invalid type: map, expected a sequence at line 1 column 0");
    auto empty = json::parse<std::vector<Device>>(" [ ] ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    using Map = std::unordered_map<std::string, double>;
    // In a map a repeated key is no error and the later value wins, so "a" ends as 3 and the size
    // is 2. Records refuse the same input as a duplicate field.
    auto m = json::parse<Map>(R"({"a":1,"b":2.5,"a":3})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->size(), 2u);
    EXPECT_EQ(m->at("a"), 3.0);
    EXPECT_EQ(parse_error<Map>("[]"), "invalid type: sequence, expected a map at line 1 column 0");
    // An unordered_map has no order of its own. Going through a Value sorts the keys, which makes
    // this text predictable.
    EXPECT_EQ(json::to_compact(json::to_value(Map{{"z", 1.0}, {"b", 2.0}})), R"({"b":2.0,"z":1.0})");
    using Pair = std::pair<double, double>;
    // Pairs and arrays have a fixed length with no defaults. A short one is reported after its
    // bracket, here at column 5, and a long one at its first extra element: [0.5,1,2 is 8 bytes.
    EXPECT_EQ(parse_error<Pair>("[0.5]"), "invalid length 1, expected a tuple of size 2 at line 1 column 5");
    EXPECT_EQ(parse_error<Pair>("[0.5,1,2]"), "trailing characters at line 1 column 8");
    EXPECT_EQ(parse_error<Pair>("null"), "invalid type: null, expected a tuple of size 2 at line 1 column 4");
    using Quad = std::array<double, 4>;
    EXPECT_EQ(parse_error<Quad>("[1,0,0]"), "invalid length 3, expected an array of length 4 at line 1 column 7");
    // The elements are doubles whatever their initialisers look like, so whole values are written
    // with ".0".
    EXPECT_EQ(json::to_compact(Quad{1, 0, 0.5, 1}), "[1.0,0.0,0.5,1.0]");
}

TEST(JsonRecord, ReadingFromBufferedContent) {
    // Buffered members keep document order and duplicates; the typed read afterwards applies the same
    // rules, with the position of the end of the buffered value.
    const std::string text = R"({"kind":"x","payload":{"id":"a","id":"b"},"arr":["d","n","ArtNet",["x",1],[],null,[],100,5]})";
    json::Reader r(text);
    // These hold members whose type is settled later. Buffering does not check for record rules,
    // so the repeated "id" and the ninth element pass here and are refused once a Device is read
    // from them.
    json::Content payload, arr;
    ASSERT_TRUE(r.begin_object("struct Outer"));
    std::string_view key;
    // After each key its value must be consumed before next_key is called again, which is why the
    // last branch skips instead of doing nothing. A false result marks the end of the object.
    for (;;) {
        auto more = r.next_key(key);
        ASSERT_TRUE(more);
        if (!*more) break;
        if (key == "payload") {
            ASSERT_TRUE(r.read_content(payload));
        } else if (key == "arr") {
            ASSERT_TRUE(r.read_content(arr));
        } else {
            ASSERT_TRUE(r.skip());
        }
    }
    // The outer reader has passed the closing brace by the time the sub-readers are made. Both
    // errors therefore carry the end of the whole text, not the place of the fault inside the
    // buffer.
    const std::string at = " at line 1 column " + std::to_string(text.size());
    {
        json::Reader sub = r.reader_for(payload);
        auto d = json::read<Device>(sub);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error(), "duplicate field `id`" + at);
    }
    {
        // A buffered array has a known length, so the message gives all nine elements. The same
        // input as text stops at the ninth with "trailing characters".
        json::Reader sub = r.reader_for(arr);
        auto d = json::read<Device>(sub);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error(), "invalid length 9, expected 8 elements in sequence" + at);
    }
    {
        // The same buffer can be read a second time, now as a plain Value, for which a duplicate
        // is no error. The position is whatever the caller hands in.
        json::Reader sub = json::Reader::over(payload, json::Position{4, 2});
        json::Value v;
        ASSERT_TRUE(sub.read_value(v));
        EXPECT_EQ(json::to_compact(v), R"({"id":"b"})");  // a Value keeps the later duplicate
    }
    // The array is put together by hand, each element coming from a small reader of its own. Three
    // elements are one too many for the pair read below.
    json::Content pair = json::Content::array();
    for (int i = 0; i < 3; ++i) {
        json::Content n;
        json::Reader nr("1");
        ASSERT_TRUE(nr.read_content(n));
        pair.push_back(std::move(n));
    }
    json::Reader pr = json::Reader::over(pair, json::Position{2, 3});
    auto p = json::read<std::pair<int, int>>(pr);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "invalid length 3, expected 2 elements in sequence at line 2 column 3");
}

// The same rules apply as for text, but errors end without a line and column. An array in a Value
// has a known length, so a third element is reported as a length, as with buffered content.
TEST(JsonRecord, ReadingFromValues) {
    json::Value args = json::Value::object({{"ip", "10.0.0.1"}, {"port", 70000}});
    auto c = json::from_value<Connection>(args);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "invalid value: integer `70000`, expected u16");
    auto missing = json::from_value<Connection>(json::Value::object({{"ip", "x"}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `port`");
    auto ok = json::from_value<Connection>(json::Value::array({"x", 80}));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->port, 80);
    auto extra = json::from_value<Connection>(json::Value::array({"x", 80, 1}));
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.error(), "invalid length 3, expected 2 elements in sequence");
    // A Value keeps the kind of its number, so 1.0 stays a float and is refused for the port, just
    // like 7.0 in text.
    auto float_port = json::from_value<Connection>(json::Value::object({{"ip", "x"}, {"port", 1.0}}));
    ASSERT_FALSE(float_port);
    EXPECT_EQ(float_port.error(), "invalid type: floating point `1.0`, expected u16");
    // Reading a Value as a Value must give back an equal one.
    auto v = json::from_value<json::Value>(args);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, args);
}

// A number, null and an empty object all give the same "expected value", since none of them names
// a variant. An object with a single member is accepted if its value is null.
TEST(JsonRecord, EnumerationsFromValues) {
    EXPECT_EQ(json::from_value<Protocol>(json::Value("Sacn")).value(), Protocol::Sacn);
    EXPECT_EQ(json::from_value<Protocol>(json::Value::object({{"Tpm2", nullptr}})).value(), Protocol::Tpm2);
    EXPECT_EQ(json::from_value<Protocol>(json::Value(1)).error(), "expected value");
    EXPECT_EQ(json::from_value<Protocol>(json::Value()).error(), "expected value");
    EXPECT_EQ(json::from_value<Protocol>(json::Value::object()).error(), "expected value");
    EXPECT_EQ(json::from_value<Protocol>(json::Value::object({{"Tpm2", 1}})).error(),
              "invalid type: integer `1`, expected unit");
    EXPECT_EQ(json::from_value<Protocol>(json::Value("sacn")).error(),
              "unknown variant `sacn`, expected one of `ArtNet`, `Tpm2`, `Sacn`");
    EXPECT_EQ(json::to_value(Protocol::Tpm2), json::Value("Tpm2"));
}

TEST(JsonRecord, BufferedReadsWithoutAPosition) {
    // A buffer taken from a Value has no text position to report.
    const json::Value args = json::Value::object({{"connection", json::Value::object({{"ip", "x"}})}});
    // No position is passed here, and the sub-reader made by reader_for inherits that lack. Its
    // error must then end after the message, with no made-up line or column.
    json::Reader r = json::Reader::over(args);
    ASSERT_TRUE(r.begin_object("struct Outer"));
    std::string_view key;
    // The value is asserted too, since it tells that a key was found. Without one there would be
    // no member to buffer.
    ASSERT_TRUE(r.next_key(key).value());
    json::Content held;
    ASSERT_TRUE(r.read_content(held));
    json::Reader sub = r.reader_for(held);
    EXPECT_EQ(json::read<Connection>(sub).error(), "missing field `port`");
}

// The first element is complete and the second lacks members. The whole list must fail and not
// return the one Device already read.
TEST(JsonRecord, NoPartialRecordOnFailure) {
    auto d = json::parse<std::vector<Device>>(std::string("[") + kDevice + R"(,{"id":"x"}])");
    ASSERT_FALSE(d);
    // rfind with start 0 checks that the error begins with this text. The position is left open,
    // as it depends on the length of kDevice.
    EXPECT_EQ(d.error().rfind("missing field `name`", 0), 0u) << d.error();
}

}  // namespace

// write_value_form: the text of the Value, without the Value, for every kind of codec.
template <class T>
std::string value_form_text(const T& v) {
    std::string out;
    {
        json::Writer w(out);
        json::write_value_form(w, v);
    }
    return out;
}

// Each expectation is built through to_value, not spelled out. The direct path must agree with it
// on sorted keys, widened floats, null for non-finite numbers and left-out members.
TEST(RecordWriteValueForm, GivesTheTextOfTheValue) {
    Sample sample;
    sample.count = 3;
    sample.bpm = 0.1;
    sample.gain = 0.1f;  // widened in the Value
    sample.x = -7;
    sample.old = "never written";
    sample.label = "Ü \"x\"\n";
    Sample bare;
    // Infinity has to become null on both paths, and the optional "interp", filled here and empty
    // in the other sample, covers both outcomes of omit_when_none.
    bare.gain = std::numeric_limits<float>::infinity();
    bare.interp = "bezier";
    Device device{"d1", "Streifen", Protocol::Sacn, {"10.0.0.1", 6454}, {2, 1, 0}, Connection{"::1", 1}, {"g"}, 7};
    using Map = std::unordered_map<std::string, std::optional<float>>;
    // The keys mix upper case, lower case and a letter of two bytes, so both paths must sort them
    // alike. The values cover null, the sign of a negative zero and a float whose widened digits
    // are longer.
    const Map map{{"z", 1.5f}, {"b", std::nullopt}, {"ä", 0.3f}, {"B", -0.0f}};
    EXPECT_EQ(value_form_text(sample), json::to_compact(json::to_value(sample)));
    EXPECT_EQ(value_form_text(bare), json::to_compact(json::to_value(bare)));
    EXPECT_EQ(value_form_text(device), json::to_compact(json::to_value(device)));
    EXPECT_EQ(value_form_text(Device{}), json::to_compact(json::to_value(Device{})));
    EXPECT_EQ(value_form_text(map), json::to_compact(json::to_value(map)));
    EXPECT_EQ(value_form_text(Map{}), "{}");
    // This type has a handwritten codec and no table, so it shows that the value form works for
    // such codecs too, here inside a list.
    const std::vector<DeviceState> states{{DeviceState::Kind::Error, "weg"}, {DeviceState::Kind::Connected, ""}};
    EXPECT_EQ(value_form_text(states), json::to_compact(json::to_value(states)));
    // Nests an array and an optional enumeration in a pair, so codecs that contain other codecs
    // have to pass the value form on to their parts.
    const std::pair<std::array<double, 2>, std::optional<Protocol>> pair{{0.5, 1e300}, Protocol::Tpm2};
    EXPECT_EQ(value_form_text(pair), json::to_compact(json::to_value(pair)));
}

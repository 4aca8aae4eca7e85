/*
 * Checks how LED fixtures are read from a JSON list, written back in compact and indented form,
 * and how their enumerations are named and parsed. The reading tests go through one helper that
 * reads a list and then insists that the text has ended. They cover objects, arrays by position,
 * default values and error texts including line and column. Because the columns are compared
 * exactly, the input texts must keep their spacing.
 */
#include "model/fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumavant::model {
namespace {

util::Result<std::vector<LedFixture>> read_fixtures(std::string_view text) {
    json::Reader r(text);
    auto list = read_led_fixture_list(r);
    if (!list) return list;
    // The list reader stops after the closing bracket, so text left behind it is noticed only
    // through this call.
    if (auto end = r.finish(); !end) return util::err(end.error());
    return list;
}

// One fixture in a list, the rest of the object given by `members`.
std::string fixture_text(std::string_view members) {
    return std::string(R"([{"id":"f1","name":"Strip","led_type":"RGB","start_address":1,"universe":0,"led_count":10)") +
           std::string(members) + "}]";
}

TEST(LedFixtureJson, MinimalObjectTakesTheNineDefaultsAndWritesAllFifteenMembers) {
    auto list = read_fixtures(fixture_text(""));
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    const LedFixture& f = list->front();
    EXPECT_EQ(f.pixel_offset, 0u);
    EXPECT_TRUE(f.color_order.empty());
    EXPECT_EQ(f.color_temperature_kelvin, 4000);
    EXPECT_EQ(f.matrix_breite, 0u);
    // The only one of the four flags that is on by default; a reader that filled missing members
    // with zeros would get it wrong.
    EXPECT_TRUE(f.matrix_serpentin);
    EXPECT_FALSE(f.matrix_vertikal);
    EXPECT_EQ(f.matrix_start, MatrixStart::ObenLinks);
    EXPECT_FALSE(f.channel_align);
    EXPECT_FALSE(f.reverse);
    EXPECT_EQ(write_led_fixture_compact(f),
              R"({"id":"f1","name":"Strip","led_type":"RGB","start_address":1,"universe":0,"led_count":10,)"
              R"("pixel_offset":0,"color_order":[],"color_temperature_kelvin":4000,"matrix_breite":0,)"
              R"("matrix_serpentin":true,"matrix_vertikal":false,"matrix_start":"ObenLinks",)"
              R"("channel_align":false,"reverse":false})");
}

TEST(LedFixtureJson, ArrayFormWithSixElementsTakesTheDefaults) {
    auto list = read_fixtures(R"([["f1","Strip","RGBW",5,2,30]])");
    ASSERT_TRUE(list) << list.error();
    // The members not set below keep the initial values of the struct, so the comparison also
    // shows that these match the defaults the reader fills in.
    LedFixture expected;
    expected.id = "f1";
    expected.name = "Strip";
    expected.led_type = LedType::RGBW;
    expected.start_address = 5;
    expected.universe = 2;
    expected.led_count = 30;
    EXPECT_EQ(list->front(), expected);
}

TEST(LedFixtureJson, EveryMemberReadsAndRoundTrips) {
    // The nine optional members get values other than their defaults, so one dropped in writing or
    // reading cannot pass unnoticed. The quotes in the name bring escaping into the round trip.
    LedFixture f;
    f.id = "a";
    f.name = "Matrix \"links\"";
    f.led_type = LedType::RGBCCT;
    f.start_address = 512;
    f.universe = 65535;
    f.led_count = 256;
    f.pixel_offset = 1000;
    f.color_order = {1, 0, 2, 4, 3};
    f.color_temperature_kelvin = 2700;
    f.matrix_breite = 16;
    f.matrix_serpentin = false;
    f.matrix_vertikal = true;
    f.matrix_start = MatrixStart::UntenRechts;
    f.channel_align = true;
    f.reverse = true;
    std::string pretty;
    json::Writer w(pretty, json::Style::Indented);
    write_led_fixture_pretty(w, f);
    // The writer produces a single object, while the reader expects a list, hence the brackets.
    auto back = read_fixtures("[" + pretty + "]");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->front(), f);
}

TEST(LedFixtureJson, EnumerationsReadAsNameOrAsOneMemberObjectWithNull) {
    struct Case {
        std::string members;
        LedType led_type;
        MatrixStart start;
    };
    // The led_type is left out of the common text and supplied by each case, because giving it
    // twice would be a duplicate error. The last case has no matrix_start and gets its default.
    const Case cases[] = {
        {R"("led_type":"RGBW","matrix_start":"ObenRechts")", LedType::RGBW, MatrixStart::ObenRechts},
        {R"("led_type":{"RGBW":null},"matrix_start":{"UntenLinks":null})", LedType::RGBW, MatrixStart::UntenLinks},
        {R"("led_type":"CCT")", LedType::CCT, MatrixStart::ObenLinks},
    };
    for (const Case& c : cases) {
        auto list = read_fixtures(R"([{"id":"f","name":"n","start_address":1,"universe":0,"led_count":1,)" +
                                  c.members + "}]");
        ASSERT_TRUE(list) << c.members << ": " << list.error();
        EXPECT_EQ(list->front().led_type, c.led_type) << c.members;
        EXPECT_EQ(list->front().matrix_start, c.start) << c.members;
    }
}

TEST(LedFixtureJson, ReadErrorsNameTheFaultAndItsPosition) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The column is where reading stopped. A duplicate is reported at the closing quote of the
    // repeated key: the common text has 89 characters, and the comma and "led_count" bring it to
    // 101, so the bad value -1 is never looked at. A missing member is noticed at the closing
    // brace, here column 57. An array needs at least six elements, and a sixteenth counts as
    // trailing characters.
    const Case cases[] = {
        {R"([{"id":"f","name":"n","led_type":"RGB","start_address":1}])",
         "missing field `universe` at line 1 column 57"},
        {fixture_text(R"(,"led_count":-1)"), "duplicate field `led_count` at line 1 column 101"},
        {R"([{"id":"f","name":"n","led_type":"RGB","start_address":1,"universe":0,"led_count":-1}])",
         "invalid value: integer `-1`, expected usize at line 1 column 84"},
        {R"([{"id":"f","name":"n","led_type":"RGB","start_address":1,"universe":0,"led_count":2.0}])",
         "invalid type: floating point `2.0`, expected usize at line 1 column 85"},
        {fixture_text(R"(,"color_order":[1,0,256])"), "invalid value: integer `256`, expected u8 at line 1 column 112"},
        {fixture_text(R"(,"color_order":null)"), "invalid type: null, expected a sequence at line 1 column 108"},
        {R"([{"id":"f","name":"n","led_type":"rgbw"}])",
         "unknown variant `rgbw`, expected one of `RGB`, `RGBW`, `RGBCCT`, `CCT` at line 1 column 39"},
        {R"([{"id":"f","name":"n","led_type":{"RGBW":1}}])", "invalid type: integer `1`, expected unit at line 1 column 42"},
        {R"([{"id":"f","name":"n","led_type":null}])", "expected value at line 1 column 34"},
        {fixture_text(R"(,"matrix_serpentin":1)"), "invalid type: integer `1`, expected a boolean at line 1 column 110"},
        {fixture_text(R"(,"start_address":65536)"), "duplicate field `start_address` at line 1 column 105"},
        {R"([{"id":"f","name":"n","led_type":"RGB","start_address":65536}])",
         "invalid value: integer `65536`, expected u16 at line 1 column 60"},
        {R"([["f","n","RGB",1,0]])", "invalid length 5, expected struct LedFixture with 15 elements at line 1 column 20"},
        {R"([["f","n","RGB",1,0,1,0,[],4000,0,true,false,"ObenLinks",false,false,1]])",
         "trailing characters at line 1 column 70"},
        {R"({"id":"f"})", "invalid type: map, expected a sequence at line 1 column 0"},
        {R"([5])", "invalid type: integer `5`, expected struct LedFixture at line 1 column 2"},
    };
    for (const Case& c : cases) {
        auto list = read_fixtures(c.text);
        // The error can be read only from a failed result, so a case that parses ends the test
        // here.
        ASSERT_FALSE(list) << c.text;
        EXPECT_EQ(list.error(), c.error) << c.text;
    }
}

TEST(LedFixture, ChannelsPerLedFollowTheLedType) {
    EXPECT_EQ(channels_per_led(LedType::RGB), 3u);
    EXPECT_EQ(channels_per_led(LedType::RGBW), 4u);
    EXPECT_EQ(channels_per_led(LedType::RGBCCT), 5u);
    EXPECT_EQ(channels_per_led(LedType::CCT), 2u);
    EXPECT_EQ(led_type_name(LedType::RGBCCT), "RGBCCT");
    EXPECT_EQ(matrix_start_name(MatrixStart::UntenRechts), "UntenRechts");
}

TEST(ParseMatrixStart, NamesPayloadsAndArguments) {
    EXPECT_EQ(*parse_matrix_start("ObenRechts"), MatrixStart::ObenRechts);
    json::Value null_payload;
    // A null payload is accepted just like no payload, which matches the object form
    // {"UntenLinks": null}.
    EXPECT_EQ(*parse_matrix_start("UntenLinks", &null_payload), MatrixStart::UntenLinks);
    EXPECT_EQ(*parse_matrix_start_argument(json::Value::object({{"UntenRechts", nullptr}})), MatrixStart::UntenRechts);
    EXPECT_EQ(*parse_matrix_start_argument(json::Value("ObenLinks")), MatrixStart::ObenLinks);

    auto unknown = parse_matrix_start("obenlinks");
    ASSERT_FALSE(unknown);
    // Names are case-sensitive. This error has no line and column, as the name did not come from a
    // text reader.
    EXPECT_EQ(unknown.error(),
              "unknown variant `obenlinks`, expected one of `ObenLinks`, `ObenRechts`, `UntenLinks`, `UntenRechts`");
    json::Value payload(true);
    auto with_payload = parse_matrix_start("ObenLinks", &payload);
    ASSERT_FALSE(with_payload);
    EXPECT_EQ(with_payload.error(), "invalid type: boolean `true`, expected unit");
}

}  // namespace
}  // namespace lumavant::model

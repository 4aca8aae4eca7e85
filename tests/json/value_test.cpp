// json::Value: sorted objects, number classes, lookups and builders, and reading text into a value.
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"

namespace {

using namespace lumavant;

TEST(JsonValue, ObjectsKeepMembersSortedByByteOrder) {
    // Byte order puts capitals before small letters, and the two-byte character, which starts with
    // 0xc3, after all ASCII keys.
    json::Value v = json::Value::object({{"name", 1}, {"id", 2}, {"Zed", 3}, {"\xc3\xa9", 4}, {"a", 5}});
    EXPECT_EQ(json::to_compact(v), "{\"Zed\":3,\"a\":5,\"id\":2,\"name\":1,\"\xc3\xa9\":4}");
    v.set("b", "x");
    // Setting a key that exists replaces its value, so the count stays at six until "Zed" is
    // erased.
    v.set("a", nullptr);
    EXPECT_EQ(json::to_compact(v), "{\"Zed\":3,\"a\":null,\"b\":\"x\",\"id\":2,\"name\":1,\"\xc3\xa9\":4}");
    EXPECT_TRUE(v.as_object().erase("Zed"));
    EXPECT_EQ(v.size(), 5u);
}

TEST(JsonValue, ReadTextKeepsTheLaterDuplicateAndSortsMembers) {
    auto v = json::parse_value(R"({"b": 1, "a": 2.50, "b": [true, null], "c": {"y": -1, "x": "s"}})");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(json::to_compact(*v), R"({"a":2.5,"b":[true,null],"c":{"x":"s","y":-1}})");
}

TEST(JsonValue, NumbersKeepTheirClass) {
    // A signed 5 is stored as U64 because the class follows the value's sign, not the C++ type.
    // This makes it equal to a parsed "5".
    EXPECT_EQ(json::Value(5).kind(), json::Value::Kind::U64);
    EXPECT_EQ(json::Value(-5).kind(), json::Value::Kind::I64);
    EXPECT_EQ(json::Value(5u).kind(), json::Value::Kind::U64);
    EXPECT_EQ(json::Value(5.0).kind(), json::Value::Kind::F64);
    EXPECT_EQ(json::Value(5), *json::parse_value("5"));
    // The class takes part in equality, although get_f64() below converts the integer 5 to 5.0.
    EXPECT_NE(json::Value(5), json::Value(5.0));
    EXPECT_EQ(json::to_compact(json::Value(5.0)), "5.0");
    EXPECT_EQ(json::Value(5).get_f64(), 5.0);
    EXPECT_EQ(json::Value(-5).get_u64(), std::nullopt);
    EXPECT_EQ(json::Value(-5).get_i64(), -5);
    // The largest unsigned value does not fit a signed one, so the getter gives nothing instead of
    // wrapping round.
    EXPECT_EQ(json::Value(18446744073709551615u).get_i64(), std::nullopt);
    EXPECT_EQ(json::Value("5").get_f64(), std::nullopt);
}

TEST(JsonValue, LookupsThatNeverFail) {
    const json::Value v = *json::parse_value(R"({"list":[1,"two"],"obj":{"k":true}})");
    EXPECT_EQ(v["list"][1].as_string(), "two");
    EXPECT_TRUE(v["list"][7].is_null());
    // A missing key yields a null value that can be indexed again, so chains need no checks.
    // find() tells a missing member from a null one.
    EXPECT_TRUE(v["missing"]["deeper"].is_null());
    EXPECT_EQ(v["obj"]["k"].get_bool(), true);
    EXPECT_EQ(v.find("nope"), nullptr);
    EXPECT_TRUE(v.contains("obj"));
    EXPECT_EQ(v["list"].size(), 2u);
}

TEST(JsonValue, Builders) {
    // A default value is null; the first set() makes it an object, and the first push_back() below
    // makes the other one an array.
    json::Value v;
    v.set("events", json::Value::array());
    v.as_object()["events"].push_back(json::Value::object({{"t", "x"}}));
    json::Value list;
    list.push_back(1);
    list.push_back("a");
    v.set("list", std::move(list));
    EXPECT_EQ(json::to_compact(v), R"({"events":[{"t":"x"}],"list":[1,"a"]})");
}

TEST(JsonValue, Equality) {
    EXPECT_EQ(*json::parse_value(R"({"a":[1,{"b":null}]})"),
              json::Value::object({{"a", json::Value::array({1, json::Value::object({{"b", nullptr}})})}}));
    EXPECT_NE(*json::parse_value(R"({"a":1})"), *json::parse_value(R"({"a":1,"b":2})"));
}

TEST(JsonValue, UntypedValuesRoundTripInTheWritersForm) {
    // Written back with the same content: members in key order, numbers in their shortest form.
    auto v = json::parse_value("[{\"b\": 1, \"a\": 2.50}, -0, 1E3, 0.000001, \"\\u00e9\\/\"]");
    ASSERT_TRUE(v) << v.error();
    // -0 is kept as floating point, since an integer would lose its sign.
    EXPECT_EQ(json::to_compact(*v), "[{\"a\":2.5,\"b\":1},-0.0,1000.0,1e-6,\"\xc3\xa9/\"]");
}

}  // namespace

/*
 * Reads one JSON record into a struct, then writes it back directly and by way of a value tree.
 * The tables must be defined for both types, since the record's table reads and writes the enum
 * member too.
 */
#include <gtest/gtest.h>

#include "json/json.h"

namespace {

using namespace lumavant;

enum class Kind { A, B, C };

struct Thing {
    std::string id;
    Kind kind = Kind::A;
    std::uint64_t count = 0;
    bool flag = true;
    std::optional<std::string> note;
    std::vector<std::uint8_t> order;
};

}  // namespace

LUMAVANT_JSON_ENUM(Kind);
LUMAVANT_JSON_RECORD(Thing);

LUMAVANT_JSON_ENUM(Kind) {
    static const json::EnumTable<Kind> table{{Kind::A, "A"}, {Kind::B, "B"}, {Kind::C, "C"}};
    return table;
}

LUMAVANT_JSON_RECORD(Thing) {
    static const json::RecordTable<Thing> table("Thing",
        json::required("id", &Thing::id),
        json::required("kind", &Thing::kind),
        json::required("count", &Thing::count).as(json::usize),
        json::defaulted("flag", &Thing::flag, true),
        json::optional("note", &Thing::note).alias("notiz"),
        json::defaulted("order", &Thing::order));
    return table;
}

TEST(JsonSmoke, RoundTrip) {
    // The text leaves out "flag" and "note", so they take true and null.
    auto t = json::parse<Thing>(R"({"id":"x","kind":"B","count":3,"order":[1,2]})");
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(json::to_compact(*t), R"({"id":"x","kind":"B","count":3,"flag":true,"note":null,"order":[1,2]})");
    // The tree sorts its keys, so "count" comes first here, while direct writing follows the table
    // and starts with "id".
    EXPECT_EQ(json::to_compact(json::to_value(*t)), R"({"count":3,"flag":true,"id":"x","kind":"B","note":null,"order":[1,2]})");
}

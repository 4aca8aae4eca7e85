/*
 * Checks how a cue is found by its number or label, and how a list of cues is read from JSON. The
 * lookup test uses one list in which numbers and labels collide on purpose, so that the order of
 * the list decides. The reading test covers the default label and inputs that must be refused.
 */
#include "model/cue.h"

#include <gtest/gtest.h>

namespace lumavant::model {
namespace {

Cue show_cue(std::string number, std::string label) {
    ShowAction show;
    show.sequence.edit().duration_ms = 4000;
    return Cue{std::move(number), std::move(label), CueAction{std::move(show)}};
}

TEST(CueLookup, ListOrderDecidesAndMatchesAreExact) {
    // The label "3" of the third cue comes before the fourth cue, whose number is "3", so looking
    // up "3" gives the cue numbered A. An empty id skips the empty label of the fourth cue and
    // finds the fifth, whose number is empty.
    std::vector<Cue> cues = {show_cue("1", "Intro"), show_cue("2", "1"), show_cue("A", "3"), show_cue("3", ""),
                             show_cue("", "")};
    struct Case {
        const char* id;
        const char* number;  // null: no match
    };
    const std::vector<Case> cases = {
        {"1", "1"}, {"Intro", "1"}, {"2", "2"}, {"3", "A"},  // a label earlier in the list wins
        {"A", "A"}, {"intro", nullptr}, {" 1", nullptr}, {"1 ", nullptr}, {"4", nullptr},
        {"", ""},  // only a cue whose number is empty; empty labels never match
    };
    for (const Case& c : cases) {
        const Cue* found = find_cue(cues, c.id);
        if (!c.number) {
            EXPECT_EQ(found, nullptr) << c.id;
        } else {
            ASSERT_NE(found, nullptr) << c.id;
            EXPECT_EQ(found->number, c.number) << c.id;
        }
    }
    EXPECT_EQ(find_cue({}, "1"), nullptr);
}

TEST(CueReading, NumbersAndLabelsAreTexts) {
    const char* look = R"({"kind":"look","slots":[]})";
    // The first cue has no label, which reads as empty, and an unknown member x, which is ignored.
    auto read = read_cues(std::string(R"([{"number":"1","action":)") + look + R"(,"x":1},{"number":"2","label":"B","action":)" + look + "}]");
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].label, "");
    EXPECT_EQ((*read)[1].label, "B");
    // Refused in turn: a number that is not a text, a null label, a repeated number, a missing
    // action, and an object in place of the list.
    for (std::string bad : {std::string(R"([{"number":1,"action":)") + look + "}]",
                            std::string(R"([{"number":"1","label":null,"action":)") + look + "}]",
                            std::string(R"([{"number":"1","number":"2","action":)") + look + "}]",
                            std::string(R"([{"number":"1"}])"), std::string(R"({"number":"1"})")}) {
        EXPECT_FALSE(read_cues(bad)) << bad;
    }
}

}  // namespace
}  // namespace lumavant::model

/*
 * Checks how a cue's action, a look with slots or a show with a sequence, is read from JSON and
 * written back. The fixture texts are nested: one effect definition goes into a slot and into a
 * segment, and the segment into a sequence, so a single text passes through several readers. The
 * tests feed such texts to parse_action and compare the result with another reading of the same
 * data or with a literal error. Errors are compared without their position, except where the
 * position is the subject. The last test sends a look and a show through the writer and through a
 * json::Value and expects equal actions.
 */
#include "model/cue_action.h"

#include <string>

#include <gtest/gtest.h>

using namespace lumavant;
using namespace lumavant::model;

namespace {

// Gives the error without its position, so the expected texts do not change when a fixture grows.
// The search runs from the end because the position is the last part; an error without one is
// returned whole. A result that holds a value gives a marker that equals no expected error, so an
// unexpected success shows as a failed comparison.
template <class T>
std::string message(const util::Result<T>& r) {
    if (r) return "<no error>";
    const std::string& e = r.error();
    const auto at = e.rfind(" at line ");
    return at == std::string::npos ? e : e.substr(0, at);
}

// Reads one action and then calls finish(), which adds the check that nothing else follows the
// value. If finish() fails, its error replaces the action that was already read.
util::Result<CueAction> parse_action(std::string_view text) {
    json::Reader r(text);
    auto action = read_cue_action(r);
    if (!action) return action;
    if (auto s = r.finish(); !s) return util::err(s.error());
    return action;
}

// Replaces the first occurrence only, so `from` must be long enough to pick the intended member. A
// text that is not found fails the test and comes back unchanged; without the second check,
// std::string::replace would throw for a position past the end.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// These strings are built at start-up in the order they stand here, so a constant must follow the
// ones it contains. The definition declares one Float parameter, speed, and the slot and the
// segment both set a value under that id.
const std::string kDefinition =
    R"({"hfx_version": "1.0.0", "id": "welle", "metadata": {"name": "Welle", "author": {"name": "Me"},
        "description": "d", "version": "1.0.0", "tags": [], "created_at": "c", "updated_at": "u"},
        "parameter": [{"id": "speed", "name": "S", "automatable": true,
                       "param_type": {"config": {"default": 1, "min": 0, "max": 2, "step": 0.5}, "type": "Float"}}],
        "computation": {"effect_id": "welle", "model": "BuiltIn"},
        "capabilities": {"category": "Animated", "animated": true, "audio_reactive": false, "composite": false,
        "dimensions": ["Strip1D"]}})";

const std::string kSlot = R"({"effect_definition": )" + kDefinition +
                          R"(, "parameter": {"speed": {"Float": 1.5}}, "target_fixture_ids": ["f1"]})";

// Uses the older key effekt_definition, so the tests built on a sequence cover that spelling too.
// The value for speed is an Integer although the definition declares a Float, and it must still
// read. The two numbers of out_tangent are cut to one in the Errors test.
const std::string kSegment = R"({"id": "s1", "label": "Eins", "effekt_definition": )" + kDefinition +
                             R"(, "start_ms": 0, "end_ms": 1000, "track": 0, "blend_mode": "Normal", "opacity": 1,
    "transition": {"fade_in_ms": 0, "fade_out_ms": 0, "fade_in_easing": "Linear", "fade_out_easing": "EaseIn"},
    "parameter": {"speed": {"Integer": 2}},
    "automations": [{"parameter_id": "speed", "keyframes": [{"time_ms": 0, "value": {"Float": 1}, "easing": "Linear",
                     "interp": "bezier", "out_tangent": [0.3, 0.1]}]}],
    "color": "#6366f1", "target_fixture_ids": null})";

// The spacing in these texts matters: the Errors test swaps members by exact text, such as the
// duration_ms member with one space behind its colon.
const std::string kSequence = R"({"id": "q", "label": "Show", "duration_ms": 5000, "bpm": 120, "segments": [)" +
                              kSegment + R"(], "loop_active": true, "soundtrack": {"path": "p", "name": "n"}})";

TEST(CueActionJson, KindMayStandAnywhere) {
    // The tag may come after the members whose type it decides, so their content has to be kept
    // until kind is known. The third text also carries a sequence that is no valid sequence and an
    // unknown member, and a look ignores both. The fourth is the array form, with the tag first
    // and the slots second.
    const std::string texts[] = {
        R"({"kind": "look", "slots": [)" + kSlot + "]}",
        R"({"slots": [)" + kSlot + R"(], "kind": "look"})",
        R"({"slots": [)" + kSlot + R"(], "sequence": {"not": "read"}, "kind": "look", "other": [1, 2]})",
        R"(["look", [)" + kSlot + "]]",
    };
    // The first text is checked member by member and then serves as the model that the other forms
    // must equal.
    auto first = parse_action(texts[0]);
    ASSERT_TRUE(first) << first.error();
    const LookAction* look = first->as_look();
    ASSERT_NE(look, nullptr);
    ASSERT_EQ(look->slots.size(), 1u);
    EXPECT_EQ(look->slots[0].effect_definition.computation, ComputationModel::built_in("welle"));
    EXPECT_EQ(look->slots[0].parameter.at("speed"), ParameterValue::floating(1.5));
    EXPECT_EQ(look->slots[0].target_fixture_ids, std::make_optional(std::vector<std::string>{"f1"}));
    for (const std::string& text : texts) {
        auto action = parse_action(text);
        ASSERT_TRUE(action) << text << ": " << action.error();
        EXPECT_EQ(*action, *first) << text;
    }
}

TEST(CueActionJson, ShowReadsTheSequenceFromTheBufferLikeFromText) {
    auto direct = parse_sequence_json(kSequence);
    ASSERT_TRUE(direct) << direct.error();
    // The sequence stands before the tag, behind it and in the array form. In the first order its
    // type is not yet known when it is met, yet the result must equal a direct parse_sequence_json
    // of the same text.
    for (const std::string& text : {R"({"sequence": )" + kSequence + R"(, "kind": "show"})",
                                    R"({"kind": "show", "sequence": )" + kSequence + "}",
                                    R"(["show", )" + kSequence + "]"}) {
        auto action = parse_action(text);
        ASSERT_TRUE(action) << action.error();
        ASSERT_NE(action->as_show(), nullptr);
        EXPECT_EQ(*action->as_show()->sequence, *direct);
    }
}

TEST(CueActionJson, Errors) {
    struct Case {
        std::string text;
        const char* error;
    };
    // A valid show; the cases that use replaced() break it in one place.
    const std::string show = R"({"kind": "show", "sequence": )" + kSequence + "}";
    // A repeated member is reported as such whatever its value: a second kind of 5 gives a
    // duplicate field, not an invalid type. The tag is not counted in the array form, so a lone
    // "show" has length 0. Both spellings of the definition key fill one field, so giving both is
    // a duplicate. 4294967296 is 2^32, one more than a u32 holds, and 5000.0 is refused as a u64
    // because it is written as a floating point number.
    const Case cases[] = {
        {R"({"kind": "show"})", "missing field `sequence`"},
        {R"({"slots": [], "kind": "look", "slots": []})", "duplicate field `slots`"},
        {R"({"kind": "look"})", "missing field `slots`"},
        {R"({"slots": []})", "missing field `kind`"},
        {R"({"kind": "Look", "slots": []})", "unknown variant `Look`, expected `look` or `show`"},
        {R"({"kind": 1, "slots": []})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"kind": "look", "slots": [], "kind": 5})", "duplicate field `kind`"},
        {R"({"kind": "look", "slots": [], "kind": "show"})", "duplicate field `kind`"},
        {R"("look")", "invalid type: string \"look\", expected internally tagged enum CueAction"},
        {R"(3)", "invalid type: integer `3`, expected internally tagged enum CueAction"},
        {R"(true)", "invalid type: boolean `true`, expected internally tagged enum CueAction"},
        {R"(null)", "invalid type: null, expected internally tagged enum CueAction"},
        {"", "EOF while parsing a value"},
        {R"(["show"])", "invalid length 0, expected struct variant CueAction::Show with 1 element"},
        {R"(["look"])", "invalid length 0, expected struct variant CueAction::Look with 1 element"},
        {R"(["look", [], []])", "invalid length 2, expected 1 element in sequence"},
        {R"([])", "missing field `kind`"},
        {R"({"kind": "look", "slots": {}})", "invalid type: map, expected a sequence"},
        {R"({"kind": "look", "slots": [5]})", "invalid type: integer `5`, expected struct SlotSnapshot"},
        {R"({"kind": "look", "slots": [{}]})", "missing field `effect_definition`"},
        {R"({"kind": "look", "slots": [{"parameter": {}}]})", "missing field `effect_definition`"},
        {R"({"kind": "look", "slots": [{"effect_definition": )" + kDefinition + R"(, "effekt_definition": )" +
             kDefinition + "}]}",
         "duplicate field `effect_definition`"},
        {R"({"kind": "look", "slots": [[]]})", "invalid length 0, expected struct SlotSnapshot with 3 elements"},
        {R"({"kind": "look", "slots": [[)" + kDefinition + R"(, {}, null, 4]]})",
         "invalid length 4, expected 3 elements in sequence"},
        // Numbers keep their kind in the buffer, so the typed read checks them as from text.
        {replaced(show, "\"duration_ms\": 5000", "\"duration_ms\": 12.5"),
         "invalid type: floating point `12.5`, expected u64"},
        {replaced(show, "\"duration_ms\": 5000", "\"duration_ms\": -1"), "invalid value: integer `-1`, expected u64"},
        {replaced(show, "\"duration_ms\": 5000", "\"duration_ms\": 5000.0"),
         "invalid type: floating point `5000.0`, expected u64"},
        {replaced(show, "\"track\": 0", "\"track\": 4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {replaced(show, R"("effect_id": "welle", "model": "BuiltIn")", R"("effect_id": "welle")"),
         "missing field `model`"},
        {replaced(show, R"("type": "Float")", R"("type": "float")"),
         "unknown variant `float`, expected one of `Integer`, `Float`, `Boolean`, `Color`, `ColorPalette`, `Enum`, "
         "`Point2D`, `Curve`"},
        {replaced(show, R"("out_tangent": [0.3, 0.1])", R"("out_tangent": [0.3])"),
         "invalid length 1, expected an array of length 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(message(parse_action(c.text)), c.error) << c.text;
}

TEST(CueActionJson, ArrayFormWithTooManyElementsCountsThemInsideAShow) {
    // Fifteen readable elements and a 7 as the sixteenth. The error gives the length of the whole
    // array, so the elements beyond the last one used must still be counted.
    const std::string sixteen = R"(["s", "L", )" + kDefinition +
                                R"(, 0, 10, 1, "Additive", 0.5, [0, 0, "Linear", "Linear"], {}, [], "#0", null, null, null, 7])";
    const std::string text = R"({"kind": "show", "sequence": {"id": "q", "label": "l", "duration_ms": 1, "segments": [)" +
                             sixteen + R"(], "loop_active": false}})";
    EXPECT_EQ(message(parse_action(text)), "invalid length 16, expected 15 elements in sequence");
}

TEST(CueActionJson, ErrorsCarryAPosition) {
    auto r = parse_action("{\"slots\": []}");
    ASSERT_FALSE(r);
    // Pins the line and the start of the column part, but not the column number.
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
}

TEST(SlotSnapshotJson, DefaultsAndTheOlderKey) {
    auto only_old_key = parse_action(R"({"kind": "look", "slots": [{"effekt_definition": )" + kDefinition + "}]}");
    ASSERT_TRUE(only_old_key) << only_old_key.error();
    // Refers into only_old_key, which must stay alive until the comparison with the positional
    // form below.
    const SlotSnapshot& slot = only_old_key->as_look()->slots.at(0);
    EXPECT_TRUE(slot.parameter.empty());
    EXPECT_FALSE(slot.target_fixture_ids);

    // One element is enough for a slot in array form: the two left off take the same defaults as
    // missing members do. An empty slot array is an error, as the Errors test shows.
    auto positional = parse_action(R"(["look", [[)" + kDefinition + "]]]");
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(positional->as_look()->slots.at(0), slot);

    auto empty = parse_action(R"(["look", []])");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->as_look()->slots.empty());
}

// The slot list that an old preset is migrated to, read as the preset file reads it.
TEST(SlotSnapshotJson, MigratedPresetSlotList) {
    // Here target_fixture_ids is null, which reads as no value, just like a missing member.
    const std::string text = R"([{"effekt_definition": )" + kDefinition +
                             R"(, "parameter": {"speed": {"Float": 0.5}}, "target_fixture_ids": null}])";
    auto slots = json::parse<std::vector<SlotSnapshot>>(text);
    ASSERT_TRUE(slots) << slots.error();
    ASSERT_EQ(slots->size(), 1u);
    EXPECT_FALSE(slots->at(0).target_fixture_ids);
    EXPECT_EQ(slots->at(0).parameter.at("speed"), ParameterValue::floating(0.5));
}

TEST(CueActionJson, WrittenFormReadsBack) {
    auto look = parse_action(R"({"kind": "look", "slots": [)" + kSlot + "]}");
    auto show = parse_action(R"({"kind": "show", "sequence": )" + kSequence + "}");
    ASSERT_TRUE(look && show);
    // Each action takes two ways back: through indented text, which covers writer and text reader,
    // and through a json::Value, which involves no text.
    for (const CueAction& a : {*look, *show}) {
        auto back = parse_action(json::to_pretty(a));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, a);
        auto from_value = json::from_value<CueAction>(json::to_value(a));
        ASSERT_TRUE(from_value) << from_value.error();
        EXPECT_EQ(*from_value, a);
    }
}

}  // namespace

/*
 * Turns a one-key JSON object into a typed parameter value: the key picks the kind and the value
 * under it is checked against that kind. The first check that fails ends the parse and hands its
 * message back as an error result. The text entry point parses the JSON first and then goes
 * through the same value parser, so both forms accept the same values.
 */
#include "effects/parameter_parsing.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "json/record.h"

namespace lumavant::effects {
namespace {

using model::ParameterValue;
using Parsed = util::Result<ParameterValue>;

// An integer as JSON holds it: unsigned up to the signed maximum, or negative. A number written
// with a fraction or an exponent is held as a float and is refused even when whole (5.0, 1e3).
Parsed parse_integer(const json::Value& inner) {
    const std::optional<std::int64_t> number = inner.get_i64();
    if (!number) return util::err("Integer-Wert muss eine Ganzzahl sein");
    return ParameterValue::integer(*number);
}

Parsed parse_color(const json::Value& inner) {
    const json::Object* object = inner.get_object();
    if (object == nullptr) return util::err("Color muss ein Objekt mit r, g, b, a sein");
    double rgba[4];
    const char* const keys[4] = {"r", "g", "b", "a"};
    // Components are checked in the order r, g, b, a and the first bad one is named: with g and a
    // both missing, the message names g.
    for (int k = 0; k < 4; ++k) {
        const json::Value* member = object->find(keys[k]);
        const std::optional<double> number = member == nullptr ? std::nullopt : member->get_f64();
        if (!number) return util::err(fmt::format("Color: '{}' fehlt oder ist keine Zahl", keys[k]));
        rgba[k] = *number;
    }
    // w and ct are optional; anything that is not a number counts as absent.
    const double w = inner["w"].get_f64().value_or(0.0);
    // {"r": 1, "g": 0, "b": 0, "a": 1} therefore yields w 0 and ct 0.5.
    const double ct = inner["ct"].get_f64().value_or(0.5);
    return ParameterValue::color(model::LinRgba{static_cast<float>(rgba[0]), static_cast<float>(rgba[1]),
                                                static_cast<float>(rgba[2]), static_cast<float>(rgba[3]),
                                                static_cast<float>(w), static_cast<float>(ct)});
}

Parsed parse_point(const json::Value& inner) {
    const json::Array* array = inner.get_array();
    if (array == nullptr) return util::err("Point2D-Wert muss ein Array mit [x, y] sein");
    // The exact length is settled before either element is indexed; [1, 2, 3] is refused rather
    // than cut to two.
    if (array->size() != 2) return util::err("Point2D-Wert muss genau 2 Elemente haben");
    const std::optional<double> x = (*array)[0].get_f64();
    if (!x) return util::err("Point2D: x-Wert muss eine Zahl sein");
    const std::optional<double> y = (*array)[1].get_f64();
    if (!y) return util::err("Point2D: y-Wert muss eine Zahl sein");
    return ParameterValue::point2d(model::Point2D{*x, *y});
}

}  // namespace

util::Result<model::ParameterValue> parse_parameter_value(const json::Value& value) {
    const json::Object* object = value.get_object();
    if (object == nullptr) return util::err("Parameterwert muss ein JSON-Objekt sein");
    // Exactly one key leaves no doubt about the kind and guarantees that front() below has a
    // member; an empty object is reported with 0 keys.
    if (object->size() != 1) {
        return util::err(fmt::format("Parameterwert muss genau einen Schluessel haben, hat aber {}", object->size()));
    }
    const json::Member& member = object->members().front();
    const std::string& key = member.key;
    const json::Value& inner = member.value;

    // Keys match exactly, including case, so "integer" falls through to the unknown-kind error at
    // the end.
    if (key == "Integer") return parse_integer(inner);
    if (key == "Float") {
        const std::optional<double> number = inner.get_f64();
        if (!number) return util::err("Float-Wert muss eine Zahl sein");
        return ParameterValue::floating(*number);
    }
    if (key == "Boolean") {
        const std::optional<bool> flag = inner.get_bool();
        if (!flag) return util::err("Boolean-Wert muss ein Boolean sein");
        return ParameterValue::boolean(*flag);
    }
    if (key == "Enum") {
        const std::string* text = inner.get_string();
        if (text == nullptr) return util::err("Enum-Wert muss ein String sein");
        // Any string passes here, since this parser has no list of the allowed options to check it
        // against.
        return ParameterValue::enumeration(*text);
    }
    if (key == "Color") return parse_color(inner);
    if (key == "Point2D") return parse_point(inner);
    return util::err(fmt::format(
        "Unbekannter Parameterwert-Typ: '{}'. Erlaubt: Integer, Float, Boolean, Color, Enum, Point2D", key));
}

util::Result<ParameterJson> parse_parameter_json(std::string_view text, std::string_view invalid_json) {
    auto raw = json::parse_value(text);
    if (!raw) return util::err(fmt::format("{}{}", invalid_json, raw.error()));
    // The value is read from *raw while it is still intact; moving raw into the result has to come
    // after this.
    auto value = parse_parameter_value(*raw);
    if (!value) return util::err(value.error());
    return ParameterJson{std::move(*raw), std::move(*value)};
}

}  // namespace lumavant::effects

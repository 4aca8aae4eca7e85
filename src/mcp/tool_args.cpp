// Reading MCP tool arguments: the record's fields from the arguments object, numbers also as text.
#include "mcp/tool_args.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "json/reader.h"

namespace lumavant::mcp {

namespace {

constexpr const char* kNotStringOrNum = "data did not match any variant of untagged enum StringOrNum";

// U16 stops at 65535; the other kinds, Usize among them, get the full 64 bits whatever the
// platform.
std::uint64_t largest_of(FieldKind kind) {
    return kind == FieldKind::U16 ? std::numeric_limits<std::uint16_t>::max()
                                  : std::numeric_limits<std::uint64_t>::max();
}

// Decimal digits after at most one "+", read left to right: a character that is no digit fails at
// once, a value past `largest` fails as soon as it passes it.
util::Result<std::uint64_t> integer_from_text(std::string_view text, std::uint64_t largest) {
    if (text.empty()) return util::err("cannot parse integer from empty string");
    std::string_view digits = text;
    // One sign at most: "+7" is 7, while "++7" and "-7" fail at the next character that is not a
    // digit.
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return util::err("invalid digit found in string");
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return util::err("invalid digit found in string");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, which could otherwise wrap. With 65535 as the largest
        // and 6553 read so far, a 5 passes, since (65535 - 5) / 10 is 6553, but a 6 fails, since
        // (65535 - 6) / 10 is 6552.
        if (value > (largest - digit) / 10) return util::err("number too large to fit in target type");
        value = value * 10 + digit;
    }
    return value;
}

// Optional sign, digits with an optional point (at least one digit), optional exponent with at
// least one digit. Names of infinities and NaN are not numbers here.
bool is_float_literal(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Counts the digits on both sides of the point together, so "5." and ".5" pass and "." alone
    // does not.
    std::size_t mantissa_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++mantissa_digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == text.size();
}

util::Result<double> float_from_text(std::string_view text) {
    if (text.empty()) return util::err("cannot parse float from empty string");
    // Checked first because from_chars alone would accept "inf" and "nan" and would stop quietly
    // at trailing characters.
    if (!is_float_literal(text)) return util::err("invalid float literal");
    // from_chars takes a leading "-" but not a "+".
    std::string_view number = text.front() == '+' ? text.substr(1) : text;
    double value = 0.0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars uses this error for both ends of the range and leaves `value` as it was, so the
    // result is made here: "-1e-400" gives -0.0, "1e400" is refused. The literal check has made
    // sure that a character follows the "e".
    if (error == std::errc::result_out_of_range) {
        // Too small to hold: zero of its sign. Too large: refused, like the names of infinities.
        const bool tiny = number.find_first_of("eE") != std::string_view::npos &&
                          number[number.find_first_of("eE") + 1] == '-';
        if (!tiny) return util::err("invalid float literal");
        return number.front() == '-' ? -0.0 : 0.0;
    }
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
        return util::err("invalid float literal");
    return value;
}

util::Result<FieldValue> read_field_value(const FieldSpec& spec, json::Reader& reader) {
    switch (spec.kind) {
        case FieldKind::Text: {
            std::string text;
            if (auto read = reader.read_string(text); !read) return util::err(read.error());
            return FieldValue(std::move(text));
        }
        case FieldKind::Boolean: {
            bool flag = false;
            if (auto read = reader.read_bool(flag); !read) return util::err(read.error());
            return FieldValue(flag);
        }
        case FieldKind::TextList: {
            std::vector<std::string> list;
            if (auto begun = reader.begin_array("a sequence"); !begun) return util::err(begun.error());
            // An empty array gives an empty list, which counts as a value and not as a missing
            // field.
            for (;;) {
                auto more = reader.next_element();
                if (!more) return util::err(more.error());
                if (!*more) break;
                std::string text;
                if (auto read = reader.read_string(text); !read) return util::err(read.error());
                list.push_back(std::move(text));
            }
            return FieldValue(std::move(list));
        }
        case FieldKind::U16:
        case FieldKind::U64:
        case FieldKind::Usize:
        case FieldKind::F64: {
            if (spec.number_text == NumberText::Refused) {
                std::uint64_t number = 0;
                const char* width = spec.kind == FieldKind::U16 ? "u16" : spec.kind == FieldKind::U64 ? "u64" : "usize";
                if (auto read = reader.read_int(number, width); !read) return util::err(read.error());
                return FieldValue(number);
            }
            // A number or a string may follow, so the value is taken whole and its type is decided
            // afterwards in read_string_or_number.
            json::Value value;
            if (auto read = reader.read_value(value); !read) return util::err(read.error());
            return read_string_or_number(spec.kind, value);
        }
    }
    return util::err("unsupported field kind");
}

}  // namespace

// Looks at the JSON type first and at the range of the target kind second. For U16 the number
// 70000 ends in the general mismatch message, while the text "70000" gets the more exact one of
// integer_from_text.
util::Result<FieldValue> read_string_or_number(FieldKind kind, const json::Value& value) {
    if (kind == FieldKind::F64) {
        if (value.is_number()) return FieldValue(*value.get_f64());
        if (const std::string* text = value.get_string()) {
            auto number = float_from_text(*text);
            if (!number) return util::err(number.error());
            return FieldValue(*number);
        }
        return util::err(kNotStringOrNum);
    }
    const std::uint64_t largest = largest_of(kind);
    // Only numbers held as U64 count as integers here; one of another kind, such as a negative
    // number, is no string either and ends in the mismatch error.
    if (value.kind() == json::Value::Kind::U64) {
        if (value.as_u64() <= largest) return FieldValue(value.as_u64());
        return util::err(kNotStringOrNum);
    }
    if (const std::string* text = value.get_string()) {
        auto number = integer_from_text(*text, largest);
        if (!number) return util::err(number.error());
        return FieldValue(*number);
    }
    return util::err(kNotStringOrNum);
}

// Gives one slot per entry of `fields`, in the same order, so a value is found by the index of its
// spec. Absent or null arguments act as an empty object. The first error ends the reading, so a
// wrong type is reported before a missing field.
util::Result<std::vector<std::optional<FieldValue>>> read_fields(std::string_view type_name,
                                                                 const std::vector<FieldSpec>& fields,
                                                                 const json::Value* arguments) {
    std::vector<std::optional<FieldValue>> values(fields.size());
    if (arguments != nullptr && !arguments->is_null()) {
        json::Reader reader = json::Reader::over(*arguments);
        if (auto begun = reader.begin_object(fmt::format("struct {}", type_name)); !begun)
            return util::err(begun.error());
        for (;;) {
            std::string_view key;
            auto more = reader.next_key(key);
            if (!more) return util::err(more.error());
            if (!*more) break;
            std::size_t index = 0;
            while (index < fields.size() && fields[index].name != key) ++index;
            // An unknown key is no error, but its value must be skipped for the reader to reach
            // the next key.
            if (index == fields.size()) {
                if (auto skipped = reader.skip(); !skipped) return util::err(skipped.error());
                continue;
            }
            const FieldSpec& spec = fields[index];
            // A null means absent only for a field that may be absent; for a required one it goes
            // on to read_field_value like any other value.
            if (spec.presence != Presence::Required) {
                auto null = reader.read_null_if_present();
                if (!null) return util::err(null.error());
                if (*null) {
                    // Cleared, not just passed over, so that if a key comes twice the last one
                    // counts: 5 and then null leaves the slot empty.
                    values[index].reset();
                    continue;
                }
            }
            auto value = read_field_value(spec, reader);
            if (!value) return util::err(value.error());
            values[index] = std::move(*value);
        }
    }
    // Runs after the whole object because keys may come in any order; of several missing fields,
    // the first in `fields` is named.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].presence == Presence::Required && !values[i])
            return util::err(fmt::format("missing field `{}`", fields[i].name));
    }
    return values;
}

}  // namespace lumavant::mcp

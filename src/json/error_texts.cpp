/*
 * Builds the wording of JSON read errors and works out the line and column they point at. The
 * `*_found` functions describe the offending value, and their result fits the `found` argument of
 * the invalid-type and invalid-value texts. Positions are separate: text_position counts newlines
 * through advance_line_mark, and with_position appends the result to a finished message. Nothing
 * is remembered between calls, so a caller that wants to avoid recounting lines keeps the LineMark
 * and passes it back in.
 */
#include "json/error_texts.h"

#include <algorithm>
#include <cstring>

#include <cstdint>

#include "json/utf8.h"
#include "json/writer.h"

namespace lumavant::json {

std::string missing_field_text(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field_text(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string invalid_length_text(std::size_t n, std::string_view what) {
    return "invalid length " + std::to_string(n) + ", expected " + std::string(what);
}

std::string unknown_variant_text(std::string_view name, const VariantNames& names) {
    return "unknown variant `" + std::string(name) + "`, expected " + names.expected();
}

std::string invalid_type_text(std::string_view found, std::string_view what) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(what);
}

std::string invalid_value_text(std::string_view found, std::string_view what) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(what);
}

std::string elements_in_sequence(std::size_t m) {
    return m == 1 ? "1 element in sequence" : std::to_string(m) + " elements in sequence";
}

namespace {

// Walks the string one UTF-8 sequence at a time, since C1 controls take two bytes and can't be
// recognised from the first alone.
std::string quoted(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case 0: out += "\\0"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            default: break;
        }
        std::uint32_t cp = c;
        std::size_t len = 1;
        if (c >= 0x80) {
            len = utf8_length(reinterpret_cast<const unsigned char*>(s.data() + i), s.size() - i);
            if (len == 0) {
                len = 1;  // not UTF-8: shown as it stands
            } else if (len == 2) {
                cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            } else {
                cp = 0x100;  // beyond the C1 controls; shown unchanged
            }
        }
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
            out += "\\u{";
            if (cp >= 0x10) out.push_back(hex[cp >> 4]);
            out.push_back(hex[cp & 15]);
            out += "}";
        } else {
            out.append(s.data() + i, len);
        }
        // The loop's own ++i adds the last byte of the sequence.
        i += len - 1;
    }
    out += "\"";
    return out;
}

}  // namespace

std::string bool_found(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string number_found(const Number& n) {
    switch (n.cls) {
        case Number::Class::U64: return "integer `" + std::to_string(n.u) + "`";
        case Number::Class::I64: return "integer `" + std::to_string(n.i) + "`";
        case Number::Class::F64: break;
    }
    // std::to_string would print 1.5 as 1.500000, hence f64_text.
    return "floating point `" + f64_text(n.f) + "`";
}

std::string string_found(std::string_view s) { return "string " + quoted(s); }

LineMark advance_line_mark(std::string_view text, LineMark from, std::size_t offset) {
    const char* s = text.data();
    for (std::size_t i = from.offset; i < offset;) {
        const void* found = std::memchr(s + i, '\n', offset - i);
        if (!found) break;
        i = static_cast<std::size_t>(static_cast<const char*>(found) - s) + 1;
        ++from.line;
        from.start_of_line = i;
    }
    // An offset behind the mark leaves it unchanged; it never moves back.
    from.offset = std::max(from.offset, offset);
    return from;
}

Position text_position(std::string_view text, std::size_t index, LineMark from) {
    // Nothing before the mark is read: a reader may have handed those bytes back.
    const LineMark at = advance_line_mark(text, from, std::max(index, from.offset));
    // The column is measured from the line's start, not from the mark, so a mark in mid-line still
    // gives the full column.
    return Position{at.line, std::max(index, from.offset) - at.start_of_line};
}

std::string with_position(std::string_view message, Position p) {
    std::string out(message);
    if (p.line != 0) {
        out += " at line ";
        out += std::to_string(p.line);
        out += " column ";
        out += std::to_string(p.column);
    }
    return out;
}

}  // namespace lumavant::json

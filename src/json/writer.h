#pragma once
// json::Writer: appends JSON text to a std::string, compact or indented.
//
// Compact: no white space at all. Indented: two spaces per level, LF line ends, "{" and "[" end their
// line, one member or element per line, "[]" and "{}" for empty containers on the line of their key,
// ": " between key and value, and nothing after the final "}" or "]" (no line feed).
//
// Numbers: integers in decimal; floats in the shortest form that reads back as the same value of their
// width (f32 in 32-bit precision), whole values keeping ".0"; NaN and infinities as null. Strings:
// \" \\ \b \t \n \f \r, other control characters as \u00XX in lower-case hex, everything else (the
// slash and non-ASCII included) unchanged.
//
//   std::string out;
//   json::Writer w(out, json::Style::Indented);
//   w.begin_object();
//   w.key("name"); w.string("Strip");
//   w.key("gain"); w.f32(1.0f);
//   w.key("ids");  w.begin_array(); w.end_array();
//   w.end_object();
//   // out == "{\n  \"name\": \"Strip\",\n  \"gain\": 1.0,\n  \"ids\": []\n}"
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace lumavant::json {

enum class Style : std::uint8_t { Compact, Indented };

class Writer {
public:
    explicit Writer(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

    Style style() const { return style_; }
    std::string& output() { return out_; }

    void begin_object();
    void key(std::string_view key);
    // A key already escaped and between its double quotes (see json_string_text), as tables keep their keys.
    void quoted_key(std::string_view quoted);
    void end_object();
    void begin_array();
    void end_array();

    void null();
    void boolean(bool b);
    void u64(std::uint64_t n);
    void i64(std::int64_t n);
    void f64(double f);  // null when not finite
    void f32(float f);   // 32-bit shortest form; null when not finite
    void string(std::string_view s);
    void value(const Value& v);
    // Appends one value already written as compact JSON (a record writer's output), unchanged.
    void compact_text(std::string_view json_text);

private:
    void prefix();
    void colon();
    void indent(std::size_t depth);

    std::string& out_;
    Style style_;
    bool after_key_ = false;
    std::vector<bool> empty_;  // per open container: nothing written into it yet
};

// Runs write(writer) over a new string that first reserves `last_size` (the size of the previous
// text of its kind, updated here), so that it grows at most once; a text much shorter than the
// previous one gives back the excess.
template <class Write>
std::string reserved_text(std::size_t& last_size, Style style, Write&& write) {
    std::string out;
    out.reserve(last_size);
    Writer w(out, style);
    write(w);
    last_size = out.size();
    if (out.capacity() > 2 * out.size() + 4096) out.shrink_to_fit();
    return out;
}

// `s` escaped as a JSON string, double quotes included.
std::string json_string_text(std::string_view s);

// A Value as text.
std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);

// The float layout of the writers (shared by the reader's error texts): plain decimal while the
// decimal exponent stays in range (f64: 1e-5 .. <1e16, f32: 1e-6 .. <1e13), else "1e16", "1.5e-7"
// (no "+"). `out` needs 32 bytes; gives the length. Only for finite values.
std::size_t format_f64(double f, char* out);
std::size_t format_f32(float f, char* out);
std::string f64_text(double f);

}  // namespace lumavant::json

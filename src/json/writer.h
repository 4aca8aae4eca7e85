#pragma once
// json::Writer: appends JSON text to a std::string, or hands it on in pieces to a Sink (file.h writes
// a file through one), compact or indented; both give the same bytes.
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
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace lumavant::json {

enum class Style : std::uint8_t { Compact, Indented };

// Where a Writer's text goes when it is not gathered in a string: every piece once, in order. A piece
// is valid only during the call.
class Sink {
public:
    virtual void take(std::string_view piece) = 0;

protected:
    ~Sink() = default;
};

class Writer {
public:
    explicit Writer(std::string& out, Style style = Style::Compact) : out_(&out), style_(style) {}
    explicit Writer(Sink& sink, Style style = Style::Compact) : sink_(&sink), style_(style) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() { flush(); }

    Style style() const { return style_; }

    void begin_object();
    void key(std::string_view key);
    // A key as record tables keep it: escaped, between its double quotes and followed by ": "
    // (member_key_text); the compact style leaves the space off.
    void member_key(std::string_view key_text);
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

    // The text is gathered in a buffer of the writer's own and appended to the output string after
    // every complete top-level value (and when the writer goes), so that the string holds whole
    // values whenever a caller looks at it between them. Flushes earlier on demand. A sink gets the
    // buffer whenever it is full, and at the same points.
    void flush() {
        if (used_ != 0) spill();
    }

private:
    static constexpr std::size_t kBufferSize = 4096;
    // Pieces longer than this skip the buffer.
    static constexpr std::size_t kLongPiece = 1024;

    // Room for n bytes (n <= kBufferSize) at the end of the buffer.
    char* room(std::size_t n) {
        if (kBufferSize - used_ < n) spill();
        return buffer_ + used_;
    }
    void put(char c) {
        *room(1) = c;
        ++used_;
    }
    void put(const char* s, std::size_t n) {
        if (n > kLongPiece) return put_long(s, n);
        std::memcpy(room(n), s, n);
        used_ += n;
    }
    void put_long(const char* s, std::size_t n);
    void spill();
    void prefix();
    void indent(std::size_t depth);
    void close(char bracket);
    void escaped(std::string_view s);
    // After a value: a top-level one is complete and goes to the output string.
    void value_done() {
        if (depth_ == 0) flush();
    }

    std::string* out_ = nullptr;  // one of the two is set
    Sink* sink_ = nullptr;
    Style style_;
    bool after_key_ = false;
    bool empty_ = false;      // the innermost open container has nothing in it yet
    std::size_t depth_ = 0;   // open containers
    std::size_t used_ = 0;    // bytes in buffer_
    char buffer_[kBufferSize];
};

// Runs write(writer) over a new string that first reserves `last_size` (the size of the previous
// text of its kind, updated here), so that it grows at most once; a text much shorter than the
// previous one gives back the excess.
template <class Write>
std::string reserved_text(std::size_t& last_size, Style style, Write&& write) {
    std::string out;
    out.reserve(last_size);
    {
        Writer w(out, style);
        write(w);
    }
    last_size = out.size();
    if (out.capacity() > 2 * out.size() + 4096) out.shrink_to_fit();
    return out;
}

// `s` escaped as a JSON string, double quotes included.
std::string json_string_text(std::string_view s);
// The text Writer::member_key takes for `key`: json_string_text(key) + ": ".
std::string member_key_text(std::string_view key);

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

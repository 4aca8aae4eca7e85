#pragma once
// json::Reader: a pull reader over a whole JSON text, or over an already parsed tree (a buffered
// Content or a Value), with one set of reading rules and error texts for both.
//
// Text mode: white space is space, tab, LF and CR only. At most 127 arrays and objects may stand inside
// one another (the 128th fails with "recursion limit exceeded"). Every error text ends with
// " at line {L} column {C}": L counts from 1, C is the number of bytes of that line up to where the
// reader stopped. The scanner is reader.cpp; the error texts are error_texts.h.
//
// Tree mode (Reader::over, Reader::reader_for): the same calls walk a Content or a Value through a
// TreeCursor (tree_cursor.h, which also says where its errors differ from the text's).
//
// Most code does not call the reader directly: record tables (record.h) and codecs (codec.h) do. The
// calls below are for the few records that need their own reading logic (tagged enums, buffered
// objects). Typical loop over an object:
//
//   if (auto s = r.begin_object("struct Thing"); !s) return s;
//   std::string_view key;
//   for (;;) {
//       auto more = r.next_key(key);
//       if (!more) return util::err(more.error());
//       if (!*more) break;                     // "}" consumed
//       if (key == "kind") { ...read the value... } else if (auto s = r.skip(); !s) return s;
//   }
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/value.h"
#include "json/variant_names.h"
#include "util/result.h"

namespace lumavant::util {
class PageText;
}

namespace lumavant::json {

using util::Result;
using util::Status;

// What the next value is, judged by its first character (text) or its kind (tree).
enum class Token : std::uint8_t { Null, Bool, Number, String, Array, Object, End, Invalid };

struct Position {
    std::size_t line = 0;  // 0: no position (a tree read from a Value)
    std::size_t column = 0;
};

// A JSON number in its class: an integer without fraction or exponent that fits is U64 (not negative) or
// I64 (negative); "-0", any fraction or exponent, and integers beyond 64 bits are F64.
// A byte of a text whose line is known, so that counting lines can start there.
struct LineMark {
    std::size_t offset = 0;
    std::size_t line = 1;
    std::size_t start_of_line = 0;  // index of the first byte of that line (may lie before offset)
};

struct Number {
    enum class Class : std::uint8_t { U64, I64, F64 };
    Class cls = Class::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
};

// A buffered JSON value: objects keep their members in document order, duplicates included; numbers
// keep their class. Read it back with Reader::over(content, where) / Reader::reader_for.
class Content {
public:
    Content() = default;  // null
    static Content object();
    static Content array();

    Value::Kind kind() const { return node_.kind(); }
    std::size_t size() const { return node_.size(); }
    // Appends to an object (in document order, duplicates kept) or an array.
    void add_member(std::string key, Content value);
    void push_back(Content value);

private:
    friend class Reader;
    Value node_;  // objects in here are not sorted and may repeat keys
};

class TreeCursor;  // the tree mode (tree_cursor.h)

class Reader {
public:
    // Text mode over the whole input; the text must outlive the reader.
    explicit Reader(std::string_view text);
    explicit Reader(const char* text) : Reader(std::string_view(text)) {}
    Reader(std::string&&) = delete;  // the reader would outlive a temporary text
    // Tree mode over a buffered value; errors end with `where`.
    static Reader over(const Content& content, Position where);
    // Tree mode over a value; errors carry no position.
    static Reader over(const Value& value);
    static Reader over(Value&&) = delete;  // the tree must outlive the reader
    static Reader over(Content&&, Position) = delete;
    // A tree reader over `buffered` whose errors take this reader's current position (or none).
    Reader reader_for(const Content& buffered) const;
    Reader reader_for(Content&&) const = delete;

    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    // The text lies in `pages`, and nothing will look at what the reader has passed: between the
    // elements of an array the reader hands the pages well behind it back, so that a long document
    // is never held whole beside what is read from it. Errors still name the right line.
    void hand_back_passed_pages(util::PageText& pages) { pages_ = &pages; }

    // Skips white space and tells what comes next; consumes nothing else.
    Token peek();
    // For a whole text: only white space may follow ("trailing characters").
    Status finish();

    // Enters an object; any other value fails with "invalid type: {found}, expected {what}".
    Status begin_object(std::string_view what);
    // Gives the next key (valid until the next call) and stands before its value; false when the
    // object closed ("}" consumed).
    Result<bool> next_key(std::string_view& key);
    // The same, with the key the caller expects next: when the text holds just that key, the reader
    // takes it (and the colon right after it) without scanning, and `key` is `expected` itself
    // (key.data() == expected.data()). `expected` must be printable ASCII without '"' or '\\' (see
    // is_plain_key); empty expects nothing.
    Result<bool> next_key(std::string_view& key, std::string_view expected);
    // Enters an array; any other value fails with the invalid-type error.
    Status begin_array(std::string_view what);
    // True when an element follows (the reader stands at it); false when the array closed.
    Result<bool> next_element();
    // Closes an array after an element was read, when the reader wants no more elements: text mode fails
    // with "trailing characters" / "trailing comma", tree mode with the invalid-length error.
    Status end_array();

    Status read_string(std::string& out, std::string_view what = "a string");
    Status read_bool(bool& out, std::string_view what = "a boolean");
    // null; anything else fails with the invalid-type error (what: "unit" after a variant name).
    Status read_null(std::string_view what = "unit");
    // Consumes a null if one is next and says so (the null of an "X or null" member).
    Result<bool> read_null_if_present();
    Status read_number(Number& out, std::string_view what);
    // An integer within [min, max]: fraction or exponent -> "invalid type: floating point `{v}`,
    // expected {width}"; out of range -> "invalid value: integer `{v}`, expected {width}".
    Status read_integer(std::int64_t min, std::uint64_t max, std::string_view width, Number& out);
    template <class Int>
    Status read_int(Int& out, std::string_view width);
    Status read_f64(double& out, std::string_view what = "f64");
    // Any number narrowed to 32 bits; one beyond the 32-bit range fails with
    // "invalid value: floating point `{v}`, expected f32" instead of becoming infinite.
    Status read_f32(float& out, std::string_view what = "f32");
    // Skips one value of any depth (within the nesting budget); it must still be valid JSON.
    Status skip();
    // One value into a Value (objects sorted, a later duplicate key wins) or a Content.
    Status read_value(Value& out);
    Status read_content(Content& out);

    // Reads a variant name: a string (payload = false), or a one-member object's key (payload = true:
    // the reader stands at the member's value; read it, then call end_variant). A name that is not in
    // `names` fails with "unknown variant `{name}`, expected {names}"; any other value with
    // "expected value".
    struct VariantHead {
        std::size_t index = 0;
        bool payload = false;
    };
    Result<VariantHead> begin_variant(const VariantNames& names);
    // The "}" after a variant's payload; a second member fails with "expected value".
    Status end_variant();

    // Errors, all with this reader's position.
    Position position() const;
    util::Error error(std::string_view message) const;
    util::Error missing_field(std::string_view key) const;
    util::Error duplicate_field(std::string_view key) const;
    util::Error invalid_length(std::size_t n, std::string_view what) const;
    util::Error unknown_variant(std::string_view name, const VariantNames& names) const;
    util::Error invalid_type(std::string_view found, std::string_view what) const;
    util::Error invalid_value(std::string_view found, std::string_view what) const;
    // Consumes the next value and fails with "invalid type: {found}, expected {what}", found describing
    // that value (or the syntax error met while reading it).
    util::Error wrong_type(std::string_view what);

private:
    Reader() = default;

    // Text-mode internals: bool results, the error text left in error_.
    bool fail(const char* message, bool peek);
    util::Error take_error();
    bool prepare();
    int skip_ws();
    bool enter();
    void leave();
    enum class Entry { Closed, Next, Failed };
    Entry entry_separator(int& c, int close, const char* eof_message, const char* comma_message);
    bool parse_string(std::string* out, std::string_view* view);
    bool parse_escape(std::string& out);
    bool parse_number(Number& out);
    bool parse_ident(const char* rest);
    bool skip_text();
    bool skip_number();
    bool skip_string();
    template <bool Raw>
    bool read_tree(Value& out);
    Position position_at(std::size_t index) const;
    void hand_back_pages();

    std::string_view text_;
    std::size_t index_ = 0;
    int remaining_depth_ = 128;
    bool colon_owed_ = false;
    std::vector<std::uint8_t> first_;  // per open container: no element or member met yet
    std::string scratch_;
    std::string error_;
    std::unique_ptr<TreeCursor> tree_;  // tree mode when set
    util::PageText* pages_ = nullptr;   // see hand_back_passed_pages
    LineMark handed_back_;              // the lines of what went back to pages_
};

// A key that reads from the text exactly as it stands: printable ASCII without '"' or '\\'.
bool is_plain_key(std::string_view key);

// Equal bytes, eight at a time in line: keys are short, and a call per key costs more than the compare.
inline bool same_bytes(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) return false;
    }
    for (; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

template <class Int>
Status Reader::read_int(Int& out, std::string_view width) {
    Number n;
    const std::int64_t min = std::is_signed_v<Int> ? static_cast<std::int64_t>(std::numeric_limits<Int>::min()) : 0;
    const std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    if (auto s = read_integer(min, max, width, n); !s) return s;
    out = n.cls == Number::Class::U64 ? static_cast<Int>(n.u) : static_cast<Int>(n.i);
    return {};
}

}  // namespace lumavant::json

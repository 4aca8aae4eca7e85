// The text scanner of json::Reader and the Reader's public calls; in tree mode each call hands over
// to the TreeCursor (tree_cursor.cpp). The file stays longer than the others because everything a read
// of text passes through (white space, keys, strings, numbers, skipping) must stay in this one
// translation unit, where the compiler inlines it into every call.
#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/error_texts.h"
#include "json/tree_cursor.h"
#include "json/utf8.h"
#include "util/fs.h"
#include "util/text.h"

namespace lumavant::json {

namespace {

// Takes an int rather than a char so that the -1 skip_ws gives at the end of the text can be
// passed in directly; it is simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Bytes that a string scan passes over without looking closer.
struct PlainTable {
    // Indexed by the byte as unsigned char; a plain char could be negative for 0x80 and above and
    // would index before the array.
    bool plain[256];
    constexpr PlainTable() : plain() {
        // Four kinds of byte are left out because each needs its own handling in parse_string:
        // control characters are an error, the quote ends the string, the backslash starts an
        // escape, and bytes from 0x80 up must be checked as UTF-8.
        for (int c = 0; c < 256; ++c) plain[c] = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
    }
};
constexpr PlainTable kPlain;

// The index of the first byte at or after i that is not plain (kPlain), or n; `quote` tells whether
// that byte is the closing double quote, so that the common end of a string is known without
// looking at the byte again. Sixteen bytes at a time where the vector unit has them; the same
// answer either way.
inline std::size_t skip_plain(const char* s, std::size_t i, std::size_t n, bool& quote) {
#if defined(__SSE2__)
    const __m128i quote_byte = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    // A block is loaded only when all sixteen bytes lie inside the text, so nothing past n is
    // read. The byte loop below handles the tail, and also the whole text when there is no vector
    // unit.
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote_byte)));
        // Signed: bytes of 0x80 and above are negative, so "below 0x20" takes them too.
        __m128i other = _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, backslash));
        const unsigned stop = quotes | static_cast<unsigned>(_mm_movemask_epi8(other));
        if (stop != 0) {
            // Isolates the lowest set bit, which stands for the earliest byte that stops the scan.
            // With stop = 0b10100 this gives 0b00100; if the quote is at bit 4 and a backslash at
            // bit 2, quote becomes false and the result is i + 2. A quote later in the block must
            // not be mistaken for the end of the string.
            const unsigned first = stop & (0u - stop);
            quote = (quotes & first) != 0;
            return i + static_cast<std::size_t>(__builtin_ctz(stop));
        }
    }
#endif
    while (i < n && kPlain.plain[static_cast<unsigned char>(s[i])]) ++i;
    // Also covers running off the end: with i == n the flag is false, which parse_string uses to
    // tell an unterminated string from a closed one.
    quote = i < n && s[i] == '"';
    return i;
}

inline bool is_white_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The index of the first byte at or after i that is not white space, or n. Out of line: the reader's
// skip_ws answers the common short cases (none, or a single space) itself, so what comes here is
// mostly a line feed and an indentation.
[[gnu::noinline]] std::size_t skip_white_space(const char* s, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i white = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, lf)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, cr)));
        // The comparison marks the white bytes, so the sixteen mask bits are flipped to mark the
        // others. Zero then means the whole block is white space and the scan moves on; otherwise
        // the lowest set bit is the offset of the first byte to stop at.
        int mask = _mm_movemask_epi8(white) ^ 0xFFFF;
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (i < n && is_white_space(s[i])) ++i;
    return i;
}

// Writes a code point as one to four bytes: the lead byte carries the top bits and each following
// byte six more. For example 0xE9 becomes C3 A9, and 0x1F600 becomes F0 9F 98 80. It does no
// checking of its own: parse_escape has already refused lone surrogates, and a joined pair cannot
// go beyond 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}


}  // namespace

// Skips white space and gives the byte met (-1 at the end), the reader standing at it. Answers none
// or a single space (as after a colon in indented text) itself.
[[gnu::always_inline]] inline int Reader::skip_ws() {
    // Nothing is consumed but white space, so calling this twice in a row gives the same byte and
    // leaves the reader in the same place. Callers rely on that: begin_object looks at the byte,
    // and wrong_type then looks at it again.
    const char* s = text_.data();
    const std::size_t n = text_.size();
    if (index_ < n) {
        const unsigned char c = static_cast<unsigned char>(s[index_]);
        if (c > ' ') return c;  // every white space byte is at most ' '
        // The byte after the space must be above ' ' for the shortcut to hold. A second space, a
        // line feed or the end of the text goes to the general scan instead.
        if (c == ' ' && index_ + 1 < n && static_cast<unsigned char>(s[index_ + 1]) > ' ') {
            ++index_;
            return static_cast<unsigned char>(s[index_]);
        }
    }
    index_ = skip_white_space(s, index_, n);
    return index_ < n ? static_cast<unsigned char>(s[index_]) : -1;
}

// Takes the ":" owed after a key, if any.
[[gnu::always_inline]] inline bool Reader::prepare() {
    // next_key and begin_variant may leave the colon unread and set colon_owed_; whichever call
    // reads the value then takes it here. Every text-mode read of a value must therefore call this
    // before it looks at the next byte, or it would meet the colon and take it for a bad value.
    if (!colon_owed_) return true;
    const int c = skip_ws();
    if (c == ':') {
        ++index_;
        colon_owed_ = false;
        return true;
    }
    // The flag stays set on failure, so a later call meets the same fault again instead of reading
    // on as if the colon had been there.
    return fail(c < 0 ? kEofObject : kExpectedColon, true);
}

Content Content::object() {
    Content c;
    c.node_ = Value(Object());
    return c;
}

Content Content::array() {
    Content c;
    c.node_ = Value(Array());
    return c;
}

void Content::add_member(std::string key, Content value) {
    // Appends without looking for an equal key, so members keep their order and duplicates are
    // kept. The node must already hold an object, as object() makes it.
    node_.as_object().members_.push_back(Member{std::move(key), std::move(value.node_)});
}

void Content::push_back(Content value) { node_.as_array().push_back(std::move(value.node_)); }

// Keeps only a view, so the text must outlive the reader, and so must any key view that points
// into it. The reserve lets containers nest sixteen deep before first_ has to grow.
Reader::Reader(std::string_view text) : text_(text) { first_.reserve(16); }

// Sets tree_ and leaves text_ empty. From then on the public calls test tree_ first and hand over
// to the cursor, so the text scanning members are not used.
Reader Reader::over(const Content& content, Position where) {
    Reader r;
    r.tree_ = std::make_unique<TreeCursor>(content.node_, where);
    return r;
}

Reader Reader::over(const Value& value) {
    Reader r;
    r.tree_ = std::make_unique<TreeCursor>(value, Position{});
    return r;
}

// Lets buffered content be read again by a reader of its own. A tree reader derives the new cursor
// from its own. A text reader passes on its text, its index and its line mark, the same three
// things position_at needs to place an error in the source.
Reader Reader::reader_for(const Content& buffered) const {
    Reader r;
    if (tree_) {
        r.tree_ = std::make_unique<TreeCursor>(tree_->over(buffered.node_));
    } else {
        r.tree_ = std::make_unique<TreeCursor>(buffered.node_, text_, index_, handed_back_);
    }
    return r;
}

// Defined here rather than in the class because destroying or replacing a unique_ptr<TreeCursor>
// needs the complete type, which tree_cursor.h supplies to this file.
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

// Lines are counted on from handed_back_ rather than from the start of the text, since the bytes
// before that mark may have been released. The index must therefore not lie before the mark.
Position Reader::position_at(std::size_t index) const { return text_position(text_, index, handed_back_); }

namespace {
// Pages go back in steps of this much text, and what lies this close behind the reader stays: the
// keys and names a caller still holds as views lie there.
constexpr std::size_t kHandBackStep = std::size_t{1} << 20;
// A view of a key or name into the text stays usable only while it lies within this distance
// behind the reader, so this is also the limit on how long a caller may hold one across array
// elements.
constexpr std::size_t kKeptBehind = std::size_t{256} << 10;
}  // namespace

void Reader::hand_back_pages() {
    // Does nothing until a full step can be released with the kept part still behind the reader.
    // Starting from offset 0, the first release comes at index 1310720 and covers the bytes before
    // 1048576. The step keeps the call cheap enough to make before every array element.
    if (index_ < handed_back_.offset + kHandBackStep + kKeptBehind) return;
    const std::size_t before = index_ - kKeptBehind;
    // Lines first: the count needs the bytes that are about to go.
    handed_back_ = advance_line_mark(text_, handed_back_, before);
    pages_->release_before(before);
}

Position Reader::position() const {
    if (tree_) return tree_->position();
    return position_at(index_);
}

// Records the message with its position and returns false, so that a bool scanner can end with
// "return fail(...)". The caller up the chain turns it into a result with take_error. With peek
// set, the offending byte has been looked at but not consumed, so the position is moved one past
// it, except at the end of the text where there is no such byte.
bool Reader::fail(const char* message, bool peek) {
    std::size_t at = index_;
    if (peek && at < text_.size()) ++at;
    error_ = with_position(message, position_at(at));
    return false;
}

// Moves the text out of error_, so call it once for each failure, right after the scanner that
// returned false.
util::Error Reader::take_error() { return util::Error{std::move(error_)}; }

// Unlike fail, this leaves error_ alone and builds a fresh error at the current position. It
// serves faults of meaning, such as a missing field, where the JSON itself was well formed.
util::Error Reader::error(std::string_view message) const { return util::Error{with_position(message, position())}; }

util::Error Reader::missing_field(std::string_view key) const { return error(missing_field_text(key)); }

util::Error Reader::duplicate_field(std::string_view key) const { return error(duplicate_field_text(key)); }

util::Error Reader::invalid_length(std::size_t n, std::string_view what) const {
    return error(invalid_length_text(n, what));
}

util::Error Reader::unknown_variant(std::string_view name, const VariantNames& names) const {
    return error(unknown_variant_text(name, names));
}

util::Error Reader::invalid_type(std::string_view found, std::string_view what) const {
    return error(invalid_type_text(found, what));
}

util::Error Reader::invalid_value(std::string_view found, std::string_view what) const {
    return error(invalid_value_text(found, what));
}

// Called when the value present is not the kind asked for. A scalar is read in full so that the
// message can say what was found, which also means a malformed one, such as "nul", reports its own
// syntax error instead of a type error. Arrays and objects are named by kind only and are not
// entered.
util::Error Reader::wrong_type(std::string_view what) {
    if (tree_) return tree_->wrong_type(what);
    if (!prepare()) return take_error();
    std::string found;
    switch (skip_ws()) {
        case 'n':
            ++index_;
            if (!parse_ident("ull")) return take_error();
            found = kFoundNull;
            break;
        case 't':
            ++index_;
            if (!parse_ident("rue")) return take_error();
            found = bool_found(true);
            break;
        case 'f':
            ++index_;
            if (!parse_ident("alse")) return take_error();
            found = bool_found(false);
            break;
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
            Number n;
            if (!parse_number(n)) return take_error();
            found = number_found(n);
            break;
        }
        case '"': {
            ++index_;
            std::string s;
            if (!parse_string(&s, nullptr)) return take_error();
            found = string_found(s);
            break;
        }
        case '[': found = kFoundSequence; break;
        case '{': found = kFoundMap; break;
        // A byte that starts no JSON value has no type to report, so it counts as a syntax error.
        // The end of the text lands here too, which is why the read calls test for c < 0 before
        // they call this.
        default: fail(kExpectedValue, true); return take_error();
    }
    return invalid_type(found, what);
}

// Called at an opening bracket, which is consumed only once the depth is granted. The budget must
// stay above zero: with remaining_depth_ at 2 one more container opens, and with it at 1 the next
// is refused. On refusal the count is put back, so enter and leave stay balanced.
bool Reader::enter() {
    if (--remaining_depth_ == 0) {
        ++remaining_depth_;
        return fail(kRecursionLimit, true);
    }
    ++index_;
    // Marks the new container as having had no entry yet; entry_separator clears the mark at the
    // first one and from then on demands a comma.
    first_.push_back(1);
    return true;
}

void Reader::leave() {
    ++remaining_depth_;
    if (!first_.empty()) first_.pop_back();
}

// `rest` is what follows the first letter of null, true or false: three or four bytes.
bool Reader::parse_ident(const char* rest) {
    // The fourth byte is the terminator in "ull" and "rue" and the last letter in "alse", so this
    // tells the two lengths apart without scanning the string.
    const std::size_t length = rest[3] ? 4 : 3;
    if (text_.size() - index_ >= length) {
        const char* p = text_.data() + index_;
        if (p[0] == rest[0] && p[1] == rest[1] && p[2] == rest[2] && (length == 3 || p[3] == rest[3])) {
            index_ += length;
            return true;
        }
    }
    // Reached only when the quick comparison failed or the text is too short; walks byte by byte
    // to find where the fault lies. "nul" at the end of the text gives the end-of-text error,
    // while "nulx" stops just after the x with the expected-identifier error.
    for (const char* p = rest; *p; ++p) {
        if (index_ >= text_.size()) return fail(kEofValue, false);
        if (text_[index_++] != *p) return fail(kExpectedIdent, false);
    }
    return true;
}

// At the byte after the opening quote. Decodes into *out, or gives *view (into the text when the string
// has no escapes, else into scratch_).
bool Reader::parse_string(std::string* out, std::string_view* view) {
    // Exactly one of out and view is expected to be set. A view into scratch_ lasts only until the
    // next string with an escape is read through this path, so callers copy or use the key before
    // they go on. With out set, scratch_ is not touched at all.
    const char* s = text_.data();
    const std::size_t n = text_.size();
    std::size_t i = index_;
    // The bytes from start to i have been scanned but not copied. They are appended in one go at
    // an escape or at the closing quote, so a string without escapes costs a single copy, or none
    // when a view is asked for.
    std::size_t start = i;
    bool bad_utf8 = false;
    bool copied = false;
    if (out) out->clear();
    for (;;) {
        bool quote = false;
        i = skip_plain(s, i, n, quote);
        if (quote) {
            if (out) {
                out->append(s + start, i - start);
            } else if (copied) {
                scratch_.append(s + start, i - start);
                *view = scratch_;
            } else {
                *view = std::string_view(s + start, i - start);
            }
            index_ = i + 1;
            if (bad_utf8) return fail(kInvalidUnicode, false);
            return true;
        }
        if (i >= n) {
            index_ = n;
            return fail(kEofString, false);
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\') {
            std::string* buf = out;
            if (!buf) {
                if (!copied) {
                    // Cleared at the first escape only; later escapes of the same string append to
                    // what is already there. Clearing at each one would lose the earlier part.
                    scratch_.clear();
                    copied = true;
                }
                buf = &scratch_;
            }
            buf->append(s + start, i - start);
            index_ = i + 1;
            if (!parse_escape(*buf)) return false;
            // Scanning resumes after the escape with an empty run, because parse_escape has
            // already appended the decoded character. Keeping the old start would copy the
            // escape's own bytes as well.
            i = start = index_;
            continue;
        }
        if (c < 0x20) {
            index_ = i + 1;
            return fail(kControlCharacter, false);
        }
        const std::size_t len = utf8_length(reinterpret_cast<const unsigned char*>(s + i), n - i);
        if (len == 0) {
            bad_utf8 = true;  // reported at the closing quote, after any other fault of the string
            // One byte is enough to go on, as the string is already bound to fail. A control
            // character, a bad escape or a missing quote further on is still found and reported
            // first.
            ++i;
        } else {
            i += len;
        }
    }
}

// Stands just after the backslash and appends the decoded character to out. On failure out may
// already hold part of the string, so its content means nothing then.
bool Reader::parse_escape(std::string& out) {
    const std::size_t n = text_.size();
    if (index_ >= n) return fail(kEofString, false);
    const char c = text_[index_++];
    switch (c) {
        case '"': out.push_back('"'); return true;
        case '\\': out.push_back('\\'); return true;
        case '/': out.push_back('/'); return true;
        case 'b': out.push_back('\b'); return true;
        case 'f': out.push_back('\f'); return true;
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case 'u': break;
        default: return fail(kInvalidEscape, false);
    }
    auto hex4 = [&](std::uint32_t& v) {
        // Checked before any digit is read, so the loop needs no bounds test. With fewer than four
        // bytes left the error is the end of the text, even if one of them is not a hex digit.
        if (n - index_ < 4) {
            index_ = n;
            return fail(kEofString, false);
        }
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = util::hex_digit_value(text_[index_++]);
            if (h < 0) return fail(kInvalidEscape, false);
            v = (v << 4) | static_cast<std::uint32_t>(h);
        }
        return true;
    };
    std::uint32_t u = 0;
    if (!hex4(u)) return false;
    if (u >= 0xDC00 && u <= 0xDFFF) return fail(kLoneSurrogate, false);
    if (u >= 0xD800 && u <= 0xDBFF) {
        if (index_ >= n) return fail(kEofString, false);
        if (text_[index_++] != '\\') return fail(kUnexpectedEndOfHex, false);
        if (index_ >= n) return fail(kEofString, false);
        if (text_[index_++] != 'u') return fail(kUnexpectedEndOfHex, false);
        std::uint32_t u2 = 0;
        if (!hex4(u2)) return false;
        if (u2 < 0xDC00 || u2 > 0xDFFF) return fail(kLoneSurrogate, false);
        // Each half carries ten bits. For D83D DE00 the parts are 0x3D and 0x200, which join to
        // 0xF600, and adding 0x10000 gives 0x1F600.
        u = (((u - 0xD800) << 10) | (u2 - 0xDC00)) + 0x10000;
    }
    append_utf8(out, u);
    return true;
}

// At "-" or a digit.
bool Reader::parse_number(Number& out) {
    const char* s = text_.data();
    const std::size_t n = text_.size();
    const std::size_t start = index_;
    std::size_t i = index_;
    const bool negative = s[i] == '-';
    if (negative) ++i;
    if (i >= n) {
        index_ = i;
        return fail(kEofValue, false);
    }
    std::uint64_t significand = 0;
    bool is_float = false;
    bool nonzero = false;      // some digit of the significand is not 0
    long magnitude = 0;        // decimal places before the point (integer digits), or minus the zeros after it
    const char first = s[i++];
    if (first == '0') {
        // JSON allows no leading zeros, so "01" is refused, while "0", "0.5" and "0e1" go on.
        if (i < n && is_digit(s[i])) {
            index_ = i;
            return fail(kInvalidNumber, true);
        }
    } else if (first >= '1' && first <= '9') {
        nonzero = true;
        significand = static_cast<std::uint64_t>(first - '0');
        magnitude = 1;
        while (i < n && is_digit(s[i])) {
            const auto d = static_cast<std::uint64_t>(s[i] - '0');
            // Nineteen digits always fit in 64 bits: only a longer number needs the check.
            if (magnitude >= 19 && significand > (UINT64_MAX - d) / 10) {
                is_float = true;  // beyond 64 bits
                while (i < n && is_digit(s[i])) {
                    ++i;
                    ++magnitude;
                }
                break;
            }
            significand = significand * 10 + d;
            ++i;
            ++magnitude;
        }
    } else {
        index_ = i;
        return fail(kInvalidNumber, false);
    }
    if (i < n && s[i] == '.') {
        is_float = true;
        ++i;
        const std::size_t digits = i;
        // Only zeros directly after the point and before the first other digit lower the
        // magnitude, and only when the integer part was 0. So 0.001 ends at -2, while 12.001 keeps
        // its 2.
        bool leading = !nonzero;
        while (i < n && is_digit(s[i])) {
            if (s[i] != '0') {
                nonzero = true;
                leading = false;
            } else if (leading) {
                --magnitude;
            }
            ++i;
        }
        if (i == digits) {
            // At least one digit must follow the point, so "1." and "1.e5" are both refused; the
            // first is reported as the end of the text if nothing comes after it.
            index_ = i;
            return fail(i < n ? kInvalidNumber : kEofValue, true);
        }
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        is_float = true;
        ++i;
        bool positive_exp = true;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            positive_exp = s[i] == '+';
            ++i;
        }
        if (i >= n) {
            index_ = i;
            return fail(kEofValue, false);
        }
        const char c = s[i++];
        if (!is_digit(c)) {
            index_ = i;
            return fail(kInvalidNumber, false);
        }
        std::int32_t exp = c - '0';
        while (i < n && is_digit(s[i])) {
            const int d = s[i++] - '0';
            // Tests for overflow before the multiplication, since signed overflow is undefined.
            // The digits after this point no longer matter to the value, but they must still be
            // consumed so that the reader ends up behind the number.
            if (exp > (INT32_MAX - d) / 10) {
                // An exponent beyond 32 bits: out of range for a number that is not zero, else zero.
                index_ = i;
                if (nonzero && positive_exp) return fail(kNumberOutOfRange, false);
                while (i < n && is_digit(s[i])) ++i;
                index_ = i;
                out.cls = Number::Class::F64;
                out.f = negative ? -0.0 : 0.0;
                return true;
            }
            exp = exp * 10 + d;
        }
        // Moves the magnitude by the exponent, giving a rough place of the leading digit: 1e400
        // gives 401, 1e-400 gives -399 and 0.001e400 gives 398.
        magnitude += positive_exp ? exp : -static_cast<long>(exp);
    }
    index_ = i;
    if (!is_float) {
        if (!negative) {
            out.cls = Number::Class::U64;
            out.u = significand;
            return true;
        }
        // Minus zero has no integer form, so it is kept as a double to save the sign. As a result
        // read_integer refuses "-0" as the wrong type.
        if (significand == 0) {
            out.cls = Number::Class::F64;
            out.f = -0.0;
            return true;
        }
        // The limit is one more than INT64_MAX because the smallest int64 has no positive
        // counterpart. Negating in unsigned arithmetic avoids signed overflow, so
        // -9223372036854775808 is stored exactly and -9223372036854775809 falls through to a
        // double.
        if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            out.cls = Number::Class::I64;
            out.i = static_cast<std::int64_t>(0 - significand);
            return true;
        }
        out.cls = Number::Class::F64;
        out.f = -static_cast<double>(significand);
        return true;
    }
    out.cls = Number::Class::F64;
    double v = 0.0;
    const auto res = std::from_chars(s + start, s + i, v);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars gives the same error for too large and too small and leaves v unchanged, so
        // the magnitude decides. 1e400, with 401, is an error; 1e-400, with -399, becomes a zero
        // of the right sign.
        if (nonzero && magnitude > 0) return fail(kNumberOutOfRange, false);
        v = negative ? -0.0 : 0.0;  // below the smallest subnormal
    } else if (res.ec != std::errc() || std::isinf(v)) {
        return fail(kNumberOutOfRange, false);
    }
    out.f = v;
    return true;
}

// Consumes an owed colon and white space but not the value, so the read call that follows finds
// the reader at the value's first byte. Invalid can mean a missing colon as well as a bad byte.
// The token is judged by the first byte alone, so Bool or Number is no promise that the value is
// well formed.
Token Reader::peek() {
    if (tree_) return tree_->peek();
    if (!prepare()) return Token::Invalid;
    switch (skip_ws()) {
        case -1: return Token::End;
        case 'n': return Token::Null;
        case 't':
        case 'f': return Token::Bool;
        case '"': return Token::String;
        case '[': return Token::Array;
        case '{': return Token::Object;
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return Token::Number;
        default: return Token::Invalid;
    }
}

// Call once the top value has been read: only white space may remain. A tree holds exactly one
// value, so in tree mode there is nothing to check.
Status Reader::finish() {
    if (tree_) return {};
    if (skip_ws() >= 0) {
        fail(kTrailingCharacters, true);
        return take_error();
    }
    return {};
}

Status Reader::begin_object(std::string_view what) {
    if (tree_) return tree_->begin_object(what);
    if (!prepare()) return take_error();
    const int c = skip_ws();
    if (c == '{') {
        if (!enter()) return take_error();
        return {};
    }
    // The end of the text is reported as such before wrong_type is tried, which would otherwise
    // call it a missing value. The other read calls follow the same order.
    if (c < 0) {
        fail(kEofValue, true);
        return take_error();
    }
    return wrong_type(what);
}

// Before each member or element of an open container, with c its first character after
// whitespace: the closing bracket ends the container, a comma after an earlier entry is taken (c
// then is the character after it), the first entry needs none; anything else fails.
[[gnu::always_inline]] inline Reader::Entry Reader::entry_separator(int& c, int close, const char* eof_message, const char* comma_message) {
    // Tested before the comma, so empty containers close at once. A bracket that follows a comma
    // is not seen here, since c changes only further down; the caller gets it in c and reports the
    // trailing comma.
    if (c == close) {
        ++index_;
        leave();
        return Entry::Closed;
    }
    if (first_.empty()) {
        fail(kExpectedValue, true);
        return Entry::Failed;
    }
    auto& first = first_.back();
    // A comma before the first entry is not taken. For "[,1]" the mark is cleared, c stays at the
    // comma and Next is returned; the value read that follows then fails on it.
    if (c == ',' && !first) {
        ++index_;
        c = skip_ws();
    } else if (c < 0) {
        fail(eof_message, true);
        return Entry::Failed;
    } else if (!first) {
        fail(comma_message, true);
        return Entry::Failed;
    } else {
        first = 0;
    }
    return Entry::Next;
}

Result<bool> Reader::next_key(std::string_view& key) { return next_key(key, {}); }

// Such a key has the same bytes in JSON text as in memory, so it can be compared with the raw text
// without decoding. Where char is signed, bytes from 0x80 up are negative and fall under the first
// test.
bool is_plain_key(std::string_view key) {
    for (const char c : key) {
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    }
    return true;
}

// The caller may name the key it thinks comes next, and a hit skips the string scan. A wrong guess
// costs only the comparison, as the key is then read in the ordinary way. The guess is compared
// with undecoded text, so it must be plain in the sense of is_plain_key. The tree cursor has no
// use for it.
Result<bool> Reader::next_key(std::string_view& key, std::string_view expected) {
    if (tree_) return tree_->next_key(key);
    int c = skip_ws();
    switch (entry_separator(c, '}', kEofObject, kExpectedObjectCommaOrEnd)) {
        case Entry::Closed:
            return false;
        case Entry::Failed:
            return take_error();
        case Entry::Next:
            break;
    }
    if (c == '"') {
        ++index_;
        const std::size_t n = expected.size();
        const char* p = text_.data() + index_;
        // The length test keeps both p[n] and p[n + 1] inside the text. The quote at p[n] rules
        // out a longer key that merely begins with the guess: "id" does not match "idle".
        if (n != 0 && text_.size() - index_ > n + 1 && p[n] == '"' &&
            same_bytes(std::string_view(p, n), expected)) {
            // On a hit the key refers to the caller's own bytes and not to the text, so it lives
            // as long as expected does.
            key = expected;
            index_ += n + 1;
            // Taking the colon at once spares the next call the work in prepare. If white space
            // stands before it, the colon is left owed as in the slow path.
            if (p[n + 1] == ':') {
                ++index_;
            } else {
                colon_owed_ = true;
            }
            return true;
        }
        if (!parse_string(nullptr, &key)) return take_error();
        colon_owed_ = true;
        return true;
    }
    fail(c == '}' ? kTrailingComma : c < 0 ? kEofValue : kKeyMustBeString, true);
    return take_error();
}

Status Reader::begin_array(std::string_view what) {
    if (tree_) return tree_->begin_array(what);
    if (!prepare()) return take_error();
    const int c = skip_ws();
    if (c == '[') {
        if (!enter()) return take_error();
        return {};
    }
    if (c < 0) {
        fail(kEofValue, true);
        return take_error();
    }
    return wrong_type(what);
}

Result<bool> Reader::next_element() {
    if (tree_) return tree_->next_element();
    // Done between elements, before the next one is looked at, so no scan is under way. Reading
    // within a single element hands back nothing unless that element holds arrays itself.
    if (pages_) hand_back_pages();
    int c = skip_ws();
    switch (entry_separator(c, ']', kEofList, kExpectedListCommaOrEnd)) {
        case Entry::Closed:
            return false;
        case Entry::Failed:
            return take_error();
        case Entry::Next:
            break;
    }
    if (c == ']') {
        fail(kTrailingComma, true);
        return take_error();
    }
    if (c < 0) {
        fail(kEofValue, true);
        return take_error();
    }
    return true;
}

// For callers that read a known number of elements and now expect the bracket. A comma here means
// the array goes on, so it is an error either way; looking past it only chooses between a trailing
// comma and surplus elements.
Status Reader::end_array() {
    if (tree_) return tree_->end_array();
    const int c = skip_ws();
    if (c == ']') {
        ++index_;
        leave();
        return {};
    }
    if (c == ',') {
        ++index_;
        fail(skip_ws() == ']' ? kTrailingComma : kTrailingCharacters, true);
    } else {
        fail(c < 0 ? kEofList : kTrailingCharacters, true);
    }
    return take_error();
}

Status Reader::read_string(std::string& out, std::string_view what) {
    if (tree_) return tree_->read_string(out, what);
    if (!prepare()) return take_error();
    const int c = skip_ws();
    if (c == '"') {
        ++index_;
        if (!parse_string(&out, nullptr)) return take_error();
        return {};
    }
    if (c < 0) {
        fail(kEofValue, true);
        return take_error();
    }
    return wrong_type(what);
}

Status Reader::read_bool(bool& out, std::string_view what) {
    if (tree_) return tree_->read_bool(out, what);
    if (!prepare()) return take_error();
    const int c = skip_ws();
    if (c == 't' || c == 'f') {
        ++index_;
        if (!parse_ident(c == 't' ? "rue" : "alse")) return take_error();
        out = c == 't';
        return {};
    }
    if (c < 0) {
        fail(kEofValue, true);
        return take_error();
    }
    return wrong_type(what);
}

Status Reader::read_null(std::string_view what) {
    if (tree_) return tree_->read_null(what);
    if (!prepare()) return take_error();
    const int c = skip_ws();
    if (c == 'n') {
        ++index_;
        if (!parse_ident("ull")) return take_error();
        return {};
    }
    if (c < 0) {
        fail(kEofValue, true);
        return take_error();
    }
    return wrong_type(what);
}

// Anything other than "n" is left for the next read call, with the colon already taken, so this
// can be tried before the real type of an optional value. Even the end of the text gives false,
// and that next call reports it.
Result<bool> Reader::read_null_if_present() {
    if (tree_) return tree_->read_null_if_present();
    if (!prepare()) return take_error();
    if (skip_ws() != 'n') return false;
    ++index_;
    if (!parse_ident("ull")) return take_error();
    return true;
}

Status Reader::read_number(Number& out, std::string_view what) {
    if (tree_) return tree_->read_number(out, what);
    if (!prepare()) return take_error();
    const int c = skip_ws();
    if (c == '-' || is_digit(c)) {
        if (!parse_number(out)) return take_error();
        return {};
    }
    if (c < 0) {
        fail(kEofValue, true);
        return take_error();
    }
    return wrong_type(what);
}

Status Reader::read_integer(std::int64_t min, std::uint64_t max, std::string_view width, Number& out) {
    // Most integers are short, unsigned and in range: read here, in line. Anything else (a sign, a
    // fraction or exponent, a leading zero before a digit, 20 digits or more, a value beyond `max`)
    // is read again from the same place by the general number rules, with their errors.
    if (!tree_ && prepare()) {
        const int c = skip_ws();
        if (c >= '0' && c <= '9') {
            const char* s = text_.data();
            const std::size_t n = text_.size();
            std::size_t i = index_ + 1;
            std::uint64_t v = static_cast<std::uint64_t>(c - '0');
            if (c != '0') {
                // Stops after nineteen digits in all, which cannot overflow 64 bits. If a
                // twentieth follows, the test for plain sees a digit and sends the number down the
                // general path.
                for (; i < n && i - index_ < 19 && is_digit(s[i]); ++i) v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
            }
            const bool plain = i >= n || (!is_digit(s[i]) && s[i] != '.' && s[i] != 'e' && s[i] != 'E');
            if (plain && v <= max) {
                // The index moves only once the number is accepted. With max 255 the text "300"
                // leaves it at the 3, so the general path can read the number again and report it
                // as an invalid value.
                index_ = i;
                out.cls = Number::Class::U64;
                out.u = v;
                return {};
            }
        }
    }
    if (auto s = read_number(out, width); !s) return s;
    switch (out.cls) {
        // A number with a point or an exponent is refused even when its value is whole, such as
        // 1.0 or 1e2.
        case Number::Class::F64: return invalid_type(number_found(out), width);
        case Number::Class::U64:
            if (out.u > max) return invalid_value(number_found(out), width);
            return {};
        case Number::Class::I64:
            // I64 comes only from negative numbers and U64 from the rest, so each needs checking
            // against one bound only.
            if (out.i < min) return invalid_value(number_found(out), width);
            return {};
    }
    return {};
}

Status Reader::read_f64(double& out, std::string_view what) {
    Number n;
    if (auto s = read_number(n, what); !s) return s;
    switch (n.cls) {
        case Number::Class::U64: out = static_cast<double>(n.u); break;
        case Number::Class::I64: out = static_cast<double>(n.i); break;
        case Number::Class::F64: out = n.f; break;
    }
    return {};
}

Status Reader::read_f32(float& out, std::string_view what) {
    Number n;
    if (auto s = read_number(n, what); !s) return s;
    switch (n.cls) {
        case Number::Class::U64: out = static_cast<float>(n.u); break;
        case Number::Class::I64: out = static_cast<float>(n.i); break;
        case Number::Class::F64:
            out = static_cast<float>(n.f);
            // Narrowing must not turn a finite number into infinity: such a member would be written as
            // null and the file could no longer be read.
            if (std::isinf(out) && !std::isinf(n.f)) return invalid_value(number_found(n), what);
            break;
    }
    return {};
}

// Follows the path of parse_string without storing anything. It checks that each escape is well
// formed but not that surrogates pair up or that the bytes are UTF-8, so it accepts some strings
// that parse_string refuses.
bool Reader::skip_string() {
    const char* s = text_.data();
    const std::size_t n = text_.size();
    std::size_t i = index_;
    for (;;) {
        while (i < n && (kPlain.plain[static_cast<unsigned char>(s[i])] || static_cast<unsigned char>(s[i]) >= 0x80)) ++i;
        if (i >= n) {
            index_ = n;
            return fail(kEofString, false);
        }
        const char c = s[i];
        if (c == '"') {
            index_ = i + 1;
            return true;
        }
        if (c == '\\') {
            index_ = i + 1;
            if (index_ >= n) return fail(kEofString, false);
            const char e = s[index_++];
            switch (e) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
                case 'u': {
                    if (n - index_ < 4) {
                        index_ = n;
                        return fail(kEofString, false);
                    }
                    for (int k = 0; k < 4; ++k) {
                        if (util::hex_digit_value(s[index_++]) < 0) return fail(kInvalidEscape, false);
                    }
                    break;
                }
                default: return fail(kInvalidEscape, false);
            }
            i = index_;
            continue;
        }
        index_ = i;
        return fail(kControlCharacter, false);
    }
}

// A skipped number is only checked for its form; its size does not matter.
bool Reader::skip_number() {
    const char* s = text_.data();
    const std::size_t n = text_.size();
    if (s[index_] == '-') ++index_;
    if (index_ >= n) return fail(kInvalidNumber, false);
    const char first = s[index_];
    ++index_;
    if (first == '0') {
        if (index_ < n && is_digit(s[index_])) return fail(kInvalidNumber, true);
    } else if (first >= '1' && first <= '9') {
        while (index_ < n && is_digit(s[index_])) ++index_;
    } else {
        return fail(kInvalidNumber, false);
    }
    if (index_ < n && s[index_] == '.') {
        ++index_;
        const std::size_t digits = index_;
        while (index_ < n && is_digit(s[index_])) ++index_;
        if (index_ == digits) return fail(kInvalidNumber, true);
    }
    if (index_ < n && (s[index_] == 'e' || s[index_] == 'E')) {
        ++index_;
        if (index_ < n && (s[index_] == '+' || s[index_] == '-')) ++index_;
        if (index_ >= n) return fail(kInvalidNumber, false);
        if (!is_digit(s[index_++])) return fail(kInvalidNumber, false);
        while (index_ < n && is_digit(s[index_])) ++index_;
    }
    return true;
}

// Iterative, so that no input can run the stack out; the nesting budget still applies.
bool Reader::skip_text() {
    // Stands in for the call stack and says which bracket must close each level. enter and leave
    // are still called alongside it, so that remaining_depth_ and first_ end where they began.
    std::vector<char> open;  // '[' or '{' per open container
    for (;;) {
        // A value.
        int c = skip_ws();
        bool opened = false;
        switch (c) {
            case 'n': ++index_; if (!parse_ident("ull")) return false; break;
            case 't': ++index_; if (!parse_ident("rue")) return false; break;
            case 'f': ++index_; if (!parse_ident("alse")) return false; break;
            case '"': ++index_; if (!skip_string()) return false; break;
            case '-':
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                if (!skip_number()) return false;
                break;
            case '[':
            case '{':
                if (!enter()) return false;
                open.push_back(static_cast<char>(c));
                opened = true;
                break;
            case -1: return fail(kEofValue, true);
            default: return fail(kExpectedValue, true);
        }
        // What follows it: a closing bracket (perhaps several), a comma, or the first member.
        bool accept_comma = !opened;
        for (;;) {
            if (open.empty()) return true;
            const char frame = open.back();
            c = skip_ws();
            if (c == ',' && accept_comma) {
                ++index_;
                break;
            }
            if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
                ++index_;
                leave();
                open.pop_back();
                accept_comma = true;
                continue;
            }
            if (c < 0) return fail(frame == '[' ? kEofList : kEofObject, true);
            if (accept_comma) return fail(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd, true);
            // Reached only just after an opening bracket, when the next byte is not its closing
            // one: the first entry starts here.
            break;
        }
        // In an object the key and its colon are read before the loop turns back for the value.
        // After a comma this also refuses "}", since a key must follow.
        if (open.back() == '{') {
            c = skip_ws();
            if (c != '"') return fail(c < 0 ? kEofObject : kKeyMustBeString, true);
            ++index_;
            if (!skip_string()) return false;
            c = skip_ws();
            if (c != ':') return fail(c < 0 ? kEofObject : kExpectedColon, true);
            ++index_;
        }
    }
}

Status Reader::skip() {
    if (tree_) return tree_->skip();
    if (!prepare()) return take_error();
    // A failed skip may stop inside several open containers, so the depth and the marks are put
    // back to where the call began. The index is not; it stays near the fault.
    const int saved_depth = remaining_depth_;
    const std::size_t saved_first = first_.size();
    if (!skip_text()) {
        remaining_depth_ = saved_depth;
        first_.resize(saved_first);
        return take_error();
    }
    return {};
}

// Builds a Value by recursion, bounded by the depth that enter grants. Raw decides how an object
// is stored: true keeps its members just as they were read, with order and duplicates, for
// Content; false passes them through Object::from_members for an ordinary Value.
template <bool Raw>
bool Reader::read_tree(Value& out) {
    if (!prepare()) return false;
    const int c = skip_ws();
    switch (c) {
        case 'n':
            ++index_;
            if (!parse_ident("ull")) return false;
            out.data_ = std::monostate{};
            return true;
        case 't':
        case 'f':
            ++index_;
            if (!parse_ident(c == 't' ? "rue" : "alse")) return false;
            out.data_ = c == 't';
            return true;
        case '"': {
            ++index_;
            std::string s;
            if (!parse_string(&s, nullptr)) return false;
            out.data_ = std::move(s);
            return true;
        }
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
            Number n;
            if (!parse_number(n)) return false;
            switch (n.cls) {
                case Number::Class::U64: out.data_ = n.u; break;
                case Number::Class::I64: out.data_ = n.i; break;
                case Number::Class::F64: out.data_ = n.f; break;
            }
            return true;
        }
        case '[': {
            if (!enter()) return false;
            Array items;
            for (;;) {
                auto more = next_element();
                if (!more) {
                    // next_element has already moved the message out of error_, so it is put back
                    // for the outermost caller, which fetches it with take_error.
                    error_ = more.error();
                    return false;
                }
                if (!*more) break;
                items.emplace_back();
                if (!read_tree<Raw>(items.back())) return false;
            }
            out.data_ = std::move(items);
            return true;
        }
        case '{': {
            if (!enter()) return false;
            std::vector<Member> members;
            std::string_view key;
            for (;;) {
                auto more = next_key(key);
                if (!more) {
                    error_ = more.error();
                    return false;
                }
                if (!*more) break;
                // The key is copied before the value is read, because the view may point into
                // scratch_, which an escaped key inside the value would overwrite.
                members.push_back(Member{std::string(key), Value()});
                if (!read_tree<Raw>(members.back().value)) return false;
            }
            if constexpr (Raw) {
                Object o;
                o.members_ = std::move(members);
                out.data_ = std::move(o);
            } else {
                out.data_ = Object::from_members(std::move(members));
            }
            return true;
        }
        case -1: return fail(kEofValue, true);
        default: return fail(kExpectedValue, true);
    }
}

Status Reader::read_value(Value& out) {
    if (tree_) return tree_->read_value(out);
    if (!read_tree<false>(out)) return take_error();
    return {};
}

Status Reader::read_content(Content& out) {
    if (tree_) return tree_->read_raw(out.node_);
    if (!read_tree<true>(out.node_)) return take_error();
    return {};
}

// Accepts a bare name, "A", or an object with the name as its key, {"A": ...}. The second part of
// the head tells which: if true, the caller must read the payload and then call end_variant; if
// false, nothing is left to read or close.
Result<Reader::VariantHead> Reader::begin_variant(const VariantNames& names) {
    if (tree_) return tree_->begin_variant(names);
    if (!prepare()) return take_error();
    int c = skip_ws();
    if (c == '"') {
        ++index_;
        // Names that read as they stand are matched in place, without scanning the string.
        if (names.all_plain()) {
            const char* p = text_.data() + index_;
            const std::size_t left = text_.size() - index_;
            for (std::size_t i = 0; i < names.size(); ++i) {
                const std::string_view candidate = names[i];
                const std::size_t n = candidate.size();
                // The test left > n keeps p[n] inside the text, and the quote there makes sure the
                // whole name matched. A name spelled with escapes fails every comparison and is
                // decoded below instead.
                if (left > n && p[n] == '"' && same_bytes(std::string_view(p, n), candidate)) {
                    index_ += n + 1;
                    return VariantHead{i, false};
                }
            }
        }
        std::string_view name;
        if (!parse_string(nullptr, &name)) return take_error();
        auto i = names.find(name);
        if (!i) return unknown_variant(name, names);
        return VariantHead{*i, false};
    }
    if (c == '{') {
        if (!enter()) return take_error();
        c = skip_ws();
        if (c != '"') return wrong_type("variant identifier");
        ++index_;
        std::string_view name;
        if (!parse_string(nullptr, &name)) return take_error();
        auto i = names.find(name);
        if (!i) return unknown_variant(name, names);
        // The colon is left for whichever call reads the payload, just as after next_key.
        colon_owed_ = true;
        return VariantHead{*i, true};
    }
    fail(c < 0 ? kEofValue : kExpectedValue, true);
    return take_error();
}

// Closes the object that begin_variant entered. It must hold exactly one member, so a comma and a
// second key are refused here.
Status Reader::end_variant() {
    if (tree_) return tree_->end_variant();
    const int c = skip_ws();
    if (c == '}') {
        ++index_;
        leave();
        return {};
    }
    fail(c < 0 ? kEofObject : kExpectedValue, false);
    return take_error();
}

}  // namespace lumavant::json

/*
 * Turns values into JSON text, gathered in a fixed buffer and passed on to a string or a sink. A
 * value starts with prefix(), which writes the comma and indentation due, then its bytes go in
 * through room() or put(), and value_done() flushes once no container is open. Separators depend
 * on three fields only: depth_, empty_ and after_key_. Callers must therefore pair begin and end
 * calls and give a key before each object member's value; apart from an assert on depth, nothing
 * checks this.
 */
#include "json/writer.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumavant::json {

namespace {

// Lays out the shortest round-trip digits of `v` (from std::to_chars in scientific form) as plain
// decimal while the decimal exponent kk (10^(kk-1) <= |v| < 10^kk) lies in (min_kk, max_kk], else in
// exponent form without "+".
template <class F>
std::size_t layout(F v, char* out, int min_kk, int max_kk) {
    char* p = out;
    // signbit also sees the sign of minus zero, which v < 0 would miss, so -0.0 comes out as
    // "-0.0".
    if (std::signbit(v)) {
        *p++ = '-';
        v = -v;
    }
    if (v == 0) {
        std::memcpy(p, "0.0", 3);
        return static_cast<std::size_t>(p - out) + 3;
    }
    char sci[48];
    auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const char* end = res.ptr;
    // sci: d[.ddd]e[+-]XX
    char digits[24];
    int length = 0;
    const char* q = sci;
    for (; q < end && *q != 'e'; ++q) {
        if (*q != '.') digits[length++] = *q;
    }
    int exp = 0;
    // q stands on the 'e'. from_chars accepts a minus but no plus, so a plus is stepped over.
    std::from_chars(q + 1 + (q[1] == '+' ? 1 : 0), end, exp);
    const int kk = exp + 1;
    // k is the number of zeros missing before the decimal point. 1500 arrives as "1.5e+03": digits
    // "15", length 2, kk 4, k 2, giving "1500.0".
    const int k = kk - length;
    if (0 <= k && kk <= max_kk) {
        std::memcpy(p, digits, static_cast<std::size_t>(length));
        p += length;
        for (int i = length; i < kk; ++i) *p++ = '0';
        *p++ = '.';
        *p++ = '0';
    } else if (0 < kk && kk <= max_kk) {
        // The point falls inside the digits: 12.5 has digits "125" and kk 2, so "12", ".", "5".
        std::memcpy(p, digits, static_cast<std::size_t>(kk));
        p += kk;
        *p++ = '.';
        std::memcpy(p, digits + kk, static_cast<std::size_t>(length - kk));
        p += length - kk;
    } else if (min_kk < kk && kk <= 0) {
        *p++ = '0';
        *p++ = '.';
        // -kk zeros follow the point: 0.00125 has digits "125" and kk -2, giving "0.00" and then
        // "125".
        for (int i = kk; i < 0; ++i) *p++ = '0';
        std::memcpy(p, digits, static_cast<std::size_t>(length));
        p += length;
    } else {
        *p++ = digits[0];
        if (length > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, static_cast<std::size_t>(length - 1));
            p += length - 1;
        }
        *p++ = 'e';
        // kk counts digits before the point, one more than the scientific exponent, hence kk - 1:
        // 1e16 has kk 17 and prints "1e16".
        p = std::to_chars(p, p + 8, kk - 1).ptr;
    }
    return static_cast<std::size_t>(p - out);
}

const char kHex[] = "0123456789abcdef";

// The index of the first byte at or after i that a string must escape, or n.
inline std::size_t next_escaped(const char* s, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // Unsigned v <= 0x1F: the larger of the two is 0x1F.
        __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, control), control),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        int mask = _mm_movemask_epi8(stop);
        // Bit j of the mask stands for byte i + j, so the lowest set bit is the first hit. The
        // zero test must come first, as __builtin_ctz is undefined for 0.
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    // Handles the last bytes, too few for a 16-byte load, or the whole string without SSE2.
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == '"' || c == '\\') return i;
    }
    return n;
}

}  // namespace

// 1e15 has kk 16 and stays plain; 1e16 has kk 17 and takes the exponent form.
std::size_t format_f64(double f, char* out) { return layout(f, out, -5, 16); }

std::string json_string_text(std::string_view s) {
    std::string out;
    Writer(out).string(s);
    return out;
}

std::string member_key_text(std::string_view key) { return json_string_text(key) + ": "; }
std::size_t format_f32(float f, char* out) { return layout(f, out, -6, 13); }

std::string f64_text(double f) {
    // NaN and infinities are answered here because layout() expects digits and an exponent.
    if (std::isnan(f)) return "NaN";
    if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
    char buf[40];
    return std::string(buf, format_f64(f, buf));
}

namespace {
const char kSpaces[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
}  // namespace

void Writer::spill() {
    if (sink_ != nullptr) {
        sink_->take(std::string_view(buffer_, used_));
    } else {
        out_->append(buffer_, used_);
    }
    // The buffer is refilled from its start, so a pointer got from room() must not be used after a
    // later call that may spill.
    used_ = 0;
}

void Writer::put_long(const char* s, std::size_t n) {
    // Buffered text comes before this piece and has to leave first to keep the output in order.
    spill();
    if (sink_ != nullptr) {
        sink_->take(std::string_view(s, n));
    } else {
        out_->append(s, n);
    }
}

// A line feed and the indentation of `depth` levels, in 16-byte pieces (the buffer has the room
// for the last piece's overshoot).
void Writer::indent(std::size_t depth) {
    const std::size_t n = 1 + 2 * depth;
    if (n + 16 > kBufferSize) {
        put('\n');
        for (std::size_t k = 0; k < 2 * depth; ++k) put(' ');
        return;
    }
    // The last 16-byte copy starts at n - 1 at the latest and so ends by n + 15. used_ grows by n
    // only, and later text overwrites the surplus spaces.
    char* p = room(n + 15);
    p[0] = '\n';
    for (std::size_t k = 1; k < n; k += 16) std::memcpy(p + k, kSpaces, 16);
    used_ += n;
}

void Writer::prefix() {
    // A value right after its key needs neither comma nor indentation; key() has already dealt
    // with both.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (depth_ == 0) return;
    if (empty_) {
        empty_ = false;
    } else {
        put(',');
    }
    if (style_ == Style::Indented) indent(depth_);
}

void Writer::begin_object() {
    prefix();
    put('{');
    ++depth_;
    // One flag serves all levels: prefix() has just cleared it for the parent, and close() leaves
    // it false. In [[],1] the inner array closes as "[]" and the 1 still gets its comma.
    empty_ = true;
}

void Writer::begin_array() {
    prefix();
    put('[');
    ++depth_;
    empty_ = true;
}

// The closing bracket of the innermost container, which was an element of its own container: that
// one is not empty any more.
void Writer::close(char bracket) {
    assert(depth_ > 0);
    const bool empty = empty_;
    --depth_;
    // depth_ is already lowered, so the bracket lines up with the line that opened the container.
    if (!empty && style_ == Style::Indented) indent(depth_);
    put(bracket);
    empty_ = false;
    value_done();
}

void Writer::end_object() { close('}'); }

void Writer::end_array() { close(']'); }

void Writer::key(std::string_view key) {
    prefix();
    escaped(key);
    if (style_ == Style::Indented) {
        std::memcpy(room(2), ": ", 2);
        used_ += 2;
    } else {
        put(':');
    }
    after_key_ = true;
}

void Writer::member_key(std::string_view key_text) {
    prefix();
    // key_text must end in ": ", as compact style simply drops its last byte.
    put(key_text.data(), style_ == Style::Indented ? key_text.size() : key_text.size() - 1);
    after_key_ = true;
}

void Writer::escaped(std::string_view s) {
    const char* data = s.data();
    const std::size_t n = s.size();
    std::size_t i = next_escaped(data, 0, n);
    // The 2 counts the quotes, so strings of up to 1022 bytes are copied with a single claim of
    // space.
    if (i == n && n + 2 <= kLongPiece) {  // the common case: nothing to escape
        char* p = room(n + 2);
        p[0] = '"';
        std::memcpy(p + 1, data, n);
        p[n + 1] = '"';
        used_ += n + 2;
        return;
    }
    put('"');
    // run is the start of the bytes not yet written. For a"b the loop writes a, then the escape,
    // and sets run to 2; the b follows after the loop.
    std::size_t run = 0;
    for (; i < n; i = next_escaped(data, i + 1, n)) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        put(data + run, i - run);
        run = i + 1;
        char* p = room(6);
        p[0] = '\\';
        switch (c) {
            case '"': p[1] = '"'; break;
            case '\\': p[1] = '\\'; break;
            case '\b': p[1] = 'b'; break;
            case '\t': p[1] = 't'; break;
            case '\n': p[1] = 'n'; break;
            case '\f': p[1] = 'f'; break;
            case '\r': p[1] = 'r'; break;
            default: {
                const char u[5] = {'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                std::memcpy(p + 1, u, 5);
                used_ += 6;
                // Goes on with the for loop, skipping the two-byte advance below.
                continue;
            }
        }
        used_ += 2;
    }
    put(data + run, n - run);
    put('"');
}

void Writer::compact_text(std::string_view json_text) {
    prefix();
    put(json_text.data(), json_text.size());
    value_done();
}

void Writer::null() {
    prefix();
    std::memcpy(room(4), "null", 4);
    used_ += 4;
    value_done();
}

void Writer::boolean(bool b) {
    prefix();
    char* p = room(5);
    if (b) {
        std::memcpy(p, "true", 4);
        used_ += 4;
    } else {
        std::memcpy(p, "false", 5);
        used_ += 5;
    }
    value_done();
}

void Writer::u64(std::uint64_t n) {
    prefix();
    // Enough for the 20 digits of the largest 64-bit integer.
    char* p = room(24);
    used_ += static_cast<std::size_t>(std::to_chars(p, p + 24, n).ptr - p);
    value_done();
}

void Writer::i64(std::int64_t n) {
    prefix();
    char* p = room(24);
    used_ += static_cast<std::size_t>(std::to_chars(p, p + 24, n).ptr - p);
    value_done();
}

void Writer::f64(double f) {
    // Tested before prefix(), because null() calls prefix() itself and a second call would add a
    // stray comma inside an array.
    if (!std::isfinite(f)) return null();
    prefix();
    char* p = room(40);
    used_ += format_f64(f, p);
    value_done();
}

void Writer::f32(float f) {
    if (!std::isfinite(f)) return null();
    prefix();
    char* p = room(40);
    used_ += format_f32(f, p);
    value_done();
}

void Writer::string(std::string_view s) {
    prefix();
    escaped(s);
    value_done();
}

// Recurses for nested containers, so stack use grows with the nesting depth of v.
void Writer::value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: null(); break;
        case Value::Kind::Bool: boolean(v.as_bool()); break;
        case Value::Kind::U64: u64(v.as_u64()); break;
        case Value::Kind::I64: i64(v.as_i64()); break;
        case Value::Kind::F64: f64(v.as_f64()); break;
        case Value::Kind::String: string(v.as_string()); break;
        case Value::Kind::Array:
            begin_array();
            for (const auto& e : v.as_array()) value(e);
            end_array();
            break;
        case Value::Kind::Object:
            begin_object();
            for (const auto& m : v.as_object()) {
                key(m.key);
                value(m.value);
            }
            end_object();
            break;
    }
}

namespace {
// Kept per thread, so the size guesses need no lock; the first call on a thread reserves nothing.
thread_local std::size_t last_compact_size = 0;
thread_local std::size_t last_pretty_size = 0;
}  // namespace

std::string to_compact(const Value& v) {
    return reserved_text(last_compact_size, Style::Compact, [&](Writer& w) { w.value(v); });
}

std::string to_pretty(const Value& v) {
    return reserved_text(last_pretty_size, Style::Indented, [&](Writer& w) { w.value(v); });
}

}  // namespace lumavant::json

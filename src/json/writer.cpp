#include "json/writer.h"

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
    std::from_chars(q + 1 + (q[1] == '+' ? 1 : 0), end, exp);
    const int kk = exp + 1;
    const int k = kk - length;
    if (0 <= k && kk <= max_kk) {
        std::memcpy(p, digits, static_cast<std::size_t>(length));
        p += length;
        for (int i = length; i < kk; ++i) *p++ = '0';
        *p++ = '.';
        *p++ = '0';
    } else if (0 < kk && kk <= max_kk) {
        std::memcpy(p, digits, static_cast<std::size_t>(kk));
        p += kk;
        *p++ = '.';
        std::memcpy(p, digits + kk, static_cast<std::size_t>(length - kk));
        p += length - kk;
    } else if (min_kk < kk && kk <= 0) {
        *p++ = '0';
        *p++ = '.';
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
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == '"' || c == '\\') return i;
    }
    return n;
}

void append_escaped(std::string& out, std::string_view s) {
    out.push_back('"');
    const char* data = s.data();
    const std::size_t n = s.size();
    std::size_t run = 0;
    for (std::size_t i = next_escaped(data, 0, n); i < n; i = next_escaped(data, i + 1, n)) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        out.append(data + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out.append("\\\"", 2); break;
            case '\\': out.append("\\\\", 2); break;
            case '\b': out.append("\\b", 2); break;
            case '\t': out.append("\\t", 2); break;
            case '\n': out.append("\\n", 2); break;
            case '\f': out.append("\\f", 2); break;
            case '\r': out.append("\\r", 2); break;
            default: {
                char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(u, 6);
            }
        }
    }
    out.append(data + run, n - run);
    out.push_back('"');
}

}  // namespace

std::size_t format_f64(double f, char* out) { return layout(f, out, -5, 16); }

std::string json_string_text(std::string_view s) {
    std::string out;
    append_escaped(out, s);
    return out;
}
std::size_t format_f32(float f, char* out) { return layout(f, out, -6, 13); }

std::string f64_text(double f) {
    if (std::isnan(f)) return "NaN";
    if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
    char buf[40];
    return std::string(buf, format_f64(f, buf));
}

namespace {

// A line feed and the indentation of up to 64 levels, so that most lines start with one append.
struct LineStarts {
    static constexpr std::size_t max_depth = 64;
    char text[1 + 2 * max_depth];
    constexpr LineStarts() : text() {
        text[0] = '\n';
        for (std::size_t i = 1; i < sizeof text; ++i) text[i] = ' ';
    }
};
constexpr LineStarts kLineStarts;

}  // namespace

// A line feed and the indentation of `depth` levels.
void Writer::indent(std::size_t depth) {
    if (depth <= LineStarts::max_depth) {
        out_.append(kLineStarts.text, 1 + 2 * depth);
    } else {
        out_.push_back('\n');
        out_.append(depth * 2, ' ');
    }
}

void Writer::prefix() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (empty_.empty()) return;
    if (empty_.back()) {
        empty_.back() = false;
    } else {
        out_.push_back(',');
    }
    if (style_ == Style::Indented) {
        indent(empty_.size());
    }
}

void Writer::begin_object() {
    prefix();
    out_.push_back('{');
    empty_.push_back(true);
}

void Writer::key(std::string_view key) {
    prefix();
    append_escaped(out_, key);
    colon();
}

void Writer::quoted_key(std::string_view quoted) {
    prefix();
    out_.append(quoted);
    colon();
}

void Writer::colon() {
    if (style_ == Style::Indented) {
        out_.append(": ", 2);
    } else {
        out_.push_back(':');
    }
    after_key_ = true;
}

void Writer::end_object() {
    const bool empty = empty_.back();
    empty_.pop_back();
    if (!empty && style_ == Style::Indented) {
        indent(empty_.size());
    }
    out_.push_back('}');
}

void Writer::begin_array() {
    prefix();
    out_.push_back('[');
    empty_.push_back(true);
}

void Writer::end_array() {
    const bool empty = empty_.back();
    empty_.pop_back();
    if (!empty && style_ == Style::Indented) {
        indent(empty_.size());
    }
    out_.push_back(']');
}

void Writer::compact_text(std::string_view json_text) {
    prefix();
    out_.append(json_text);
}

void Writer::null() {
    prefix();
    out_.append("null", 4);
}

void Writer::boolean(bool b) {
    prefix();
    if (b) {
        out_.append("true", 4);
    } else {
        out_.append("false", 5);
    }
}

void Writer::u64(std::uint64_t n) {
    prefix();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void Writer::i64(std::int64_t n) {
    prefix();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void Writer::f64(double f) {
    prefix();
    if (!std::isfinite(f)) {
        out_.append("null", 4);
        return;
    }
    char buf[40];
    out_.append(buf, format_f64(f, buf));
}

void Writer::f32(float f) {
    prefix();
    if (!std::isfinite(f)) {
        out_.append("null", 4);
        return;
    }
    char buf[40];
    out_.append(buf, format_f32(f, buf));
}

void Writer::string(std::string_view s) {
    prefix();
    append_escaped(out_, s);
}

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

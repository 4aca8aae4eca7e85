/*
 * Reads one number out of a form-encoded query string and turns each failure into the text a route
 * sends back. Both public functions first call single_value, which scans the whole string and
 * returns the decoded text of the key, or an error when the key is missing or repeated. They then
 * check the spelling themselves before std::from_chars converts it, so the accepted forms and the
 * error texts are settled here and not by the library. No state is kept between calls.
 */
#include "control/query.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "http/message.h"

namespace lumavant::control {

namespace {

// '+' is a blank; a text with a malformed %-escape is taken as it stands.
std::string form_decode(std::string_view text) {
    // Blanks are put in before the escapes are decoded, so an escaped plus survives: "a+b%2Bc"
    // becomes "a b+c". In the other order it would turn into a blank as well.
    std::string blanks(text);
    for (char& c : blanks) {
        if (c == '+') c = ' ';
    }
    std::optional<std::string> decoded = http::percent_decode(blanks);
    return decoded ? std::move(*decoded) : blanks;
}

util::Error query_error(std::string_view reason) {
    return util::err(fmt::format("Failed to deserialize query string: {}", reason));
}

// The one value of `key`, decoded.
util::Result<std::string> single_value(std::string_view query, std::string_view key) {
    // The scan goes on after the first match so that a second one is noticed: "ms=5&ms=5" is a
    // duplicate even though the values agree.
    std::optional<std::string> found;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // The last pair has no '&' and must leave an empty view: npos + 1 wraps to 0, which would
        // start the same text again and never end.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        // The name is decoded before it is compared, so "%6Ds=5" counts as `ms`. Without '=' the
        // whole pair is the name.
        std::string name = form_decode(pair.substr(0, eq));
        if (name != key) continue;
        if (found) return query_error(fmt::format("duplicate field `{}`", key));
        // "ms" and "ms=" both count as present with an empty value, which the callers refuse with
        // a text of their own. Only the first '=' splits, so "a=b=c" has the value "b=c".
        found = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    if (!found) return query_error(fmt::format("missing field `{}`", key));
    return std::move(*found);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-]? (digits ('.' digits?)? | '.' digits) ([eE] [+-]? digits)?
bool is_decimal_float(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t whole = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++whole;
    std::size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++fraction;
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, while ".", "+"
    // and "e5" do not. "nan" and "inf" also end here.
    if (whole + fraction == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == text.size();
}

// The power of ten of the first significant digit of an unsigned decimal text (checked by
// is_decimal_float): "1234" is 3, "0.05" is -2, "5e-3" is -3.
long long decimal_magnitude(std::string_view text) {
    std::size_t e = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
        // The cap keeps a long run of exponent digits from overflowing: "1e99999999999" counts as
        // an exponent of 1'000'000'000.
        for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    std::size_t dot = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, dot);
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    // Leading zeros are gone by now, so the length gives the power: "0012e3" leaves "12", and 2 -
    // 1 + 3 is 4.
    if (!whole.empty()) return static_cast<long long>(whole.size()) - 1 + exponent;
    long long position = -1;
    if (dot != std::string_view::npos) {
        for (char c : mantissa.substr(dot + 1)) {
            if (c != '0') return position + exponent;
            --position;
        }
    }
    return -1'000'000'000LL;  // zero
}

}  // namespace

util::Result<std::uint64_t> query_u64(std::string_view query, std::string_view key) {
    auto text = single_value(query, key);
    if (!text) return util::err(text.error());
    std::string_view digits = *text;
    if (digits.empty()) return query_error(fmt::format("{}: cannot parse integer from empty string", key));
    // std::from_chars takes no leading '+', so it is cut off here. A lone "+" stays and fails the
    // digit check below, as does any '-'.
    if (digits.front() == '+' && digits.size() > 1) digits.remove_prefix(1);
    for (char c : digits) {
        if (!is_digit(c)) return query_error(fmt::format("{}: invalid digit found in string", key));
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range)
        return query_error(fmt::format("{}: number too large to fit in target type", key));
    if (error != std::errc() || end != digits.data() + digits.size())
        return query_error(fmt::format("{}: invalid digit found in string", key));
    return value;
}

util::Result<float> query_f32(std::string_view query, std::string_view key) {
    auto text = single_value(query, key);
    if (!text) return util::err(text.error());
    std::string_view number = *text;
    if (number.empty()) return query_error(fmt::format("{}: cannot parse float from empty string", key));
    if (!is_decimal_float(number)) return query_error(fmt::format("{}: invalid float literal", key));
    bool negative = number.front() == '-';
    // The sign is set aside because std::from_chars refuses '+' and decimal_magnitude expects
    // unsigned text. It is put back at the end, so "-1e50" becomes minus infinity.
    if (number.front() == '+' || number.front() == '-') number.remove_prefix(1);
    float value = 0.0f;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The same error code stands for too large and too small, so the size of the number decides.
    // Both ends of the float range lie far from 1, which makes the sign of the magnitude enough:
    // "1e50" gives 50, "1e-60" gives -60.
    if (error == std::errc::result_out_of_range) {
        // Beyond the float range: a large magnitude becomes infinite, a tiny one zero.
        value = decimal_magnitude(number) >= 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (error != std::errc() || end != number.data() + number.size()) {
        return query_error(fmt::format("{}: invalid float literal", key));
    }
    return negative ? -value : value;
}

}  // namespace lumavant::control

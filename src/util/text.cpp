/*
 * Trims text and folds or compares its case byte by byte, with the string functions built on the
 * header's single-character ascii_lower.
 */
#include "util/text.h"

namespace lumavant::util {

std::string_view trim(std::string_view text, std::string_view strip) {
    const std::size_t begin = text.find_first_not_of(strip);
    if (begin == std::string_view::npos) return {};
    // The view still points into the caller's buffer. For " ab " begin is 1 and the last kept byte
    // is 2, so the length is 2.
    return text.substr(begin, text.find_last_not_of(strip) - begin + 1);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace lumavant::util

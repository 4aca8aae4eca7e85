/*
 * Orders two version texts by splitting each into three numbers and an optional pre-release text.
 * The numbers decide first; the pre-release lists are compared, identifier by identifier, only
 * when all three are equal and both versions have one. A text that does not parse gives no order
 * at all, so the caller has to handle that case apart from "equal".
 */
#include "shell/version_order.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <tuple>

namespace lumavant::shell {

namespace {

// One dot-separated identifier list of a version; numbers compare as numbers and below words.
int compare_identifiers(std::string_view a, std::string_view b) {
    auto numeric = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    while (true) {
        // The list that runs out first is the lower one: "beta" comes before "beta.1".
        if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
        std::size_t da = a.find('.'), db = b.find('.');
        std::string_view pa = a.substr(0, da), pb = b.substr(0, db);
        int order = 0;
        if (numeric(pa) && numeric(pb)) {
            // More digits means a larger number, so "9" is below "10" without any conversion that
            // could overflow.
            order = pa.size() != pb.size() ? (pa.size() < pb.size() ? -1 : 1) : pa.compare(pb);
        } else if (numeric(pa) != numeric(pb)) {
            order = numeric(pa) ? -1 : 1;
        } else {
            order = pa.compare(pb);
        }
        if (order != 0) return order < 0 ? -1 : 1;
        a = da == std::string_view::npos ? std::string_view() : a.substr(da + 1);
        b = db == std::string_view::npos ? std::string_view() : b.substr(db + 1);
    }
}

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
};

std::optional<Version> parse_version(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    // Cutting at '+' before looking for '-' keeps a dash inside the build metadata from being read
    // as a pre-release.
    text = text.substr(0, text.find('+'));  // build metadata does not order
    std::string_view pre;
    if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        if (pre.empty()) return std::nullopt;
    }
    Version version;
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
        // The number must fill its part and fit 64 bits; "1x" or an empty part is refused.
        if (part.empty() || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    version.pre = std::string(pre);
    return version;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_version(a), vb = parse_version(b);
    if (!va || !vb) return std::nullopt;
    auto triple = [](const Version& v) { return std::tuple(v.major, v.minor, v.patch); };
    if (triple(*va) != triple(*vb)) return triple(*va) < triple(*vb) ? -1 : 1;
    if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
    return compare_identifiers(va->pre, vb->pre);
}

}  // namespace lumavant::shell

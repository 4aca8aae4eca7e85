/*
 * Takes the links that the platform delivers and makes the newest one available to the user
 * interface. on_deep_link reads the payload and passes each entry through normalize_url, and acts
 * only once the whole list has passed. normalize_url cleans the text, checks the scheme, cuts off
 * fragment and query, then writes host, path, query and fragment in that order into one output
 * string. The link itself travels through pending_deep_link in the shared state; the event only
 * says that there is one.
 */
#include "app/deep_link.h"

#include <vector>

#include "app/command_line.h"
#include "json/reader.h"
#include "logging/log.h"

namespace lumavant::app {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The percent-encode sets of the URL standard, for the parts of a URL without a special scheme.
enum class Part { Host, Path, Query, Fragment };

// "%" is in none of the sets, so text that is already encoded passes unchanged: "%20" does not
// become "%2520".
bool needs_encoding(unsigned char c, Part part) {
    if (c < 0x20 || c >= 0x7F) return true;  // C0 controls, DEL and every non-ASCII byte
    switch (part) {
        case Part::Host: return false;
        case Part::Path: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
                                c == '{' || c == '}';
        case Part::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case Part::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    }
    return false;
}

void append_encoded(std::string& out, std::string_view text, Part part) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        // Without the cast, a byte above 0x7F could be negative where char is signed, and the
        // shift below would index outside kHex. A space (0x20) gives "%20", and the two UTF-8
        // bytes C3 BC give "%C3%BC".
        auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, part)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
}

bool forbidden_in_host(char c) {
    switch (c) {
        case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// "." and its percent-encoded spellings, compared without regard to case ("%2E" as well as "%2e").
bool is_single_dot(std::string_view segment) { return segment == "." || segment == "%2e" || segment == "%2E"; }

bool is_double_dot(std::string_view segment) {
    // The shortest spelling, "..", has 2 characters and the longest, "%2e%2e", has 6; anything
    // else is refused before a copy is made.
    if (segment.size() < 2 || segment.size() > 6) return false;
    std::string lower(segment);
    for (char& c : lower) {
        if (c == 'E') c = 'e';
    }
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// A path that begins with "/" is a list of segments: "." segments go, a ".." segment takes the one
// before it along, and a path that ends in either keeps its closing "/". Without a host, a path
// whose first segment came out empty is written with a leading "/." so that it cannot be read back
// as a host.
void append_hierarchical_path(std::string& out, std::string_view path, bool has_host) {
    std::vector<std::string> segments;
    path.remove_prefix(1);
    while (true) {
        std::size_t slash = path.find('/');
        std::string segment;
        // Dots are tested after encoding, which is harmless because neither "." nor "%" is changed
        // by it. Without a further slash, substr takes the whole rest.
        append_encoded(segment, path.substr(0, slash), Part::Path);
        bool last = slash == std::string_view::npos;
        if (is_double_dot(segment)) {
            // A ".." at the root has nothing to remove and is dropped: "/../a" becomes "/a".
            if (!segments.empty()) segments.pop_back();
            // The empty segment writes the closing slash: "/a/b/.." leaves "a" and "", so the
            // result is "/a/".
            if (last) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(std::move(segment));
        }
        if (last) break;
        path.remove_prefix(slash + 1);
    }
    // For example "/.//x" leaves the segments "" and "x"; written plainly they would give "//x",
    // which reads as host "x".
    if (!has_host && segments.size() > 1 && segments.front().empty()) out += "/.";
    for (const std::string& segment : segments) {
        out += '/';
        out += segment;
    }
}

}  // namespace

std::optional<std::string> normalize_url(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string input;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    }

    // Scheme: a letter, then letters, digits, "+", "-", "."; then ":".
    std::size_t colon = 0;
    // This also refuses a text that starts with a digit or with ":", so the scheme is never empty.
    if (input.empty() || !is_alpha(input[0])) return std::nullopt;
    while (colon < input.size() && input[colon] != ':') {
        char c = input[colon];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        ++colon;
    }
    // The loop ran to the end without a colon, so the text has no scheme.
    if (colon == input.size()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = input[i];
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    out += ':';
    std::string_view rest = std::string_view(input).substr(colon + 1);

    // Split off the fragment and the query first; they are encoded on their own.
    std::optional<std::string_view> fragment;
    // The "#" is looked for before the "?", because a "?" behind it belongs to the fragment:
    // "lumavant:a#b?c" has the fragment "b?c" and no query.
    if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    std::optional<std::string_view> query;
    if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }

    bool has_host = rest.rfind("//", 0) == 0;
    if (has_host) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        out += "//";
        // User information is taken off before the port is looked for; otherwise the colon in
        // "user:pw@host" would be read as the start of a port.
        if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            append_encoded(out, authority.substr(0, at + 1), Part::Path);
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        std::optional<std::string_view> port;
        // The last colon divides host and port. An earlier one stays in the host, where the check
        // below refuses it.
        if (std::size_t port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
            host = authority.substr(0, port_colon);
            port = authority.substr(port_colon + 1);
        }
        for (char c : host) {
            if (forbidden_in_host(c)) return std::nullopt;
        }
        append_encoded(out, host, Part::Host);
        // An empty port is dropped along with its colon: "host:" is written as "host".
        if (port && !port->empty()) {
            unsigned long value = 0;
            for (char c : *port) {
                if (!is_digit(c)) return std::nullopt;
                value = value * 10 + static_cast<unsigned long>(c - '0');
                // Checking after each digit keeps the value small, so a long row of digits cannot
                // overflow it.
                if (value > 65535) return std::nullopt;
            }
            out += ':';
            // Writing the number instead of the text drops leading zeros: "0080" becomes "80".
            out += std::to_string(value);
        }
    }
    if (!rest.empty() && rest.front() == '/') {
        append_hierarchical_path(out, rest, has_host);
    } else {
        append_encoded(out, rest, Part::Path);  // an opaque path such as "lumavant:open" stays as it is
    }
    // A query that is present but empty still writes its "?"; the optional tells it apart from no
    // query at all. The fragment below works the same way.
    if (query) {
        out += '?';
        append_encoded(out, *query, Part::Query);
    }
    if (fragment) {
        out += '#';
        append_encoded(out, *fragment, Part::Fragment);
    }
    return out;
}

void on_deep_link(const state::Application& app, std::string_view payload) {
    // The whole list must read, or the event is dropped.
    json::Value list;
    json::Reader reader(payload);
    // finish() must succeed too, so that a list followed by further text counts as unreadable.
    if (!reader.read_value(list) || !reader.finish() || !list.is_array()) return;
    std::vector<std::string> urls;
    for (const json::Value& item : list.as_array()) {
        const std::string* text = item.get_string();
        if (!text) return;
        std::optional<std::string> url = normalize_url(*text);
        // Nothing has been stored or sent at this point, so one bad entry drops the list without
        // leaving half of it handled.
        if (!url) return;
        urls.push_back(std::move(*url));
    }

    for (const std::string& url : urls) {
        if (url.rfind(kDeepLinkPrefix, 0) != 0) continue;
        LV_LOG_INFO(logging::kRootTarget, "Deep link received: {}", url);
        if (auto state = app.app_state()) {
            auto locked = state->lock();
            // Each link replaces the one before it, so after a list of two the second remains,
            // though the event goes out twice. The lock ends with this block, before emit and the
            // window call run.
            locked->pending_deep_link = url;
        }
        app.emit(kDeepLinkPendingEvent, json::Value());
        app.focus_main_window();
    }
}

}  // namespace lumavant::app

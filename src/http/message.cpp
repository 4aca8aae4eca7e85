/*
 * Implements the message records without touching a connection: header lookup and editing,
 * ready-made responses, percent decoding and server-sent-event text. Header fields sit in a plain
 * vector that is searched from front to back through iequals, so repeated fields and their order
 * survive. The response builders set only what they are given and leave the rest of Response at
 * its defaults.
 */
#include "http/message.h"

#include <algorithm>

#include <unistd.h>

#include "util/text.h"

namespace lumavant::http {

FileBody::~FileBody() {
    if (fd_ >= 0) ::close(fd_);
}

bool iequals(std::string_view a, std::string_view b) { return util::ascii_iequals(a, b); }

// The view points into the stored value, so it must not be used after the fields change.
std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& [key, value] : fields_) {
        if (iequals(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& [key, value] : fields_) {
        if (iequals(key, name)) values.emplace_back(value);
    }
    return values;
}

void Headers::set(std::string name, std::string value) {
    // Comes before the append, which moves `name` away. A replaced field goes to the end: with A,
    // B, setting "a" leaves B, a.
    remove(name);
    fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::remove(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const auto& field) { return iequals(field.first, name); }),
                  fields_.end());
}

Response text_response(int status, std::string body, std::string content_type) {
    Response response;
    response.status = status;
    response.headers.set("Content-Type", std::move(content_type));
    response.body = std::move(body);
    return response;
}

Response json_response(int status, std::string json_text) {
    return text_response(status, std::move(json_text), "application/json");
}

// Only stores `start`, which is not called here; the status stays at its default of 200 until the
// real answer replaces this one.
Response deferred_response(std::function<void(std::function<void(Response)>)> start) {
    Response response;
    response.deferred = std::move(start);
    return response;
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 422: return "Unprocessable Entity";
        case 426: return "Upgrade Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "";
    }
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie within the text: "%4" fails as 0 + 2 reaches its size of 2, while
        // "%41" passes and gives 4 * 16 + 1 = 65, "A".
        if (i + 2 >= text.size()) return std::nullopt;
        int high = util::hex_digit_value(text[i + 1]);
        int low = util::hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits, and the loop's own step skips the "%". Decoded text is not read
        // again, so "%2541" becomes "%41".
        i += 2;
    }
    return out;
}

// Only `data` is split into lines; `event` and `id` are written as they stand, so each must be a
// single line.
std::string format_sse_event(std::string_view event, std::string_view data, std::string_view id) {
    std::string out;
    if (!event.empty()) {
        out += "event: ";
        out += event;
        out += '\n';
    }
    if (!id.empty()) {
        out += "id: ";
        out += id;
        out += '\n';
    }
    // Every line of the data gets its own field; CR LF, CR and LF all end a line.
    std::size_t start = 0;
    // Runs at least once, so empty data still gives one "data: " line; data that ends in a line
    // break gives a last empty one.
    while (true) {
        std::size_t end = data.find_first_of("\r\n", start);
        out += "data: ";
        out += data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
        // Takes CR LF as one break: in "a\r\nb" the CR is at 1, so `start` becomes 2 and then 3.
        // Otherwise an empty data line would come between a and b.
        if (data[end] == '\r' && start < data.size() && data[start] == '\n') ++start;
    }
    // The empty line ends the event; a client dispatches it only then.
    out += '\n';
    return out;
}

std::string format_sse_retry(std::chrono::milliseconds delay) {
    return "retry: " + std::to_string(delay.count()) + "\n\n";
}

}  // namespace lumavant::http

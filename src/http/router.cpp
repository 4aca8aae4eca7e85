/*
 * Finds the handler for a request by comparing path segments and runs it inside the middleware
 * chain. Patterns are split once, when a route is added, with the same split_path that cuts each
 * request path, so both sides line up piece by piece. handle builds the chain around dispatch,
 * which remembers the methods of routes that fit the path alone and so chooses between 405 and the
 * fallback.
 */
#include "http/router.h"

#include <exception>
#include <memory>

#include "logging/log.h"
#include "util/utf8.h"

namespace lumavant::http {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::http";

// The entries of "A, B, C".
std::vector<std::string_view> split_list(std::string_view list) {
    // The entries are views into the argument's text, which must outlive them unchanged.
    std::vector<std::string_view> entries;
    while (!list.empty()) {
        std::size_t comma = list.find(", ");
        entries.push_back(list.substr(0, comma));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 2);
    }
    return entries;
}

enum class Match { No, Yes, BadSegment };

// A "{name}" segment must decode to UTF-8; one that does not matches structurally but cannot be
// handed to the route (BadSegment).
Match matches(const std::vector<std::string>& pattern, bool rest, const std::vector<std::string_view>& path,
              std::map<std::string, std::string>* params) {
    // With rest set, {"mcp"} accepts /mcp and /mcp/x but not /; without it the counts must be
    // equal.
    if (rest ? path.size() < pattern.size() : path.size() != pattern.size()) return Match::No;
    std::map<std::string, std::string> found;
    bool bad = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const std::string& segment = pattern[i];
        if (segment.size() >= 2 && segment.front() == '{' && segment.back() == '}') {
            if (path[i].empty()) return Match::No;
            std::optional<std::string> decoded = percent_decode(path[i]);
            if (!decoded || !util::is_valid_utf8(*decoded)) {
                // Matching goes on after a bad segment, because a later literal that differs still
                // means No and leaves the path to other routes.
                bad = true;
                continue;
            }
            found[segment.substr(1, segment.size() - 2)] = std::move(*decoded);
        } else if (segment != path[i]) {
            return Match::No;
        }
    }
    if (bad) return Match::BadSegment;
    if (params) *params = std::move(found);
    return Match::Yes;
}

void add_allowed(std::string& allowed, std::string_view method) {
    // The views point into allowed, so the loop must be over before anything is appended.
    for (std::string_view listed : split_list(allowed)) {
        if (listed == method) return;
    }
    if (!allowed.empty()) allowed += ", ";
    allowed += method;
}

std::vector<std::string> pattern_segments(std::string_view pattern, bool* rest) {
    std::vector<std::string> segments;
    for (std::string_view part : split_path(pattern)) segments.emplace_back(part);
    *rest = !segments.empty() && segments.back() == "*";
    if (*rest) segments.pop_back();
    return segments;
}

}  // namespace

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (true) {
        std::size_t slash = path.find('/');
        // The last piece is pushed even when empty, so the result has at least one entry.
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

void Router::add(std::string method, std::string pattern, Handler handler) {
    Route route;
    route.method = std::move(method);
    route.segments = pattern_segments(pattern, &route.rest);
    route.handler = std::move(handler);
    routes_.push_back(std::move(route));
}

void Router::mount(std::string prefix, Handler handler) {
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    Route route;
    route.segments = pattern_segments(prefix.empty() ? "/" : prefix, &route.rest);
    // Splitting "/" gives one empty segment, which would fit only paths whose first segment is
    // empty; with none, the mount takes every path.
    if (prefix.empty()) route.segments.clear();
    route.rest = true;
    route.handler = std::move(handler);
    routes_.push_back(std::move(route));
}

Response Router::dispatch(Request& request) const {
    std::vector<std::string_view> path = split_path(request.path);
    std::string allowed;
    for (const Route& route : routes_) {
        std::map<std::string, std::string> params;
        Match match = matches(route.segments, route.rest, path, &params);
        if (match == Match::No) continue;
        bool method_fits = route.method.empty() || route.method == request.method ||
                           (route.method == "GET" && request.method == "HEAD");
        // The method is checked before BadSegment, so a 400 comes only from a route whose method
        // fits.
        if (!method_fits) {
            add_allowed(allowed, route.method);
            if (route.method == "GET") add_allowed(allowed, "HEAD");
            continue;
        }
        if (match == Match::BadSegment)
            return text_response(400, "Invalid URL: a path segment is not percent-encoded UTF-8");
        request.params = std::move(params);
        return route.handler(request);
    }
    if (!allowed.empty()) {
        Response response = text_response(405, "Method Not Allowed");
        response.headers.set("Allow", allowed);
        return response;
    }
    if (fallback_) return fallback_(request);
    return text_response(404, "Not Found");
}

Response Router::handle(Request& request) const {
    // Builds the chain from the innermost layer outwards: layer i calls layer i + 1.
    Handler next = [this](Request& inner) { return dispatch(inner); };
    for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) {
        // With A then B added, B wraps dispatch first and A wraps that. Each layer is held by
        // pointer into middleware_, so the list must not change while a request runs.
        next = [layer = &*it, rest = std::move(next)](Request& inner) { return (*layer)(inner, rest); };
    }
    try {
        return next(request);
    } catch (const std::exception& error) {
        LV_LOG_ERROR(kLogTarget, "handler for {} {} failed: {}", request.method, request.path, error.what());
    } catch (...) {
        LV_LOG_ERROR(kLogTarget, "handler for {} {} failed", request.method, request.path);
    }
    return text_response(500, "Internal Server Error");
}

Handler Router::as_handler() const {
    // The handler owns a copy taken now: routes or middleware added to this router later do not
    // reach it.
    auto self = std::make_shared<Router>(*this);
    return [self](Request& request) { return self->handle(request); };
}

}  // namespace lumavant::http

#pragma once
// Routes and middleware over plain requests and responses.
//
//   http::Router router;
//   router.use(require_loopback_host);            // wraps every route and the fallback
//   router.get("/api/status", status_handler);
//   router.post("/api/cue/{id}/go", cue_handler);  // request.params["id"]
//   router.mount("/mcp", mcp_handler);            // "/mcp" and everything below it
//   router.fallback(not_found);
//   http::Response response = router.handle(request);
//
// Middleware added first is the outermost layer. A GET route also serves HEAD. A path that some
// route knows with another method answers 405 with an Allow header naming every accepted method
// (HEAD with GET); an unknown path goes to the fallback (404 by default). A "{name}" segment that
// is not percent-encoded UTF-8 answers 400 "Invalid URL: ...".
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace lumavant::http {

using Handler = std::function<Response(Request&)>;
using Middleware = std::function<Response(Request&, const Handler& next)>;

class Router {
public:
    // `pattern` is a path whose segments are literal or "{name}"; "*" as the last segment matches
    // any rest (also none). Routes are tried in the order they were added.
    void add(std::string method, std::string pattern, Handler handler);
    // A GET route also serves HEAD (the server sends its answer without the body).
    void get(std::string pattern, Handler handler) { add("GET", std::move(pattern), std::move(handler)); }
    void post(std::string pattern, Handler handler) { add("POST", std::move(pattern), std::move(handler)); }
    void put(std::string pattern, Handler handler) { add("PUT", std::move(pattern), std::move(handler)); }
    // Every method on `prefix` and below it.
    void mount(std::string prefix, Handler handler);
    void fallback(Handler handler) { fallback_ = std::move(handler); }
    void use(Middleware middleware) { middleware_.push_back(std::move(middleware)); }

    // Runs the middleware chain around the matched route (or the fallback). An exception that
    // escapes a handler becomes a 500 answer.
    Response handle(Request& request) const;

    // The router as one handler (for Server).
    Handler as_handler() const;

private:
    struct Route {
        std::string method;  // empty: any
        std::vector<std::string> segments;
        bool rest = false;
        Handler handler;
    };
    Response dispatch(Request& request) const;

    std::vector<Route> routes_;
    std::vector<Middleware> middleware_;
    Handler fallback_;
};

// Splits "/a/b/" into {"a", "b", ""}; "/" gives {""}.
std::vector<std::string_view> split_path(std::string_view path);

}  // namespace lumavant::http

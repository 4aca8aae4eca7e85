#pragma once
// One MCP session of the whole-program tests, spoken in plain HTTP to 127.0.0.1: initialize when
// made, then tool calls under the session id the server gave. Each answer comes back as it is, so
// that a test decides itself what a refused call means.
//
//   e2e::McpSession mcp(mcp_port);
//   auto answer = mcp.call("get_sequence");                   // or ("update_segment", arguments)
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "http/client.h"
#include "json/value.h"
#include "json/writer.h"

namespace lumavant::e2e {

class McpSession {
public:
    explicit McpSession(std::uint16_t port) : port_(port), opened_(post(initialize_body())) {
        if (opened_ && opened_->status == 200) {
            if (auto id = opened_->headers.get("Mcp-Session-Id")) session_ = std::string(*id);
        }
    }

    // The server's answer to initialize.
    const util::Result<http::Response>& opened() const { return opened_; }

    util::Result<http::Response> call(const std::string& tool, json::Value arguments = json::Value::object()) {
        json::Value params = json::Value::object({{"name", tool}, {"arguments", std::move(arguments)}});
        json::Value body = json::Value::object(
            {{"jsonrpc", "2.0"}, {"id", next_id_++}, {"method", "tools/call"}, {"params", std::move(params)}});
        return post(json::to_compact(body));
    }

private:
    static std::string initialize_body() {
        return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
               R"("capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})";
    }

    util::Result<http::Response> post(std::string body) {
        http::Request request;
        request.method = "POST";
        request.target = "/mcp";
        request.path = "/mcp";
        request.headers.set("Content-Type", "application/json");
        request.headers.set("Accept", "application/json, text/event-stream");
        if (!session_.empty()) request.headers.set("Mcp-Session-Id", session_);
        request.body = std::move(body);
        return http::fetch("127.0.0.1", port_, request, std::chrono::seconds(60));
    }

    std::uint16_t port_;
    std::string session_;
    util::Result<http::Response> opened_;
    std::uint64_t next_id_ = 2;
};

}  // namespace lumavant::e2e

// Memory taken for one large piece of work is given back once the work is done: four MCP clients
// read a show near the sequence bound (8 MiB) again and again, and a few seconds later the real
// program's resident memory is back near where it was before.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/client.h"
#include "json/writer.h"
#include "model/sequence.h"
#include "support/e2e_control.h"
#include "support/e2e_ipc.h"
#include "support/e2e_mcp_session.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A show of about `bytes` as the studio writes it: segments with long labels on 64 tracks.
std::string big_show_json(std::size_t bytes) {
    model::Sequence sequence;
    sequence.id = "big";
    sequence.label = "Big";
    std::size_t size = 1000;
    for (int i = 0; size < bytes; ++i) {
        model::SequenceSegment segment;
        segment.id = fmt::format("s{}", i);
        segment.label = fmt::format("Segment {} {}", i, std::string(600, 'x'));
        segment.track = static_cast<std::uint32_t>(i % 64);
        segment.start_ms = static_cast<std::uint64_t>(i / 64) * 10000;
        segment.end_ms = segment.start_ms + 8000;
        segment.effect_definition.computation = model::ComputationModel::built_in("volltonfarbe");
        size += segment.label.size() + 800;  // the rest of a segment as the studio writes it
        sequence.segments.push_back(std::move(segment));
    }
    sequence.duration_ms = sequence.segments.back().end_ms + 10000;
    return model::write_sequence_pretty(sequence);
}

// A number from /proc/<pid>/status in KiB ("VmRSS"), 0 when it cannot be read.
long status_kib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
    }
    return 0;
}

// The body of a tool's answer, empty when the call failed.
std::string body_of(util::Result<http::Response> answer) {
    return answer && answer->status == 200 ? std::move(answer->body) : std::string();
}

// A headless studio with MCP on, its folders below /tmp; ended (SIGTERM) and removed at the end.
class Studio {
public:
    Studio() {
        root = fs::path("/tmp") / ("lv-e2e-memory-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "data");
        fs::create_directories(root / "xdg");
        std::ofstream(root / "data" / "mcp.json") << R"({"enabled":true,"port":0,"password_hash":""})";
        const std::string studio = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
        app = e2e::spawn({studio, "--headless", "--ipc-port", "0"},
                         {"LUMAVANT_DATA_DIR=" + (root / "data").string(), "XDG_RUNTIME_DIR=" + (root / "xdg").string()},
                         true);
    }
    ~Studio() {
        if (app.pid > 0) {
            ::kill(app.pid, SIGTERM);
            EXPECT_EQ(e2e::wait_for(app.pid, 30s), 0);
            ::close(app.out);
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
    e2e::Child app;
};

TEST(MemoryEndToEnd, ReadersOfABigShowLeaveResidentMemoryWhereItWas) {
    Studio studio;
    const fs::path& root = studio.root;
    const e2e::Child& app = studio.app;
    ASSERT_GT(app.pid, 0);
    auto line = e2e::read_line(app.out, 60s);
    ASSERT_TRUE(line);
    const std::uint16_t mcp_port =
        e2e::wait_for_port_in(root / "data" / "app.log", "MCP server started on http://127.0.0.1:");
    ASSERT_NE(mcp_port, 0);
    {
        e2e::IpcConnection ipc(e2e::parse_announcement(*line));
        ASSERT_TRUE(ipc.client);
        const std::string show = big_show_json(std::size_t{15} << 19);
        ipc.ok("set_sequence", json::Value::object({{"sequenceJson", show}}));
    }
    e2e::McpSession probe(mcp_port);
    const std::size_t reply_bytes = body_of(probe.call("get_sequence")).size();
    ASSERT_GT(reply_bytes, std::size_t{7} << 20) << "get_sequence did not answer the whole show";
    std::this_thread::sleep_for(3s);
    const long before = status_kib(app.pid, "VmRSS");

    constexpr int kClients = 4, kReads = 36;
    std::atomic<int> whole{0}, done{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            e2e::McpSession session(mcp_port);
            for (int read = 0; read < kReads; ++read)
                whole += body_of(session.call("get_sequence")).size() >= reply_bytes;
            done.fetch_add(1);
        });
    }
    long peak = before;
    while (done.load() < kClients) {
        peak = std::max(peak, status_kib(app.pid, "VmRSS"));
        std::this_thread::sleep_for(50ms);
    }
    for (auto& thread : clients) thread.join();
    EXPECT_EQ(whole.load(), kClients * kReads) << "not every read had the whole show";
    std::this_thread::sleep_for(5s);
    const long after = status_kib(app.pid, "VmRSS");
    std::cout << "[ measure ] resident MiB: before " << before / 1024 << ", peak " << peak / 1024 << ", 5 s after "
              << after / 1024 << " (" << kClients << " clients x " << kReads << " reads of " << reply_bytes / 1024
              << " KiB)\n";
    EXPECT_LT(after - before, 64 * 1024) << "resident memory stayed " << (after - before) / 1024 << " MiB larger";
}

}  // namespace
}  // namespace lumavant

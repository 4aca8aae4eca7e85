#pragma once
// A destination "host:port" for send-to, resolved once when it is made. After a failed send it is
// looked up again, at most once per retry interval, on a short-lived helper thread, so that a name
// lookup never holds up the thread that sends. Address literals are parsed and never looked up again.
//
// Not thread-safe: one sending thread owns a SendTarget (the lookup thread only fills a shared slot).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "protocol/udp_socket.h"
#include "util/result.h"

namespace lumavant::protocol {

class SendTarget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kDefaultRetryInterval = std::chrono::seconds(5);

    // Resolves `text` now (a name lookup may take its time: make targets outside the frame).
    explicit SendTarget(std::string text, Clock::duration retry_interval = kDefaultRetryInterval);
    ~SendTarget();
    SendTarget(SendTarget&&) noexcept;
    SendTarget& operator=(SendTarget&&) noexcept;

    const std::string& text() const { return text_; }
    // The first resolved address, if any.
    const Ipv4Endpoint* endpoint() const { return endpoints_.empty() ? nullptr : &endpoints_.front(); }
    const std::vector<Ipv4Endpoint>& endpoints() const { return endpoints_; }

    // Sends `packet` to the first address. Fails with the resolver's text while nothing resolves,
    // else with the system's send error. Never waits.
    util::Result<std::size_t> send(UdpSocket& socket, std::span<const std::uint8_t> packet);
    // As send, for several packets at once (UdpSocket::send_batch). Fails with the resolver's text,
    // sending nothing, while nothing resolves.
    util::Status send_batch(UdpSocket& socket, std::span<const std::span<const std::uint8_t>> packets,
                            std::span<int> error_numbers);

private:
    struct Lookup;
    void adopt_finished_lookup();
    void schedule_lookup();

    std::string text_;
    Clock::duration retry_interval_;
    bool may_change_ = false;
    std::vector<Ipv4Endpoint> endpoints_;
    std::string resolve_error_;
    Clock::time_point last_lookup_;
    std::shared_ptr<Lookup> pending_;
};

}  // namespace lumavant::protocol

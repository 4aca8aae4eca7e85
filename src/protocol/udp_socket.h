#pragma once
// IPv4 UDP sockets over the POSIX calls, for the render thread's output (which must never wait) and
// for tests. Every failure text ends with the operating system's cause.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace lumavant::protocol {

// An IPv4 address (host byte order) and a port.
struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    // "a.b.c.d:port"
    std::string to_string() const;
    bool operator==(const Ipv4Endpoint&) const = default;
};

// "a.b.c.d" of an address in host byte order.
std::string format_ipv4(std::uint32_t address);
// Strict dotted decimal (four decimal parts 0..255).
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
inline constexpr std::uint32_t ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

// Looks `host` up (a parse for address literals, a possibly slow name lookup otherwise); IPv4 only,
// in the resolver's order. Fails with the resolver's text, or "no addresses to send data to".
util::Result<std::vector<Ipv4Endpoint>> resolve_ipv4(const std::string& host, std::uint16_t port);
// The same for "host:port" (split at the last ':'); a port that is not a 16-bit decimal number
// fails with "invalid socket address".
util::Result<std::vector<Ipv4Endpoint>> resolve_host_port(std::string_view text);

struct Datagram {
    std::size_t size = 0;
    Ipv4Endpoint from;
};

// The most datagrams one system call takes (the kernel's limit for sendmmsg).
inline constexpr std::size_t kMaxSendBatch = 1024;

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // A new IPv4 datagram socket (blocking until set_nonblocking).
    static util::Result<UdpSocket> open();

    bool is_open() const { return fd_ >= 0; }
    int native_handle() const { return fd_; }
    void close();
    // Gives up ownership of the descriptor (for handing it to the async runtime).
    int release();

    util::Status set_reuse_address(bool on);
    util::Status set_broadcast(bool on);
    util::Status set_nonblocking();
    util::Status set_multicast_interface(std::uint32_t interface_address);
    util::Status set_multicast_ttl(int ttl);
    util::Status join_multicast_group(std::uint32_t group, std::uint32_t interface_address);
    util::Status bind(const Ipv4Endpoint& local);
    util::Status connect(const Ipv4Endpoint& remote);

    // On a non-blocking socket a full send buffer is a failure like any other.
    util::Result<std::size_t> send(std::span<const std::uint8_t> data);
    util::Result<std::size_t> send_to(std::span<const std::uint8_t> data, const Ipv4Endpoint& remote);

    // Sends every packet as one datagram, in order, with as few system calls as the system allows
    // (a frame's universes to one destination go out together). error_numbers[i] becomes 0 for a
    // sent packet, else the errno of its failure; a failure does not stop the packets after it.
    // `remote` null: the connected peer. Returns the number sent.
    std::size_t send_batch(std::span<const std::span<const std::uint8_t>> packets, const Ipv4Endpoint* remote,
                           std::span<int> error_numbers);

    util::Result<Ipv4Endpoint> local_endpoint() const;
    // One datagram if one is waiting (none otherwise); never waits.
    util::Result<std::optional<Datagram>> try_receive(std::span<std::uint8_t> buffer);
    // Waits up to `timeout` for a datagram to arrive; false on timeout.
    util::Result<bool> wait_readable(std::chrono::milliseconds timeout);

private:
    explicit UdpSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace lumavant::protocol

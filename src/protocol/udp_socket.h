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

#include <netinet/in.h>
#include <sys/socket.h>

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

// The most messages one sendmmsg takes (the kernel's limit). Without segmentation a message is one
// datagram; with it, a message carries up to kMaxSegments datagrams.
inline constexpr std::size_t kMaxSendBatch = 1024;

// UDP segmentation offload: one message whose buffers are several packets of one size goes down the
// stack once and leaves as one datagram per packet. Older kernels take at most 64 segments.
inline constexpr std::size_t kMaxSegments = 64;
// The largest UDP payload of an IPv4 datagram, and so of a segmented message: 65535 - 20 - 8.
inline constexpr std::size_t kMaxUdpPayload = 65507;

// A run of consecutive packets that goes out as one segmented message: `count` packets, all but the
// last of `segment_size` bytes; the last may be shorter (never empty). A run of one is sent as a
// plain datagram.
struct SegmentGroup {
    std::size_t count = 0;
    std::size_t segment_size = 0;
    bool operator==(const SegmentGroup&) const = default;
};

// Splits packets of these sizes, in order, into segment groups (into `groups`, emptied first): a
// group runs while the packets keep the size of its first one and may end with one shorter packet;
// it holds at most kMaxSegments packets and kMaxUdpPayload bytes. An empty packet, or one too large
// for a datagram, is a group of its own.
void plan_segment_groups(std::span<const std::size_t> sizes, std::vector<SegmentGroup>& groups);

// The control data of one segmented message: its segment size.
union SegmentControl {
    char bytes[CMSG_SPACE(sizeof(std::uint16_t))];
    cmsghdr align;
};

// The sendmmsg header of one segment group: its packets' vectors from `vectors`, the destination
// (`to` null: the connected peer), and for a group of two or more its segment size in `control`.
void fill_group_message(mmsghdr& m, iovec* vectors, const SegmentGroup& group, sockaddr_in* to,
                        SegmentControl& control);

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
    //
    // Packets go out in segment groups (plan_segment_groups), several messages to one sendmmsg; a
    // failed group gives its errno to each of its packets. Where the system refuses segmentation
    // (the kernel lacks it, or the route's device cannot offload the checksum) the socket sends one
    // datagram per message from then on, the refused group included: the datagrams are the same.
    std::size_t send_batch(std::span<const std::span<const std::uint8_t>> packets, const Ipv4Endpoint* remote,
                           std::span<int> error_numbers);

    // Segmentation is tried unless turned off here (on: tried again on the next send_batch).
    void set_segmentation(bool on);
    // Whether send_batch still segments: false once turned off or refused by the system.
    bool segmentation() const { return segmentation_ != Segmentation::Off; }

    util::Result<Ipv4Endpoint> local_endpoint() const;
    // One datagram if one is waiting (none otherwise); never waits.
    util::Result<std::optional<Datagram>> try_receive(std::span<std::uint8_t> buffer);
    // Waits up to `timeout` for a datagram to arrive; false on timeout.
    util::Result<bool> wait_readable(std::chrono::milliseconds timeout);

private:
    // Unknown until the first send_batch asks the kernel whether it knows the option.
    enum class Segmentation : std::uint8_t { Unknown, On, Off };

    explicit UdpSocket(int fd) : fd_(fd) {}
    std::size_t send_datagrams(std::span<const std::span<const std::uint8_t>> packets, const Ipv4Endpoint* remote,
                               std::span<int> error_numbers);
    std::size_t send_segmented(std::span<const std::span<const std::uint8_t>> packets, const Ipv4Endpoint* remote,
                               std::span<int> error_numbers);
    int fd_ = -1;
    Segmentation segmentation_ = Segmentation::Unknown;
};

}  // namespace lumavant::protocol

/*
 * Wraps a Linux UDP socket and turns host texts into IPv4 endpoints. Addresses and ports are kept
 * in host byte order and converted only where they enter or leave system structures. Sending and
 * receiving never wait; wait_readable is the one socket call here meant for waiting. Batches go
 * out through sendmmsg, where possible with runs of equal-sized packets joined into one message
 * that the kernel cuts up again, and otherwise with one message per datagram. Whether joining
 * works is found out on the first batch, remembered in the socket, and given up when the kernel
 * refuses it.
 */
#include "protocol/udp_socket.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/os_error.h"

namespace lumavant::protocol {

namespace {

sockaddr_in to_sockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The system expects network byte order; from_sockaddr does the reverse, so an endpoint
    // survives the round trip unchanged.
    addr.sin_addr.s_addr = htonl(endpoint.address);
    addr.sin_port = htons(endpoint.port);
    return addr;
}

Ipv4Endpoint from_sockaddr(const sockaddr_in& addr) {
    return Ipv4Endpoint{ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port)};
}

util::Status set_int_option(int fd, int level, int name, int value) {
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0) return util::err(util::last_os_error());
    return {};
}

// A closed wrapper reports the same cause the system would give for a bad descriptor, without
// passing -1 to a system call.
util::Status closed_socket() { return util::err(util::os_error(EBADF)); }

// The errors with which the system refuses a segmented message of several packets rather than
// failing its datagrams: the option unknown or not allowed for this socket or route (ENOPROTOOPT,
// EINVAL), a device that cannot offload the checksum (EIO), or a segment larger than the route's
// MTU (EMSGSIZE; the group's bytes are within a datagram's, and a plain datagram that size is
// fragmented instead).
bool refuses_segmentation(int error_number) {
    return error_number == ENOPROTOOPT || error_number == EINVAL || error_number == EIO || error_number == EMSGSIZE;
}

}  // namespace

std::string format_ipv4(std::uint32_t address) {
    return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

std::string Ipv4Endpoint::to_string() const { return fmt::format("{}:{}", format_ipv4(address), port); }

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        // Three digits at most also mean that from_chars cannot overflow, so its error code needs
        // no check.
        if (digits == 0 || digits > 3) return std::nullopt;
        unsigned value = 0;
        std::from_chars(text.data(), text.data() + digits, value);
        if (value > 255) return std::nullopt;
        address = (address << 8) | value;
        text.remove_prefix(digits);
    }
    if (!text.empty()) return std::nullopt;
    return address;
}

util::Result<std::vector<Ipv4Endpoint>> resolve_ipv4(const std::string& host, std::uint16_t port) {
    // A literal is answered without the resolver, so it cannot block on a name server.
    if (auto literal = parse_ipv4(host)) return std::vector<Ipv4Endpoint>{Ipv4Endpoint{*literal, port}};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver would list the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        // For this one code the real cause is in errno; the others have their own texts.
        if (rc == EAI_SYSTEM) return util::err(util::last_os_error());
        return util::err(::gai_strerror(rc));
    }
    std::vector<Ipv4Endpoint> endpoints;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
        Ipv4Endpoint endpoint = from_sockaddr(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr));
        // The resolver was given no service, so the port in its answer is not the wanted one.
        endpoint.port = port;
        endpoints.push_back(endpoint);
    }
    ::freeaddrinfo(found);
    if (endpoints.empty()) return util::err("no addresses to send data to");
    return endpoints;
}

util::Result<std::vector<Ipv4Endpoint>> resolve_host_port(std::string_view text) {
    // Splits at the last colon; everything before it is the host.
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return util::err("invalid socket address");
    std::string_view port_text = text.substr(colon + 1);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The end check refuses trailing characters such as "80x". 70000 parses as an unsigned number
    // and is caught by the range check, before the cast below could cut it short.
    if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() || port > 65535) {
        return util::err("invalid socket address");
    }
    return resolve_ipv4(std::string(text.substr(0, colon)), static_cast<std::uint16_t>(port));
}

UdpSocket::~UdpSocket() { close(); }

// The source gives up its descriptor, otherwise both destructors would close the same number. What
// was learned about segmentation belongs to that descriptor and moves with it.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_), segmentation_(other.segmentation_) {
    other.fd_ = -1;
    other.segmentation_ = Segmentation::Unknown;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first, since overwriting it would leak it. The
        // self-check above keeps this from closing the very socket being moved.
        close();
        fd_ = other.fd_;
        segmentation_ = other.segmentation_;
        other.fd_ = -1;
        other.segmentation_ = Segmentation::Unknown;
    }
    return *this;
}

util::Result<UdpSocket> UdpSocket::open() {
    // Close-on-exec keeps the descriptor from leaking into programs this process starts.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return util::err(util::last_os_error());
    return UdpSocket(fd);
}

void UdpSocket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a second close, or the destructor after an explicit close, do nothing.
        fd_ = -1;
    }
}

// Hands the descriptor to the caller, who must close it from now on; this object counts as closed.
int UdpSocket::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

util::Status UdpSocket::join_multicast_group(std::uint32_t group, std::uint32_t interface_address) {
    if (!is_open()) return closed_socket();
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(group);
    // Interface address 0 leaves the choice of interface to the system.
    request.imr_interface.s_addr = htonl(interface_address);
    if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
        return util::err(util::last_os_error());
    }
    return {};
}

// Takes effect on a later bind, so it has to be set before that call.
util::Status UdpSocket::set_reuse_address(bool on) {
    if (!is_open()) return closed_socket();
    return set_int_option(fd_, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

// Without this option the system refuses sends to a broadcast address.
util::Status UdpSocket::set_broadcast(bool on) {
    if (!is_open()) return closed_socket();
    return set_int_option(fd_, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

util::Status UdpSocket::set_nonblocking() {
    if (!is_open()) return closed_socket();
    int flags = ::fcntl(fd_, F_GETFL, 0);
    // Reads the current flags first, so that adding O_NONBLOCK does not clear the others.
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return util::err(util::last_os_error());
    return {};
}

// Chooses the interface for outgoing multicast only; receiving depends on join_multicast_group.
util::Status UdpSocket::set_multicast_interface(std::uint32_t interface_address) {
    if (!is_open()) return closed_socket();
    in_addr addr{};
    addr.s_addr = htonl(interface_address);
    if (::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &addr, sizeof addr) != 0) {
        return util::err(util::last_os_error());
    }
    return {};
}

util::Status UdpSocket::set_multicast_ttl(int ttl) {
    if (!is_open()) return closed_socket();
    return set_int_option(fd_, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

// With port 0 the system picks a free port, which local_endpoint then reports.
util::Status UdpSocket::bind(const Ipv4Endpoint& local) {
    if (!is_open()) return closed_socket();
    sockaddr_in addr = to_sockaddr(local);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return util::err(util::last_os_error());
    }
    return {};
}

// Sends no traffic. It fixes the destination for send and for a batch without a remote, and limits
// receiving to datagrams from that endpoint.
util::Status UdpSocket::connect(const Ipv4Endpoint& remote) {
    if (!is_open()) return closed_socket();
    sockaddr_in addr = to_sockaddr(remote);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return util::err(util::last_os_error());
    }
    return {};
}

util::Result<std::size_t> UdpSocket::send(std::span<const std::uint8_t> data) {
    if (!is_open()) return util::err(util::os_error(EBADF));
    // MSG_DONTWAIT applies to this call even if the socket itself is blocking: a full send buffer
    // comes back as an error instead of a delay.
    ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) return util::err(util::last_os_error());
    return static_cast<std::size_t>(sent);
}

util::Result<std::size_t> UdpSocket::send_to(std::span<const std::uint8_t> data, const Ipv4Endpoint& remote) {
    if (!is_open()) return util::err(util::os_error(EBADF));
    sockaddr_in addr = to_sockaddr(remote);
    ssize_t sent = ::sendto(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (sent < 0) return util::err(util::last_os_error());
    return static_cast<std::size_t>(sent);
}

// Splits the packets, in order, into runs that can travel as one segmented message. The kernel
// cuts a message every segment_size bytes, so all packets of a group but the last must have
// exactly that size. If the limits allow, sizes 1000, 1000, 400, 1000 give a group of three and a
// group of one. The counts add up to the number of packets, which send_segmented relies on to find
// each group's first packet.
void plan_segment_groups(std::span<const std::size_t> sizes, std::vector<SegmentGroup>& groups) {
    groups.clear();
    std::size_t i = 0;
    while (i < sizes.size()) {
        const std::size_t size = sizes[i];
        std::size_t count = 1;
        // An empty packet or one over the limit stays alone and goes out as a plain datagram, with
        // its own result. The test for 0 also protects the division below.
        if (size > 0 && size <= kMaxUdpPayload) {
            // Every packet of the group is at most `size` long, so the limit bounds its bytes too.
            const std::size_t limit = std::min(kMaxSegments, kMaxUdpPayload / size);
            while (count < limit && i + count < sizes.size()) {
                const std::size_t next = sizes[i + count];
                if (next == size) {
                    ++count;
                    continue;
                }
                // A shorter packet is the group's last segment; an empty one would not be a datagram.
                if (next > 0 && next < size) ++count;
                break;
            }
        }
        groups.push_back({count, size});
        i += count;
    }
}

// Switching on only forgets the earlier answer, so the next batch asks the kernel again. This is
// also the way back after a refusal turned segmentation off.
void UdpSocket::set_segmentation(bool on) { segmentation_ = on ? Segmentation::Unknown : Segmentation::Off; }

// Returns how many packets were sent and writes 0 or an errno value for each packet, at the same
// index, so error_numbers needs at least as many entries as there are packets. Without a remote
// the socket must be connected.
std::size_t UdpSocket::send_batch(std::span<const std::span<const std::uint8_t>> packets, const Ipv4Endpoint* remote,
                                  std::span<int> error_numbers) {
    if (segmentation_ == Segmentation::Unknown && is_open()) {
        // A kernel without the option would ignore the control message and send each group as one
        // large datagram: ask first.
        int value = 0;
        socklen_t length = sizeof value;
        bool known = ::getsockopt(fd_, SOL_UDP, UDP_SEGMENT, &value, &length) == 0;
        segmentation_ = known ? Segmentation::On : Segmentation::Off;
    }
    if (segmentation_ == Segmentation::On) return send_segmented(packets, remote, error_numbers);
    return send_datagrams(packets, remote, error_numbers);
}

// Builds one message from a group's packets. The message only points at the vectors, the address
// and the control buffer, so these must stay in place until sendmmsg returns.
void fill_group_message(mmsghdr& m, iovec* vectors, const SegmentGroup& group, sockaddr_in* to,
                        SegmentControl& control) {
    m = mmsghdr{};
    m.msg_hdr.msg_iov = vectors;
    m.msg_hdr.msg_iovlen = group.count;
    if (to) {
        m.msg_hdr.msg_name = to;
        m.msg_hdr.msg_namelen = sizeof *to;
    }
    // A single packet needs no cutting and goes without the control message, as an ordinary
    // datagram.
    if (group.count > 1) {
        m.msg_hdr.msg_control = control.bytes;
        m.msg_hdr.msg_controllen = sizeof control.bytes;
        // Looks at the control pointer and length, so both have to be set before it.
        cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
        const auto segment = static_cast<std::uint16_t>(group.segment_size);
        // Copied bytewise because the control data need not be aligned for a direct store.
        std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
    }
}

std::size_t UdpSocket::send_segmented(std::span<const std::span<const std::uint8_t>> packets,
                                      const Ipv4Endpoint* remote, std::span<int> error_numbers) {
    // Kept per thread: a sending thread reuses its message headers from frame to frame.
    thread_local std::vector<std::size_t> sizes;
    thread_local std::vector<SegmentGroup> groups;
    thread_local std::vector<iovec> vectors;
    thread_local std::vector<mmsghdr> messages(kMaxSendBatch);
    thread_local std::vector<SegmentControl> controls(kMaxSendBatch);
    sizes.resize(packets.size());
    // Sized once before any message takes a pointer into it; growing it later would leave those
    // pointers dangling.
    vectors.resize(packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        sizes[i] = packets[i].size();
        // iovec has no const form; sending only reads the bytes.
        vectors[i] = iovec{const_cast<std::uint8_t*>(packets[i].data()), packets[i].size()};
    }
    plan_segment_groups(sizes, groups);
    sockaddr_in addr{};
    if (remote) addr = to_sockaddr(*remote);

    // Two positions move together: `group` counts messages and `first` counts packets, always the
    // sum of the counts of the groups before it. Results are stored by packet, so both must
    // advance on every path.
    std::size_t sent = 0;
    std::size_t group = 0;
    std::size_t first = 0;  // the first packet of `group`
    while (group < groups.size()) {
        if (!is_open()) {
            std::fill_n(error_numbers.begin() + static_cast<std::ptrdiff_t>(first), groups[group].count, EBADF);
            first += groups[group++].count;
            continue;
        }
        const std::size_t chunk = std::min(kMaxSendBatch, groups.size() - group);
        std::size_t packet = first;
        for (std::size_t k = 0; k < chunk; ++k) {
            const SegmentGroup& g = groups[group + k];
            fill_group_message(messages[k], &vectors[packet], g, remote ? &addr : nullptr, controls[k]);
            packet += g.count;
        }
        // Returns how many messages went out before the first failure, and an error only if the
        // very first one failed. If the third of five groups fails, this call returns 2, the next
        // fails and marks that group, and the one after goes on with the fourth.
        int done = ::sendmmsg(fd_, messages.data(), static_cast<unsigned>(chunk), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (done <= 0) {
            // The first message of the chunk failed; the ones after it get their own try.
            const int error_number = done < 0 ? errno : EAGAIN;
            const SegmentGroup& g = groups[group];
            // A group of one carries no segment option, so its error concerns the packet itself
            // and is recorded below.
            if (g.count > 1 && refuses_segmentation(error_number)) {
                // From here on one datagram per message, starting again with this group.
                segmentation_ = Segmentation::Off;
                // None of the refused group went out, so resending from its first packet
                // duplicates nothing. Cutting both spans at the same place keeps each result at
                // its packet's index, and `sent` adds the earlier groups.
                return sent + send_datagrams(packets.subspan(first), remote, error_numbers.subspan(first));
            }
            std::fill_n(error_numbers.begin() + static_cast<std::ptrdiff_t>(first), g.count, error_number);
            first += g.count;
            ++group;
            continue;
        }
        for (int k = 0; k < done; ++k) {
            const std::size_t count = groups[group].count;
            // The system accepts or refuses a group as one message, so its packets share one
            // result.
            std::fill_n(error_numbers.begin() + static_cast<std::ptrdiff_t>(first), count, 0);
            sent += count;
            first += count;
            ++group;
        }
    }
    return sent;
}

// The plain path, with one message per packet, used when segmentation is off and as the fallback
// of send_segmented. Each pass either records one failure or moves past the packets that were
// sent, so a bad packet does not stop those behind it.
std::size_t UdpSocket::send_datagrams(std::span<const std::span<const std::uint8_t>> packets,
                                      const Ipv4Endpoint* remote, std::span<int> error_numbers) {
    constexpr std::size_t kChunk = kMaxSendBatch;
    // Kept per thread: a sending thread reuses its message headers from frame to frame.
    thread_local std::vector<mmsghdr> messages(kChunk);
    // Fixed at the largest chunk and never resized, so the pointers stored in the messages stay
    // valid.
    thread_local std::vector<iovec> vectors(kChunk);
    sockaddr_in addr{};
    if (remote) addr = to_sockaddr(*remote);
    std::size_t sent = 0;
    std::size_t i = 0;
    while (i < packets.size()) {
        if (!is_open()) {
            error_numbers[i++] = EBADF;
            continue;
        }
        std::size_t chunk = std::min(kChunk, packets.size() - i);
        for (std::size_t k = 0; k < chunk; ++k) {
            std::span<const std::uint8_t> packet = packets[i + k];
            vectors[k] = iovec{const_cast<std::uint8_t*>(packet.data()), packet.size()};
            messages[k] = mmsghdr{};
            messages[k].msg_hdr.msg_iov = &vectors[k];
            messages[k].msg_hdr.msg_iovlen = 1;
            if (remote) {
                messages[k].msg_hdr.msg_name = &addr;
                messages[k].msg_hdr.msg_namelen = sizeof addr;
            }
        }
        int done = ::sendmmsg(fd_, messages.data(), static_cast<unsigned>(chunk), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (done <= 0) {
            // The first packet of the chunk failed; the ones after it get their own try.
            error_numbers[i++] = done < 0 ? errno : EAGAIN;
            continue;
        }
        for (int k = 0; k < done; ++k) error_numbers[i + static_cast<std::size_t>(k)] = 0;
        sent += static_cast<std::size_t>(done);
        i += static_cast<std::size_t>(done);
    }
    return sent;
}

util::Result<Ipv4Endpoint> UdpSocket::local_endpoint() const {
    if (!is_open()) return util::err(util::os_error(EBADF));
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        return util::err(util::last_os_error());
    }
    return from_sockaddr(addr);
}

// An empty optional means that nothing is waiting, which differs from a received datagram of size
// 0. A datagram longer than the buffer is cut to fit and the rest is lost, so the buffer must hold
// the largest one expected.
util::Result<std::optional<Datagram>> UdpSocket::try_receive(std::span<std::uint8_t> buffer) {
    if (!is_open()) return util::err(util::os_error(EBADF));
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr),
                             &length);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<Datagram>{};
        return util::err(util::last_os_error());
    }
    return std::optional<Datagram>{Datagram{static_cast<std::size_t>(got), from_sockaddr(addr)}};
}

// Returns false on a timeout and also when a signal cuts the wait short, so a caller that needs
// the full time must check the clock itself.
util::Result<bool> UdpSocket::wait_readable(std::chrono::milliseconds timeout) {
    if (!is_open()) return util::err(util::os_error(EBADF));
    pollfd entry{fd_, POLLIN, 0};
    int rc = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    if (rc < 0) {
        if (errno == EINTR) return false;
        return util::err(util::last_os_error());
    }
    // A pending socket error also counts as ready; the next try_receive then reports it.
    return rc > 0;
}

}  // namespace lumavant::protocol

#pragma once
// One keep-alive HTTP/1.1 connection for the whole-program tests: it sends a request and reads its
// whole answer, in turn, and is opened again after a failure. From 127.0.0.1 or from another
// loopback address (a second host in a private network). Beside it the raw pieces for one-shot
// clients: a connection, and everything heard on it until the server closes.
//
//   e2e::KeepAliveClient client(port);                        // or ("127.0.0.2", port, &stop)
//   e2e::Heard heard = client.request("GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n");
//   int fd = e2e::connect_from(nullptr, port);  ...  std::string all = e2e::read_until_closed(fd, 20s);
#include <poll.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

namespace lumavant::e2e {

// A TCP connection to 127.0.0.1:`port` from `source` (any local address when null), or -1. A
// `receive_buffer` of some bytes (set before connecting, so that the window follows it) makes the
// server's writes wait for the reader, as for a browser on a busy machine.
inline int connect_from(const char* source, std::uint16_t port, int receive_buffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (source) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) return fd;
    ::close(fd);
    return -1;
}

// Everything the server sends on `fd` until it closes or `limit` passes, 16 KiB at a time; with a
// `pause` after each piece, a slow reader (16 KiB a millisecond is about 16 MB/s).
inline std::string read_until_closed(int fd, std::chrono::milliseconds limit,
                                     std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[16384];
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        received.append(chunk, static_cast<std::size_t>(got));
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    return received;
}

// What a KeepAliveClient heard: status 0 when the connection failed or the wait was given up.
struct Heard {
    int status = 0;
    bool retry_after = false;  // the answer has a Retry-After field
    std::string body;
};

class KeepAliveClient {
public:
    explicit KeepAliveClient(std::uint16_t port) : KeepAliveClient(nullptr, port) {}
    // `stop`, when given and set, ends a wait for an answer early.
    KeepAliveClient(const char* source, std::uint16_t port, const std::atomic<bool>* stop = nullptr)
        : source_(source), port_(port), stop_(stop) {}
    ~KeepAliveClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    KeepAliveClient(const KeepAliveClient&) = delete;
    KeepAliveClient& operator=(const KeepAliveClient&) = delete;

    Heard request(const std::string& bytes) {
        if (fd_ < 0) fd_ = connect_from(source_, port_);
        if (fd_ < 0) return {};
        Heard heard;
        if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()))
            heard = read_answer();
        if (heard.status == 0) {
            ::close(fd_);
            fd_ = -1;
            buffer_.clear();
        }
        return heard;
    }

private:
    Heard read_answer() {
        std::size_t head_end;
        while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return {};
        }
        std::string head = buffer_.substr(0, head_end);
        std::size_t length = 0;
        std::smatch found;
        static const std::regex kLength("\r\n[Cc]ontent-[Ll]ength: *([0-9]+)");
        static const std::regex kRetryAfter("\r\n[Rr]etry-[Aa]fter: *[0-9]+");
        if (std::regex_search(head, found, kLength)) length = std::stoul(found[1]);
        while (buffer_.size() < head_end + 4 + length) {
            if (!fill()) return {};
        }
        Heard heard;
        heard.status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
        heard.retry_after = std::regex_search(head, kRetryAfter);
        heard.body = buffer_.substr(head_end + 4, length);
        buffer_.erase(0, head_end + 4 + length);
        return heard;
    }
    // Waits up to 30 s for more of the answer, in steps of 100 ms so that `stop` is seen.
    bool fill() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (stop_ && stop_->load()) return false;
            pollfd entry{fd_, POLLIN, 0};
            int ready = ::poll(&entry, 1, 100);
            if (ready < 0) return false;
            if (ready == 0) continue;
            char chunk[16384];
            ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        return false;
    }

    const char* source_;
    std::uint16_t port_;
    const std::atomic<bool>* stop_;
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace lumavant::e2e

#pragma once
// Connections that send a whole request header announcing a large body, then one byte of it, and
// hold on: the clients that kept every new one out of a server while their bodies "came". For the
// tests of http::Server and of the servers built on it.
//
//   http::testing::SlowSenders senders(port, 300, "POST /api/brightness?value=1");
//   ...a new client must still be served...
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumavant::http::testing {

class SlowSenders {
public:
    // `request_line` is the method and target, e.g. "POST /echo".
    SlowSenders(std::uint16_t port, std::size_t count, std::string_view request_line) {
        std::string head = std::string(request_line) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\nContent-Length: 60000\r\n\r\n{";
        for (std::size_t i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
                ++sent_;
            }
            if (fd >= 0) fds_.push_back(fd);
        }
        // The server reads the headers on its own threads; a client that comes before it has would
        // meet a server that has not yet seen the senders at all.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~SlowSenders() {
        for (int fd : fds_) ::close(fd);
    }
    SlowSenders(const SlowSenders&) = delete;
    SlowSenders& operator=(const SlowSenders&) = delete;

    // Connections that sent their header.
    std::size_t sent() const { return sent_; }

private:
    std::vector<int> fds_;
    std::size_t sent_ = 0;
};

}  // namespace lumavant::http::testing

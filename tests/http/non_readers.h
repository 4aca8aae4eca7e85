#pragma once
// Connections that send many requests at once (pipelined) and never read a byte of the answers:
// the clients whose answers stood stuck in the socket while they held every place of a server.
// For the tests of http::Server and of the servers built on it.
//
//   http::testing::NonReaders stuck(port, 40, 30, "GET /assets/index.js", "127.0.0.1:9846");
//   ...a new client must still be served...
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumavant::http::testing {

class NonReaders {
public:
    // `request_line` is the method and target, e.g. "GET /big"; `host` the Host field. The
    // receive buffer is kept small, so that the answers stick in the server's socket soon.
    NonReaders(std::uint16_t port, std::size_t connections, std::size_t requests_each, std::string_view request_line,
               std::string_view host = "127.0.0.1") {
        std::string one = std::string(request_line) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n";
        std::string all;
        for (std::size_t i = 0; i < requests_each; ++i) all += one;
        for (std::size_t i = 0; i < connections; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0) continue;
            fds_.push_back(fd);
            int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) continue;
            // The requests fit the server's receive buffer and window, so the send does not block.
            if (::send(fd, all.data(), all.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0) ++sent_;
        }
    }
    ~NonReaders() {
        for (int fd : fds_) ::close(fd);
    }
    NonReaders(const NonReaders&) = delete;
    NonReaders& operator=(const NonReaders&) = delete;

    // Connections that sent their requests.
    std::size_t sent() const { return sent_; }
    // Connections the server has sent something on (an answer's first bytes, a refusal) or closed;
    // nothing is taken from them.
    std::size_t heard() const {
        std::size_t heard = 0;
        for (int fd : fds_) {
            pollfd entry{fd, POLLIN, 0};
            heard += ::poll(&entry, 1, 0) > 0;
        }
        return heard;
    }

private:
    std::vector<int> fds_;
    std::size_t sent_ = 0;
};

}  // namespace lumavant::http::testing

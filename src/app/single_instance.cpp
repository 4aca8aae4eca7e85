/*
 * Passes the deep links of a second start to the instance already running, over a Unix stream
 * socket in the runtime folder. The sender connects, writes its payload, shuts down its writing
 * side to mark the end and waits for the answer "ok\n". On the other side the thread begun by
 * DeepLinkListener::start polls the listening socket together with an eventfd, reads one
 * connection at a time to its end, answers it and then calls the handler. Both sides compare the
 * peer's user id with their own before they write or read a payload.
 */
#include "app/single_instance.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "logging/log.h"
#include "logging/panic.h"
#include "util/os_error.h"
#include "util/thread.h"

namespace lumavant::app {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::app::single_instance";
constexpr int kTimeoutMs = 2000;

util::Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The array must also hold the terminating zero, so a path as long as the array is refused:
    // with Linux's 108 bytes, 107 characters fit and 108 do not.
    if (text.size() >= sizeof(address.sun_path)) return util::err(fmt::format("socket path too long: {}", text));
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The user id of the process at the other end of a connected Unix socket.
bool peer_is_this_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // Credentials that cannot be read count as another user's, so the peer is refused.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::geteuid();
}

void set_timeouts(int fd) {
    // 2000 ms becomes 2 s and 0 us. The limit applies to each recv or send by itself; a call that
    // runs into it fails, and the transfer is given up.
    timeval timeout{kTimeoutMs / 1000, (kTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

// Connects to the socket at `path`; -1 when nobody listens there.
int connect_to(const std::filesystem::path& path) {
    auto address = socket_address(path);
    if (!address) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // With MSG_NOSIGNAL a peer that has gone shows up as an error here instead of a SIGPIPE,
        // which by default ends the process. send may take only part of the data, hence the loop.
        ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

// The shutdown after the payload is essential: the listener reads until end of stream, and without
// it would wait for its timeout and drop the message.
bool hand_over_to_running_instance(const std::filesystem::path& runtime_dir, std::string_view payload) {
    int fd = connect_to(runtime_dir / kDeepLinkSocketName);
    if (fd < 0) return false;
    set_timeouts(fd);
    // A socket in our own runtime folder held by someone else gets nothing.
    bool taken = peer_is_this_user(fd) && write_all(fd, payload) && ::shutdown(fd, SHUT_WR) == 0;
    // Writing without an error only proves that the kernel took the bytes; the answer proves that
    // the listener read the whole message. MSG_WAITALL asks for all three bytes, since a stream
    // may deliver them in pieces.
    if (taken) {
        char ack[3] = {};
        ssize_t got = ::recv(fd, ack, sizeof(ack), MSG_WAITALL);
        taken = got == 3 && std::string_view(ack, 3) == "ok\n";
    }
    ::close(fd);
    return taken;
}

util::Result<std::unique_ptr<DeepLinkListener>> DeepLinkListener::start(const std::filesystem::path& runtime_dir,
                                                                         Handler handler) {
    std::filesystem::path path = runtime_dir / kDeepLinkSocketName;
    auto address = socket_address(path);
    if (!address) return util::err(address.error());
    // This probe must come before the unlink below, which would otherwise take the socket file
    // away from a live instance. The other listener sees a connection that ends without data and
    // ignores it.
    if (int other = connect_to(path); other >= 0) {
        ::close(other);
        return util::err(fmt::format("another instance listens on {}", path.string()));
    }
    ::unlink(path.c_str());  // a socket file left behind by an instance that ended

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return util::err(util::last_os_error());
    // The mode is set between bind and listen because nobody can connect before listen, so the
    // first connection already meets 0600.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        // The error text is taken before the clean-up calls, which may overwrite errno.
        std::string cause = util::last_os_error();
        ::close(fd);
        ::unlink(path.c_str());
        return util::err(cause);
    }
    int stop = ::eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
        std::string cause = util::last_os_error();
        ::close(fd);
        ::unlink(path.c_str());
        return util::err(cause);
    }
    // From here on the listener owns both descriptors and the socket file, so the early return
    // below cleans up through its destructor. The thread may hold a raw pointer because the
    // destructor joins it before any member goes away.
    std::unique_ptr<DeepLinkListener> listener(new DeepLinkListener(path, fd, stop, std::move(handler)));
    auto thread = util::spawn_named_thread("deep-link", [raw = listener.get()] { raw->run(); });
    if (!thread) return util::err(thread.error());
    listener->thread_ = std::move(*thread);
    return listener;
}

DeepLinkListener::DeepLinkListener(std::filesystem::path path, int listen_fd, int stop_fd, Handler handler)
    : path_(std::move(path)), listen_fd_(listen_fd), stop_fd_(stop_fd), handler_(std::move(handler)) {}

DeepLinkListener::~DeepLinkListener() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(stop_fd_, &one, sizeof(one));  // cannot fail once
    // The join has to precede the closing, since run still polls both descriptors until it sees
    // the eventfd readable.
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    ::close(stop_fd_);
    ::unlink(path_.c_str());
}

void DeepLinkListener::run() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // Stopping is tested before the listening socket, so a connection that is still waiting
        // does not delay the end.
        if (ready < 0 || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        if (!peer_is_this_user(client)) {
            LV_LOG_WARN(kLogTarget, "deep link from another user refused");
            ::close(client);
            continue;
        }
        set_timeouts(client);
        std::string payload;
        char buffer[4096];
        // Set only when the sender has closed its writing side. An error, a timeout or too much
        // data leaves it false, and the message is dropped without an answer.
        bool complete = false;
        for (;;) {
            ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got == 0) {
                complete = true;
                break;
            }
            if (got < 0) break;
            payload.append(buffer, static_cast<std::size_t>(got));
            // Exactly 65536 bytes are still accepted; one more ends the reading.
            if (payload.size() > kMaxDeepLinkMessageBytes) break;
        }
        // The answer goes out before the handler runs, so the sender does not wait for the
        // handler: "ok" means the message arrived whole, not that it was acted on.
        if (complete && !payload.empty()) write_all(client, "ok\n");
        ::close(client);
        if (complete && payload.empty()) continue;  // another start probing whether we listen
        if (!complete) {
            LV_LOG_WARN(kLogTarget, "incomplete or oversize deep-link message dropped");
            continue;
        }
        (void)logging::catch_panic([&] { handler_(std::move(payload)); });
    }
}

}  // namespace lumavant::app

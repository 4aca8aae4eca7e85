#pragma once
// The hand-over of deep links from a second start to the running instance, over a Unix socket
// "deep-link.sock" in the runtime folder (mode 0600, folder 0700). The running instance accepts
// only peers of its own user id; a message is the JSON text of a list of URLs, the payload of the
// event "deep-link://new-url".
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "util/result.h"

namespace lumavant::app {

inline constexpr std::string_view kDeepLinkSocketName = "deep-link.sock";
inline constexpr std::size_t kMaxDeepLinkMessageBytes = 64 * 1024;

// Sends `payload` to the instance listening in `runtime_dir`. True when an instance took it; false
// when none listens there.
bool hand_over_to_running_instance(const std::filesystem::path& runtime_dir, std::string_view payload);

class DeepLinkListener {
public:
    using Handler = std::function<void(std::string payload)>;

    // Listens in `runtime_dir` and calls `handler` (on the listener's thread "deep-link") with every
    // message of a peer with this process's user id. Fails when another instance listens there or
    // the socket cannot be made.
    static util::Result<std::unique_ptr<DeepLinkListener>> start(const std::filesystem::path& runtime_dir,
                                                                 Handler handler);
    // Stops listening and removes the socket file.
    ~DeepLinkListener();
    DeepLinkListener(const DeepLinkListener&) = delete;
    DeepLinkListener& operator=(const DeepLinkListener&) = delete;

    const std::filesystem::path& socket_path() const { return path_; }

private:
    DeepLinkListener(std::filesystem::path path, int listen_fd, int stop_fd, Handler handler);
    void run();

    std::filesystem::path path_;
    int listen_fd_;
    int stop_fd_;  // an eventfd; written to stop the thread
    Handler handler_;
    std::thread thread_;
};

}  // namespace lumavant::app

#pragma once
// The program as an Art-Net node: the ArtPoll responder (the one owner of UDP port 6454, which answers
// polls and publishes every ArtPollReply it hears) and the Art-Net discovery (which polls from a
// socket of its own and collects the published replies). Both run on the async runtime.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/artnet.h"
#include "protocol/interfaces.h"
#include "util/result.h"

namespace boost::asio {
class io_context;
}

namespace lumavant::protocol {

// node_reply_channel: one publisher (the responder), any number of subscribers:

struct NodeReply {
    std::uint64_t lagged = 0;  // records this subscriber lost since its last receive
    std::optional<ArtNetNodeInfo> node;
};

class NodeReplySubscription {
public:
    // The records lost since the last call and the oldest record not yet taken, if any.
    NodeReply try_receive();
    // `wake` is called on the publishing thread after every publish (replacing an earlier one).
    void on_publish(std::function<void()> wake);

private:
    friend class NodeReplyChannel;
    std::mutex mutex_;
    std::deque<ArtNetNodeInfo> queue_;
    std::uint64_t lagged_ = 0;
    std::function<void()> wake_;
};

class NodeReplyChannel {
public:
    static constexpr std::size_t kCapacity = 256;

    // The process-wide channel.
    static NodeReplyChannel& global();

    // Receives every record published from now on while the handle lives. A subscriber more than
    // kCapacity records behind loses the oldest and is told how many.
    std::shared_ptr<NodeReplySubscription> subscribe();
    // A record published while nobody is subscribed is dropped.
    void publish(const ArtNetNodeInfo& node);

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<NodeReplySubscription>> subscribers_;
};

// ArtPoll responder:

struct ArtPollResponderOptions {
    std::uint32_t version_major = 0;
    std::uint32_t version_minor = 0;
    std::uint16_t port = kArtNetPort;
    NodeReplyChannel* channel = nullptr;  // null: the global channel
    // Null: the system's interface lister.
    std::function<util::Result<std::vector<InterfaceAddress>>()> list_interfaces;
};

// Where the answer to a poll from `poller` goes and which IP address it names: the matching
// interface's broadcast address first (when one matches), then the poller's address, both at 6454.
struct PollAnswer {
    std::uint32_t ip = 0;
    std::vector<std::uint32_t> destinations;
};
PollAnswer plan_poll_answer(const std::vector<InterfaceAddress>& interfaces, std::uint32_t poller);

// Starts the responder task on `io` and returns at once; it runs until `io` stops.
void spawn_artpoll_responder(boost::asio::io_context& io, std::uint32_t version_major, std::uint32_t version_minor);
void spawn_artpoll_responder(boost::asio::io_context& io, ArtPollResponderOptions options);

// Art-Net discovery:

struct ArtNetDiscoveryRequest {
    std::string bind_ip;                        // only named in the log line
    std::optional<std::string> broadcast_addr;  // default "255.255.255.255"
    std::optional<std::uint64_t> timeout_ms;    // default 3000
    NodeReplyChannel* channel = nullptr;        // null: the global channel
};

using ArtNetDiscoveryDone = std::function<void(util::Result<std::vector<ArtNetNodeInfo>>)>;

// Polls once and collects the replies until the timeout; `done` is called once, on a worker thread,
// with the nodes in the order they first answered (merged by IP address) or a set-up error text.
void start_artnet_discovery(boost::asio::io_context& io, ArtNetDiscoveryRequest request, ArtNetDiscoveryDone done);

// Merges `node` into `nodes` by IP address (universes appended without repeats, the port count the
// longer universe list); false when it was already known.
bool merge_artnet_node(std::vector<ArtNetNodeInfo>& nodes, const ArtNetNodeInfo& node);

// The compact JSON array of nodes, keys in record order.
std::string artnet_nodes_json(const std::vector<ArtNetNodeInfo>& nodes);

}  // namespace lumavant::protocol

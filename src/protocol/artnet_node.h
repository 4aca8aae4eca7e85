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
#include <unordered_map>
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

// The nodes of one discovery in the order they first answered, merged by IP address: a record of a
// listed address appends each of its input and output universes that the entry does not hold yet,
// in the record's order, and sets the port count to the longer list's length (names, MAC, firmware
// and port stay those of the first reply); a record of another address is a new entry. Addresses
// are found through an index, and the universes an entry has seen through one bit per universe
// number, so a record costs the same however many nodes and universes came before it.
//
// A real network has at most a few hundred nodes, but a host that names a new address in every
// forged reply would grow the list and the command's reply without end: the list takes at most
// `max_nodes` entries and only counts the records of the addresses beyond. Likewise for the
// universes of one node: a real node names at most four ports per reply and answers with at most
// 255 replies (one per bind index), so at most 1020 universes per direction, while forged replies
// of one address could name all 32768. A merge appends to a list only while it holds fewer than
// `max_universes` and counts each further universe once (a first reply, of at most four ports,
// is taken as it is).
class ArtNetNodeList {
public:
    static constexpr std::size_t kMaxNodes = 1024;
    static constexpr std::size_t kMaxUniverses = 1024;
    enum class Merge { Added, Merged, LeftOut };

    explicit ArtNetNodeList(std::size_t max_nodes = kMaxNodes, std::size_t max_universes = kMaxUniverses)
        : max_nodes_(max_nodes), max_universes_(max_universes) {}

    Merge merge(const ArtNetNodeInfo& node);
    const std::vector<ArtNetNodeInfo>& nodes() const { return nodes_; }
    std::vector<ArtNetNodeInfo> take();
    // The records of new addresses that came after the list was full.
    std::uint64_t left_out() const { return left_out_; }
    // The universes, each counted once per node and direction, that came after its list was full.
    std::uint64_t universes_left_out() const { return universes_left_out_; }

private:
    // The universe numbers one list has seen (kept or left out), one bit each (8 KiB a list); the
    // bits are made when the node answers a second time, so a node that answers once costs none.
    class SeenUniverses {
    public:
        bool empty() const { return words_.empty(); }
        // Whether `universe` is new; it is seen from now on.
        bool insert(std::uint16_t universe);

    private:
        std::vector<std::uint64_t> words_;
    };
    struct Seen {
        SeenUniverses inputs;
        SeenUniverses outputs;
    };

    void append_new(std::vector<std::uint16_t>& into, SeenUniverses& seen, const std::vector<std::uint16_t>& from);

    std::size_t max_nodes_;
    std::size_t max_universes_;
    std::vector<ArtNetNodeInfo> nodes_;
    std::vector<Seen> seen_;                              // beside nodes_
    std::unordered_map<std::string, std::size_t> index_;  // ip_adresse -> position in nodes_
    std::uint64_t left_out_ = 0;
    std::uint64_t universes_left_out_ = 0;
};

struct ArtNetDiscoveryRequest {
    std::string bind_ip;                        // only named in the log line
    std::optional<std::string> broadcast_addr;  // default "255.255.255.255"
    std::optional<std::uint64_t> timeout_ms;    // default 3000
    NodeReplyChannel* channel = nullptr;        // null: the global channel
    std::size_t max_nodes = ArtNetNodeList::kMaxNodes;  // the bounds of its ArtNetNodeList
    std::size_t max_universes = ArtNetNodeList::kMaxUniverses;
};

using ArtNetDiscoveryDone = std::function<void(util::Result<std::vector<ArtNetNodeInfo>>)>;

// Polls once and collects the replies until the timeout; `done` is called once, on a worker thread,
// with the nodes of an ArtNetNodeList or a set-up error text. The lines logged per reply ("Art-Net
// node found", "ArtPoll discovery lagged") are throttled across all discoveries of the process, and
// a discovery that left nodes or universes out says once how many replies or universes it left out.
void start_artnet_discovery(boost::asio::io_context& io, ArtNetDiscoveryRequest request, ArtNetDiscoveryDone done);

// The compact JSON array of nodes, keys in record order.
std::string artnet_nodes_json(const std::vector<ArtNetNodeInfo>& nodes);

}  // namespace lumavant::protocol

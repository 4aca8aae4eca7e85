// The parts of the Art-Net node that need no socket: the reply channel, the answer plan, merging and
// the JSON form of the discovery result.
#include <algorithm>
#include <utility>

#include "json/writer.h"
#include "protocol/artnet_node.h"

namespace lumavant::protocol {

// Carries node records from the publisher to the subscribers, plans where a poll's answer goes,
// and merges the collected records into one entry per address. A published record is copied into
// each live subscription's queue, and try_receive takes them out oldest first, handing over the
// loss count and resetting it in the same locked step. The channel's lock guards the subscriber
// list and each subscription's lock its own queue, so a publisher and a subscriber may be on
// different threads. ArtNetNodeList has no lock and belongs to one user at a time.
NodeReply NodeReplySubscription::try_receive() {
    std::lock_guard lock(mutex_);
    NodeReply reply;
    reply.lagged = std::exchange(lagged_, 0);
    if (!queue_.empty()) {
        reply.node = std::move(queue_.front());
        queue_.pop_front();
    }
    return reply;
}

void NodeReplySubscription::on_publish(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

NodeReplyChannel& NodeReplyChannel::global() {
    static NodeReplyChannel channel;
    return channel;
}

std::shared_ptr<NodeReplySubscription> NodeReplyChannel::subscribe() {
    auto subscription = std::make_shared<NodeReplySubscription>();
    std::lock_guard lock(mutex_);
    // The channel holds only weak pointers, so dropping the handle is how a subscriber leaves; its
    // dead entry is cleared here, at the next subscribe.
    std::erase_if(subscribers_, [](const auto& weak) { return weak.expired(); });
    subscribers_.push_back(subscription);
    return subscription;
}

void NodeReplyChannel::publish(const ArtNetNodeInfo& node) {
    // Strong pointers keep the subscriptions alive through the delivery, which runs without the
    // channel's lock.
    std::vector<std::shared_ptr<NodeReplySubscription>> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : subscribers_) {
            if (auto subscription = weak.lock()) live.push_back(std::move(subscription));
        }
    }
    for (const auto& subscription : live) {
        std::function<void()> wake;
        {
            std::lock_guard lock(subscription->mutex_);
            subscription->queue_.push_back(node);
            // With 256 records unread, the 257th pushes out the oldest and raises the loss count
            // by one.
            if (subscription->queue_.size() > kCapacity) {
                subscription->queue_.pop_front();
                ++subscription->lagged_;
            }
            wake = subscription->wake_;
        }
        // Called after the lock is released, so that the callback may use the subscription without
        // deadlocking on its mutex.
        if (wake) wake();
    }
}

PollAnswer plan_poll_answer(const std::vector<InterfaceAddress>& interfaces, std::uint32_t poller) {
    PollAnswer answer;
    if (auto local = interface_for_peer(interfaces, poller)) {
        answer.ip = local->address;
        answer.destinations.push_back(broadcast_address(*local));
    }
    answer.destinations.push_back(poller);
    return answer;
}

bool ArtNetNodeList::SeenUniverses::insert(std::uint16_t universe) {
    // 1024 words of 64 bits cover every 16-bit number, so the index below stays in range. Universe
    // 300 is bit 44 of word 4.
    if (words_.empty()) words_.resize((std::size_t{1} << 16) / 64);
    std::uint64_t& word = words_[universe / 64];
    const std::uint64_t bit = std::uint64_t{1} << (universe % 64);
    if (word & bit) return false;
    word |= bit;
    return true;
}

void ArtNetNodeList::append_new(std::vector<std::uint16_t>& into, SeenUniverses& seen,
                                const std::vector<std::uint16_t>& from) {
    // The first reply was stored without marking its universes, so they are marked now; otherwise
    // {1, 2} merged with {2, 3} would list 2 twice.
    if (seen.empty()) {
        for (std::uint16_t universe : into) seen.insert(universe);
    }
    for (std::uint16_t universe : from) {
        // Marked before the size check, so a universe left out is counted once even if later
        // replies repeat it.
        if (!seen.insert(universe)) continue;
        if (into.size() < max_universes_) {
            into.push_back(universe);
        } else {
            ++universes_left_out_;
        }
    }
}

ArtNetNodeList::Merge ArtNetNodeList::merge(const ArtNetNodeInfo& node) {
    auto known = index_.find(node.ip_adresse);
    if (known == index_.end()) {
        if (nodes_.size() >= max_nodes_) {
            ++left_out_;
            return Merge::LeftOut;
        }
        // The size before the push is the new entry's position; nodes_ and seen_ must grow
        // together, as both are read by it.
        index_.emplace(node.ip_adresse, nodes_.size());
        nodes_.push_back(node);
        seen_.emplace_back();
        return Merge::Added;
    }
    ArtNetNodeInfo& entry = nodes_[known->second];
    Seen& seen = seen_[known->second];
    append_new(entry.universen_eingang, seen.inputs, node.universen_eingang);
    append_new(entry.universen_ausgang, seen.outputs, node.universen_ausgang);
    // Replaces the count of the first reply even when nothing was appended: 3 inputs and 5 outputs
    // give 5.
    entry.anzahl_ports =
        static_cast<std::uint16_t>(std::max(entry.universen_eingang.size(), entry.universen_ausgang.size()));
    return Merge::Merged;
}

std::vector<ArtNetNodeInfo> ArtNetNodeList::take() {
    // The stored positions would be meaningless once nodes_ is emptied; the two left-out counters
    // are kept.
    index_.clear();
    seen_.clear();
    return std::exchange(nodes_, {});
}

std::string artnet_nodes_json(const std::vector<ArtNetNodeInfo>& nodes) {
    std::string out;
    json::Writer w(out, json::Style::Compact);
    auto universes = [&w](const std::vector<std::uint16_t>& list) {
        w.begin_array();
        for (std::uint16_t u : list) w.u64(u);
        w.end_array();
    };
    w.begin_array();
    for (const ArtNetNodeInfo& node : nodes) {
        w.begin_object();
        w.key("ip_adresse");
        w.string(node.ip_adresse);
        w.key("port");
        w.u64(node.port);
        w.key("kurzname");
        w.string(node.kurzname);
        w.key("langname");
        w.string(node.langname);
        w.key("mac_adresse");
        w.string(node.mac_adresse);
        w.key("firmware_version");
        w.string(node.firmware_version);
        w.key("universen_eingang");
        universes(node.universen_eingang);
        w.key("universen_ausgang");
        universes(node.universen_ausgang);
        w.key("anzahl_ports");
        w.u64(node.anzahl_ports);
        w.end_object();
    }
    w.end_array();
    return out;
}

}  // namespace lumavant::protocol

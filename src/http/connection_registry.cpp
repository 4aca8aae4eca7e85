#include "http/connection_registry.h"

#include <utility>
#include <vector>

namespace lumavant::http {

ConnectionRegistry::Ticket::Ticket(std::shared_ptr<ConnectionRegistry> registry, std::uint64_t id, bool over_limit)
    : registry_(std::move(registry)), id_(id), over_limit_(over_limit) {}

ConnectionRegistry::Ticket::Ticket(Ticket&& other) noexcept
    : registry_(std::move(other.registry_)), id_(other.id_), over_limit_(other.over_limit_) {}

ConnectionRegistry::Ticket::~Ticket() {
    if (registry_) registry_->release(id_);
}

ConnectionRegistry::Ticket ConnectionRegistry::admit() {
    std::uint64_t id = next_id_.fetch_add(1);
    bool over_limit = open_.fetch_add(1) >= max_connections_;
    return Ticket(shared_from_this(), id, over_limit);
}

void ConnectionRegistry::release(std::uint64_t id) {
    open_.fetch_sub(1);
    std::lock_guard lock(mutex_);
    entries_.erase(id);
}

void ConnectionRegistry::track(std::uint64_t id, Closer close, Closer give_way) {
    {
        std::lock_guard lock(mutex_);
        if (!stopped_.load()) {
            Entry& entry = entries_[id];
            entry.close = std::move(close);
            entry.give_way = std::move(give_way);
            return;
        }
    }
    if (close) close();
}

void ConnectionRegistry::mark(std::uint64_t id, Mark mark) {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(id);
    if (entry == entries_.end()) return;
    entry->second.marked_since = next_mark_++;
    entry->second.mark = mark;
}

void ConnectionRegistry::mark_waiting(std::uint64_t id) { mark(id, Mark::Waiting); }
void ConnectionRegistry::mark_answering(std::uint64_t id) { mark(id, Mark::Answering); }
void ConnectionRegistry::mark_arriving(std::uint64_t id) { mark(id, Mark::Arriving); }

void ConnectionRegistry::unmark_waiting(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(id);
    if (entry != entries_.end()) entry->second.marked_since.reset();
}

bool ConnectionRegistry::evict_longest_waiting() {
    Closer close;
    {
        std::lock_guard lock(mutex_);
        auto gives_way_before = [](const Entry& a, const Entry& b) {
            if (a.mark != b.mark) return a.mark < b.mark;
            return *a.marked_since < *b.marked_since;
        };
        auto chosen = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (!it->second.marked_since) continue;
            if (chosen == entries_.end() || gives_way_before(it->second, chosen->second)) chosen = it;
        }
        if (chosen == entries_.end()) return false;
        chosen->second.marked_since.reset();
        close = chosen->second.give_way ? chosen->second.give_way : chosen->second.close;
    }
    if (close) close();
    return true;
}

bool ConnectionRegistry::stop() {
    std::vector<Closer> closers;
    {
        std::lock_guard lock(mutex_);
        if (stopped_.exchange(true)) return false;
        closers.reserve(entries_.size());
        for (const auto& [id, entry] : entries_) closers.push_back(entry.close);
    }
    for (const Closer& close : closers) {
        if (close) close();
    }
    return true;
}

}  // namespace lumavant::http

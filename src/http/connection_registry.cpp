/*
 * Keeps count of a server's connections and decides which one must go when places run out.
 * Admission hands out a ticket whose destruction gives the place back; in between, a connection
 * can register its closers, wait in the lobby, be marked as a candidate for eviction or move from
 * an HTTP place to a WebSocket place. Counters are atomic, while entries and the WebSocket count
 * are guarded by one mutex. Closers run after that mutex is released, so they may call back into
 * the registry.
 */
#include "http/connection_registry.h"

#include <utility>
#include <vector>

namespace lumavant::http {

ConnectionRegistry::Ticket::Ticket(std::shared_ptr<ConnectionRegistry> registry, std::uint64_t id, bool over_limit)
    : registry_(std::move(registry)), id_(id), over_limit_(over_limit) {}

// Moving empties the other ticket's pointer, so its destructor releases nothing and the place is
// given back once.
ConnectionRegistry::Ticket::Ticket(Ticket&& other) noexcept
    : registry_(std::move(other.registry_)), id_(other.id_), over_limit_(other.over_limit_) {}

ConnectionRegistry::Ticket::~Ticket() {
    if (registry_) registry_->release(id_);
}

// A stuck WebSocket goes first, the one stuck longest, however recent its last message. Otherwise
// the longest silent one goes, if silent enough: with a limit of 60 s, silences of 50 s and 70 s
// give up the second, 20 s and 50 s neither.
std::optional<std::uint64_t> websocket_to_replace(const std::vector<WebSocketPlace>& places,
                                                  std::chrono::steady_clock::time_point now,
                                                  std::chrono::milliseconds silent_after) {
    const WebSocketPlace* stuck = nullptr;
    const WebSocketPlace* silent = nullptr;
    for (const WebSocketPlace& place : places) {
        if (place.stuck_since) {
            if (!stuck || *place.stuck_since < *stuck->stuck_since) stuck = &place;
        } else if (!silent || place.last_message < silent->last_message) {
            silent = &place;
        }
    }
    if (stuck) return stuck->id;
    if (silent && now - silent->last_message >= silent_after) return silent->id;
    return std::nullopt;
}

// The registry must be owned by a shared_ptr, since the ticket shares it. A connection over the
// limit is counted too, until its ticket is gone.
ConnectionRegistry::Ticket ConnectionRegistry::admit() {
    std::uint64_t id = next_id_.fetch_add(1);
    alive_.fetch_add(1);
    // fetch_add answers the count before this connection: with a limit of 100 and an empty lobby,
    // 99 is within the limit and 100 is over it.
    bool over_limit = placed(open_.fetch_add(1)) >= max_connections_;
    return Ticket(shared_from_this(), id, over_limit);
}

void ConnectionRegistry::release(std::uint64_t id) {
    alive_.fetch_sub(1);
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(id);
    // An id that was never tracked has no entry and counts as an HTTP connection.
    bool websocket = entry != entries_.end() && entry->second.websocket;
    if (!websocket) {
        open_.fetch_sub(1);
    } else if (!entry->second.replaced) {
        --websockets_;
    }
    if (entry != entries_.end()) entries_.erase(entry);
}

// Fails for an untracked id, for one that is a WebSocket already, and when all places are taken
// and none may be replaced.
bool ConnectionRegistry::take_websocket_place(std::uint64_t id, Clock::time_point now) {
    Closer close;
    {
        std::lock_guard lock(mutex_);
        auto entry = entries_.find(id);
        if (entry == entries_.end() || entry->second.websocket) return false;
        if (websockets_ >= max_websockets_) {
            std::vector<WebSocketPlace> places;
            for (const auto& [other_id, other] : entries_) {
                // A replaced WebSocket keeps its entry until its ticket is released, but has no
                // place left to give.
                if (!other.websocket || other.replaced) continue;
                places.push_back({other_id, other.marked_since, other.last_message});
            }
            std::optional<std::uint64_t> chosen = websocket_to_replace(places, now, silent_gives_way_after_);
            if (!chosen) return false;
            Entry& leaving = entries_.at(*chosen);
            leaving.replaced = true;
            leaving.marked_since.reset();
            close = leaving.give_way ? leaving.give_way : leaving.close;
            --websockets_;
        }
        ++websockets_;
        // The connection leaves the HTTP count here, which makes room for another request.
        open_.fetch_sub(1);
        entry->second.websocket = true;
        // On a WebSocket a mark means stuck, so one left from its HTTP time must not carry over.
        entry->second.marked_since.reset();
        entry->second.last_message = now;
    }
    if (close) close();
    return true;
}

void ConnectionRegistry::note_message(std::uint64_t id, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(id);
    if (entry != entries_.end()) entry->second.last_message = now;
}

std::size_t ConnectionRegistry::websocket_count() const {
    std::lock_guard lock(mutex_);
    return websockets_;
}

bool ConnectionRegistry::enter_lobby() {
    // Counts first and takes it back when full, so simultaneous callers cannot share the last
    // place. With a limit of 2, earlier counts 0 and 1 enter and 2 is refused.
    if (lobby_.fetch_add(1) < max_connections_) return true;
    lobby_.fetch_sub(1);
    return false;
}

void ConnectionRegistry::track(std::uint64_t id, Closer close, Closer give_way) {
    {
        std::lock_guard lock(mutex_);
        // stop() sets the flag under the same mutex, so a connection is either in the list stop()
        // collects or closed here.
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
    // A running number, not a time: lower means marked earlier, and marking again moves a
    // connection to the back of its kind.
    entry->second.marked_since = next_mark_++;
    entry->second.mark = mark;
}

void ConnectionRegistry::mark_waiting(std::uint64_t id) { mark(id, Mark::Waiting); }
void ConnectionRegistry::mark_answering(std::uint64_t id) { mark(id, Mark::Answering); }
void ConnectionRegistry::mark_held(std::uint64_t id) { mark(id, Mark::Held); }
void ConnectionRegistry::mark_arriving(std::uint64_t id) { mark(id, Mark::Arriving); }

// Clears a mark of any kind, not just Waiting.
void ConnectionRegistry::unmark_waiting(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(id);
    if (entry != entries_.end()) entry->second.marked_since.reset();
}

bool ConnectionRegistry::evict_longest_waiting() { return evict(true); }

std::size_t ConnectionRegistry::placed(std::size_t open) const {
    // Read apart from `open`, the lobby may count a connection admitted since.
    std::size_t lobby = lobby_.load();
    // Avoids wrapping below zero: open 5 and lobby 6 give 0.
    return open > lobby ? open - lobby : 0;
}

bool ConnectionRegistry::take_lobby_place() {
    // One at a time, so that two waiters never both take the one free place.
    std::lock_guard lock(lobby_mutex_);
    // Evicts only when no place is free, and spares connections marked Arriving.
    if (placed(open_.load()) >= max_connections_ && !evict(false)) return false;
    lobby_.fetch_sub(1);
    return true;
}

bool ConnectionRegistry::evict(bool arriving_too) {
    Closer close;
    {
        std::lock_guard lock(mutex_);
        // The kind of mark decides first, its age only between equal kinds. Both entries must be
        // marked, which the loop below ensures.
        auto gives_way_before = [](const Entry& a, const Entry& b) {
            if (a.mark != b.mark) return a.mark < b.mark;
            return *a.marked_since < *b.marked_since;
        };
        auto chosen = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            // A WebSocket holds no HTTP place to give.
            if (!it->second.marked_since || it->second.websocket) continue;
            if (!arriving_too && it->second.mark == Mark::Arriving) continue;
            if (chosen == entries_.end() || gives_way_before(it->second, chosen->second)) chosen = it;
        }
        if (chosen == entries_.end()) return false;
        // Without its mark the connection cannot be chosen again while it is still closing.
        chosen->second.marked_since.reset();
        close = chosen->second.give_way ? chosen->second.give_way : chosen->second.close;
    }
    if (close) close();
    return true;
}

// Entries stay in place; each goes when its ticket is released. A second call closes nothing and
// answers false.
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

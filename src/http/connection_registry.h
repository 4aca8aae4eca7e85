#pragma once
// The open connections of one server: how many there are, which one gives way when the limit is
// reached, and how every one is closed when the server stops. It knows a connection only by its
// number and a way to close it, so its rules hold without sockets.
//
//   auto registry = std::make_shared<ConnectionRegistry>(options.max_connections);
//   ConnectionRegistry::Ticket ticket = registry->admit();   // counted until the ticket ends
//   registry->track(ticket.id(), close_this_connection, give_way);  // stop() calls the first
//   if (ticket.over_limit() && !registry->evict_longest_waiting()) ...answer 503 and close...
//   registry->mark_arriving(ticket.id());  ...read the first request, header and body...
//   registry->mark_answering(ticket.id());  ...make and write its answer...
//   registry->mark_held(ticket.id());  ...while the answer is held back...
//   registry->mark_waiting(ticket.id());  ...read the next request...
//   registry->unmark_waiting(ticket.id());  ...hand the connection over...
//
// Which one gives way: first one whose answer is held back (a refusal slowed down: it answers 503
// at once and closes, and nobody loses an answer it was owed soon), then one that waits (it closes
// at once and nobody loses an answer), then one being answered (it closes once its answer is
// written), then one still reading its first request (its client is answered 503); among those
// alike, the one marked longest ago. So a
// crowd that is being answered leaves room for a new client, and the new client, while its own
// request comes, is the last to be turned away.
//
// A connection over the limit is still counted while it is being answered or while the one it
// displaced closes: the count is of sockets, not of served clients.
//
// WebSocket connections have places of their own, apart from those of HTTP connections, so that a
// crowd of page readers cannot keep a window out, nor windows the pages:
//   if (!registry->take_websocket_place(ticket.id(), now)) ...answer the upgrade 503...
//   registry->note_message(ticket.id(), now);   ...for every message the peer sends...
// The connection gives its HTTP place back and takes a WebSocket place, counted under the lock, so
// a burst of upgrades never holds more than `max_websockets`. When every one is taken, another
// WebSocket gives way (websocket_to_replace): one whose write to its peer is stuck, else the one
// that has sent no message for longest if that is `silent_gives_way_after` or more. It is closed at
// once and its place passes to the new one. Without either the upgrade is refused.
//
// While every HTTP place is taken and none can give way, a server that upgrades lets a few more
// connections read their request (the lobby, as many as its places); so does a connection made to
// give way while its first request is still coming, since that may be a window's upgrade. An
// upgrade among them goes on to the WebSocket places without an HTTP place. Any other request
// waits there a little for an HTTP place (take_lobby_place): one comes free, or one that waits or
// is being answered gives way; never one whose first request is coming, whose claim is as good as
// the waiter's and which would only be sent to the lobby in turn. Without a place in time it is
// answered 503 as before. The lobby is as bounded as the places, so it adds no more than they do.
//
// Thread-safe. A Closer runs on whatever thread called the registry, never under its lock, and
// must not block: it only asks the connection to close (posts to the connection's strand).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace lumavant::http {

// One WebSocket place as the rule below sees it.
struct WebSocketPlace {
    std::uint64_t id = 0;
    std::optional<std::uint64_t> stuck_since;  // the order of its stuck mark, while its write is stuck
    std::chrono::steady_clock::time_point last_message{};  // of the peer; the upgrade's time before any
};

// Which WebSocket gives way to a new one when every place is taken: the one stuck longest, else
// the one silent longest if for `silent_after` or more; none otherwise. Control frames (ping,
// pong) are no messages: a peer that only pings is silent.
std::optional<std::uint64_t> websocket_to_replace(const std::vector<WebSocketPlace>& places,
                                                  std::chrono::steady_clock::time_point now,
                                                  std::chrono::milliseconds silent_after);

class ConnectionRegistry : public std::enable_shared_from_this<ConnectionRegistry> {
public:
    using Closer = std::function<void()>;

    // One connection's place in the count; the place is given back when the ticket ends, and the
    // connection is then forgotten (stop() no longer closes it). Move-only.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();

        // Unique among the registry's connections, counting from 1.
        std::uint64_t id() const { return id_; }
        // Whether the connection came when `max_connections` were already open, not counting those in
        // the lobby.
        bool over_limit() const { return over_limit_; }

    private:
        friend class ConnectionRegistry;
        Ticket(std::shared_ptr<ConnectionRegistry> registry, std::uint64_t id, bool over_limit);
        std::shared_ptr<ConnectionRegistry> registry_;
        std::uint64_t id_ = 0;
        bool over_limit_ = false;
    };

    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

    // Made with std::make_shared: a ticket keeps its registry alive.
    explicit ConnectionRegistry(std::size_t max_connections, std::size_t max_websockets = kUnbounded,
                                std::chrono::milliseconds silent_gives_way_after = std::chrono::seconds(30))
        : max_connections_(max_connections),
          max_websockets_(max_websockets),
          silent_gives_way_after_(silent_gives_way_after) {}

    // Counts a new connection.
    Ticket admit();
    // Remembers how to close connection `id` (replacing what was given before, as when a
    // connection changes hands from its HTTP to its WebSocket phase), and how it gives way to a new
    // connection when evicted (`give_way`; `close` when none is given). After stop(), `close` is
    // called at once instead.
    void track(std::uint64_t id, Closer close, Closer give_way = {});

    // Connection `id` waits for its next request or is still reading it, or is done with the
    // connection and drains it, or has its write stuck (a WebSocket: only the last).
    void mark_waiting(std::uint64_t id);
    // Connection `id` is making or writing an answer: it gives way by closing once that is written.
    void mark_answering(std::uint64_t id);
    // Connection `id` holds its answer back: it gives way before any other.
    void mark_held(std::uint64_t id);
    // Connection `id` waits for its first request or is still reading it.
    void mark_arriving(std::uint64_t id);
    // Ends any of the marks: the connection gives way to no one.
    void unmark_waiting(std::uint64_t id);
    // Makes one marked connection give way (in the order above) and takes its mark away; false
    // when none is marked.
    bool evict_longest_waiting();

    // Connection `id`, tracked, turns into a WebSocket (see above); false when it finds no place.
    bool take_websocket_place(std::uint64_t id, Clock::time_point now);
    // The WebSocket `id`'s peer has sent a message.
    void note_message(std::uint64_t id, Clock::time_point now);
    // WebSocket places held right now (one that gave way holds none).
    std::size_t websocket_count() const;

    // A connection beyond the limit that found none to give way may read its request in the lobby
    // (see above); false when the lobby is full. Every entry is left once.
    bool enter_lobby();
    void leave_lobby() { lobby_.fetch_sub(1); }
    // A connection in the lobby whose request has come takes an HTTP place (see above) and leaves
    // the lobby; false when none is free and none but those whose first request is coming could
    // give way. A connection in the lobby holds no place: admit() does not count it.
    bool take_lobby_place();

    // Closes every tracked connection; false when the registry had already stopped.
    bool stop();
    bool stopped() const { return stopped_.load(); }
    // Tickets alive right now.
    std::size_t count() const { return alive_.load(); }

private:
    // The marks in the order their connections give way.
    enum class Mark { Held, Waiting, Answering, Arriving };
    struct Entry {
        Closer close;
        Closer give_way;
        std::optional<std::uint64_t> marked_since;  // the mark's order, while marked
        Mark mark = Mark::Waiting;
        bool websocket = false;  // holds a WebSocket place instead of an HTTP one
        bool replaced = false;   // a WebSocket that gave its place to a new one
        Clock::time_point last_message{};  // of a WebSocket's peer
    };
    void release(std::uint64_t id);
    bool evict(bool arriving_too);
    // Of `open` tickets in their HTTP phase, those that are not in the lobby.
    std::size_t placed(std::size_t open) const;
    void mark(std::uint64_t id, Mark mark);

    const std::size_t max_connections_;
    const std::size_t max_websockets_;
    const std::chrono::milliseconds silent_gives_way_after_;
    std::atomic<std::size_t> open_{0};  // tickets in their HTTP phase
    std::atomic<std::size_t> alive_{0};
    std::atomic<std::size_t> lobby_{0};
    std::size_t websockets_ = 0;  // under mutex_
    std::atomic<std::uint64_t> next_id_{1};
    std::atomic<bool> stopped_{false};
    mutable std::mutex mutex_;
    std::mutex lobby_mutex_;  // taken before mutex_, never after
    std::uint64_t next_mark_ = 0;  // under mutex_
    std::unordered_map<std::uint64_t, Entry> entries_;  // under mutex_
};

}  // namespace lumavant::http

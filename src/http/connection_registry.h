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
//   registry->mark_waiting(ticket.id());  ...read the next request...
//   registry->unmark_waiting(ticket.id());  ...hand the connection over...
//
// Which one gives way: first one that waits (it closes at once and nobody loses an answer), then
// one being answered (it closes once its answer is written), then one still reading its first
// request (its client is answered 503); among those alike, the one marked longest ago. So a
// crowd that is being answered leaves room for a new client, and the new client, while its own
// request comes, is the last to be turned away.
//
// A connection over the limit is still counted while it is being answered or while the one it
// displaced closes: the count is of sockets, not of served clients.
//
// Thread-safe. A Closer runs on whatever thread called the registry, never under its lock, and
// must not block: it only asks the connection to close (posts to the connection's strand).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace lumavant::http {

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
        // Whether the connection came when `max_connections` were already open.
        bool over_limit() const { return over_limit_; }

    private:
        friend class ConnectionRegistry;
        Ticket(std::shared_ptr<ConnectionRegistry> registry, std::uint64_t id, bool over_limit);
        std::shared_ptr<ConnectionRegistry> registry_;
        std::uint64_t id_ = 0;
        bool over_limit_ = false;
    };

    // Made with std::make_shared: a ticket keeps its registry alive.
    explicit ConnectionRegistry(std::size_t max_connections) : max_connections_(max_connections) {}

    // Counts a new connection.
    Ticket admit();
    // Remembers how to close connection `id` (replacing what was given before, as when a
    // connection changes hands from its HTTP to its WebSocket phase), and how it gives way to a new
    // connection when evicted (`give_way`; `close` when none is given). After stop(), `close` is
    // called at once instead.
    void track(std::uint64_t id, Closer close, Closer give_way = {});

    // Connection `id` waits for its next request or is still reading it, or is done with the
    // connection and drains it, or has its write stuck.
    void mark_waiting(std::uint64_t id);
    // Connection `id` is making or writing an answer: it gives way by closing once that is written.
    void mark_answering(std::uint64_t id);
    // Connection `id` waits for its first request or is still reading it.
    void mark_arriving(std::uint64_t id);
    // Ends any of the marks: the connection gives way to no one.
    void unmark_waiting(std::uint64_t id);
    // Makes one marked connection give way (in the order above) and takes its mark away; false
    // when none is marked.
    bool evict_longest_waiting();

    // Closes every tracked connection; false when the registry had already stopped.
    bool stop();
    bool stopped() const { return stopped_.load(); }
    // Tickets alive right now.
    std::size_t count() const { return open_.load(); }

private:
    // The marks in the order their connections give way.
    enum class Mark { Waiting, Answering, Arriving };
    struct Entry {
        Closer close;
        Closer give_way;
        std::optional<std::uint64_t> marked_since;  // the mark's order, while marked
        Mark mark = Mark::Waiting;
    };
    void release(std::uint64_t id);
    void mark(std::uint64_t id, Mark mark);

    const std::size_t max_connections_;
    std::atomic<std::size_t> open_{0};
    std::atomic<std::uint64_t> next_id_{1};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::uint64_t next_mark_ = 0;  // under mutex_
    std::unordered_map<std::uint64_t, Entry> entries_;  // under mutex_
};

}  // namespace lumavant::http

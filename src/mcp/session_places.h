#pragma once
// The places of the MCP session table: which session may come in, which gives way to it, and
// when a newcomer is refused. Plain bookkeeping under the transport's lock, with no clock of its
// own (every step is told the time), so that the rules are tested as they are.
//
//   SessionPlaces places(limits);
//   auto opened = places.open(id, client_address(peer), weight, now);   // initialize
//   if (!opened.admitted) ...refuse...;  for (auto& gone : opened.giving_way) ...end it...;
//   auto posted = places.post(id, serves_work("tools/list"), 0, now, busy);  // ...and park posted.parked
//   if (places.is_parked(id)) places.revive(id, weight, now, busy);           // a parked one named again
//
// A session is served once it has posted a request that asks for real work (see serves_work): a
// listing or a call; the client has shown it uses the server. Before that it is unserved, whether
// it has sent nothing after its initialize, only notifications, or only pings: an initialize and a
// ping cost a crowd nothing and show no use, so a crowd of them never holds a served place. The two
// kinds have allowances of their own:
//   - unserved: a newcomer beyond the allowance takes the place of an unserved session of the
//     client address that holds the most weight among them (ties: the newcomer's own), and of that
//     address the oldest that has sent nothing after its initialize for `initialized_within`, else
//     the one whose initialize or last post is the oldest. So a crowd turns over its own sessions
//     first, a crowd of bare initializes never takes the place of a session that has said
//     "initialized", and a crowd that says it too never takes the place of a newcomer in the moment
//     before it does.
//   - served: who waits when the served places are full. Every local process may speak from any
//     address of 127.0.0.0/8 or ::1, so addresses tell no clients apart there: all of them are one
//     client address (client_address), and the sessions are what the places are shared by. A
//     session turning served (or coming back, or growing in weight) beyond the allowance makes
//     room: sessions give way one at a time until it fits, of those with nothing in work and no
//     stream held (`busy`: a live connection), the one whose last post is the oldest first. A
//     session that gives way is not ended but parked: the table keeps its id alone (no handler, no
//     weight), and a later request naming it brings it back as a session turning served, taking a
//     place by the same rule. So a session that has been served keeps its id through a pause of
//     minutes however fast a crowd turns the places over (as long as the parked places, many times
//     the served ones, hold it), a newcomer always finds a place while any served session is idle,
//     a crowd's places come free the moment another needs them, and a session in work is never
//     dropped. When every served session is busy the newcomer is refused and stays as it was
//     (unserved, or parked): it may try again.
//   - parked: at most `parked` sessions; beyond that the one parked longest ago is forgotten (a
//     request naming it then finds it gone). The transport's sweep parks a served session silent
//     for a minute too (park) and forgets those parked for ten (forget_parked).
// Each allowance but the parked one is bounded both in sessions and in weight: the bytes a
// session is taken to hold (StreamableHttpTransport counts a fixed part and what it keeps of its
// initialize, see transport.h).
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumavant::mcp {

struct SessionLimits {
    std::size_t served = 1024;
    std::size_t served_weight = 128u << 20;
    std::size_t unserved = 8192;
    std::size_t unserved_weight = 128u << 20;
    std::chrono::milliseconds initialized_within{1000};
    std::size_t parked = 131072;
};

// The client address a peer address counts as for the places: every loopback address (127.0.0.0/8,
// ::1, and 127.x as an IPv4-mapped IPv6 address) is one, "loopback"; any other stands as it is.
std::string client_address(std::string_view peer);

enum class SessionStep { opened, posted, served };

// Whether a request of `method` asks for real work: a listing of the tools, prompts or resources, or
// a tool call. Not initialize, ping or a method the server does not know.
bool serves_work(std::string_view method);

class SessionPlaces {
public:
    using Clock = std::chrono::steady_clock;
    // Whether the named session has requests in work: such a one never gives way.
    using Busy = std::function<bool(const std::string&)>;

    struct Admission {
        bool admitted = true;
        std::vector<std::string> giving_way;  // the sessions that made room, out of the table now
        std::vector<std::string> parked;      // the served ones that made room, parked now
    };

    explicit SessionPlaces(SessionLimits limits = {}) : limits_(limits) {}

    // A new session of `address` that weighs `weight`. Refused only when it alone outweighs the
    // allowance.
    Admission open(const std::string& id, const std::string& address, std::size_t weight, Clock::time_point now);
    // A post of the session: `serves` when it holds a request other than initialize; `weight`, when
    // not 0, is its weight from now on (a second initialize). A refused post leaves the session as
    // it was. A session not held is admitted with nothing to do: the request finds it gone.
    Admission post(const std::string& id, bool serves, std::size_t weight, Clock::time_point now, const Busy& busy);
    void remove(const std::string& id);

    // A parked session named by a request comes back served, weighing `weight`, if room is made
    // for it as for one turning served; refused, it stays parked. Not admitted when not parked.
    Admission revive(const std::string& id, std::size_t weight, Clock::time_point now, const Busy& busy);
    // Parks a served session (the sweep's, for one silent long); false when it is not served.
    bool park(const std::string& id, Clock::time_point now);
    bool is_parked(const std::string& id) const { return parked_.contains(id); }
    // Forgets the sessions parked before `before`.
    void forget_parked(Clock::time_point before);

    std::optional<SessionStep> step(const std::string& id) const;
    std::size_t size() const { return places_.size(); }
    std::size_t parked_count() const { return parked_.size(); }

private:
    struct Held {
        std::size_t count = 0;
        std::size_t weight = 0;
    };
    struct Place {
        std::string address;
        SessionStep step = SessionStep::opened;
        std::size_t weight = 0;
        Clock::time_point last_post;
        std::list<std::string>::iterator at;  // in its address's list of its step, or in served_
    };
    struct Address {
        std::list<std::string> opened, posted;  // unserved, least recent first
        std::size_t weight = 0;                 // of its unserved sessions
    };
    bool fits(const Held& held, std::size_t places, std::size_t weight, std::size_t count, std::size_t more) const {
        return held.count + count <= places && held.weight + more <= weight;
    }
    // Unserved sessions give way until `count` more sessions of `more` weight fit; false when none is left.
    bool room_unserved(const std::string& address, std::size_t count, std::size_t more, Clock::time_point now,
                       std::vector<std::string>& giving_way);
    // Served sessions give way (parked) to session `id` until it fits, by the rules above; none
    // does unless enough of them can.
    bool room_served(const std::string& id, std::size_t count, std::size_t more, Clock::time_point now,
                     const Busy& busy, Admission& admission);
    void add_parked(const std::string& id, Clock::time_point at, Admission* admission);
    void take_out(std::unordered_map<std::string, Place>::iterator found);
    void place_unserved(const std::string& id, Place& place);
    void place_served(const std::string& id, Place& place);
    void set_address_weight(const std::string& address, Address& entry, std::size_t weight);

    SessionLimits limits_;
    std::unordered_map<std::string, Place> places_;
    std::unordered_map<std::string, Address> addresses_;           // of the unserved sessions
    std::set<std::pair<std::size_t, std::string>> by_weight_;  // (unserved weight, address), lightest first
    std::list<std::string> served_;                            // least recent post first
    // The parked sessions, with where they stand in `parked_order_` (the one parked longest ago first).
    std::list<std::pair<std::string, Clock::time_point>> parked_order_;
    std::unordered_map<std::string, std::list<std::pair<std::string, Clock::time_point>>::iterator> parked_;
    Held unserved_held_;
    Held served_held_;
};

}  // namespace lumavant::mcp

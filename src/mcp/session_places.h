#pragma once
// The places of the MCP session table: which session may come in, which gives way to it, and
// when a newcomer is refused. Plain bookkeeping under the transport's lock, with no clock of its
// own (every step is told the time), so that the rules are tested as they are.
//
//   SessionPlaces places(limits);
//   auto opened = places.open(id, "127.0.0.1", weight, now);   // initialize
//   if (!opened.admitted) ...refuse...;  for (auto& gone : opened.giving_way) ...end it...;
//   auto posted = places.post(id, serves_work("tools/list"), 0, now, busy);
//
// A session is served once it has posted a request that asks for real work (see serves_work): a
// listing or a call; the client has shown it uses the server. Before that it is unserved, whether
// it has sent nothing after its initialize, only notifications, or only pings: an initialize and a
// ping cost a crowd nothing and show no use, so a crowd of them never holds a served place. The two
// kinds have allowances of their own:
//   - unserved: a newcomer beyond the allowance takes the place of an unserved session of the
//     client address that holds the most weight among them (ties: the newcomer's own), and of that
//     address the oldest that has sent nothing after its initialize for `initialized_within`, else
//     the one whose initialize or last post is the oldest. So a crowd of one address turns over
//     its own sessions first, a crowd of bare initializes never takes the place of a session that
//     has said "initialized", and a crowd that says it too never takes the place of a newcomer in
//     the moment before it does: a session unserved keeps its place as long as the crowd takes to
//     fill the places once.
//   - served: a session of address X turning served beyond the allowance (or a served one growing
//     in weight) makes room, one session giving way at a time until it fits, of those with nothing
//     in work:
//       1. one that has not posted for `served_silence`, of any address, the least recent first;
//       2. when X holds less than its fair share: one of the address most over its fair share (of
//          those over it that have one), its least recently used;
//     and when no one is left to give way (X holds its share, or no address over its share has an
//     idle session), it is refused and stays as it was, unserved: a working session is never
//     dropped for a newcomer of its own address. A served session is never dropped for an unserved
//     one, however many come.
//     An address's fair share is the allowance, in sessions and in weight each, divided by the
//     number of addresses holding served sessions, X counted among them (so an address holding
//     none still has a share to claim); an address holds its share when it holds that many
//     sessions or that much weight. Reasons:
//       - silent ones first, of any address: the sweep would drop them soon, so they cost least;
//       - a crowd of one address that holds its share is refused and never takes the place of
//         another address's session that is not silent, unless that address is over its share: a
//         crowd that filled every place before a client of another address came gives way to it,
//         and to as many of that address's sessions as bring the two to equal shares;
//       - within one address nobody is dropped for a newcomer: an assistant that thinks a minute
//         between its calls keeps its session beside a crowd of its own address (all local
//         processes share 127.0.0.1), whose newcomers are refused instead;
//       - the share divides by the addresses rather than being a fixed part (half), so that of
//         three or more addresses one cannot hold the places of all the others.
//     Where all clients share one address, that address always holds its share: a table full of
//     served sessions refuses newcomers until one has been silent for `served_silence`.
// Each allowance is bounded both in sessions and in weight: the bytes a session is taken to hold
// (StreamableHttpTransport counts a fixed part and its initialize, see transport.h).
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
    std::chrono::milliseconds served_silence{600000};
    std::chrono::milliseconds initialized_within{1000};
};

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

    std::optional<SessionStep> step(const std::string& id) const;
    std::size_t size() const { return places_.size(); }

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
        std::list<std::string>::iterator at_address;  // served: in its address's list of served ones
    };
    struct Address {
        std::list<std::string> opened, posted;  // unserved, least recent first
        std::size_t weight = 0;                 // of its unserved sessions
    };
    struct ServedAddress {
        std::list<std::string> served;  // least recent post first
        Held held;
    };

    bool fits(const Held& held, std::size_t places, std::size_t weight, std::size_t count, std::size_t more) const {
        return held.count + count <= places && held.weight + more <= weight;
    }
    // Unserved sessions give way until `count` more sessions of `more` weight fit; false when none is left.
    bool room_unserved(const std::string& address, std::size_t count, std::size_t more, Clock::time_point now,
                       std::vector<std::string>& giving_way);
    // Served sessions give way to session `id` of `address` until it fits, by the rules above; none
    // does unless enough of them can.
    bool room_served(const std::string& id, const std::string& address, std::size_t count, std::size_t more,
                     Clock::time_point now, const Busy& busy, std::vector<std::string>& giving_way);
    void take_out(std::unordered_map<std::string, Place>::iterator found);
    void place_unserved(const std::string& id, Place& place);
    void place_served(const std::string& id, Place& place);
    void set_address_weight(const std::string& address, Address& entry, std::size_t weight);

    SessionLimits limits_;
    std::unordered_map<std::string, Place> places_;
    std::unordered_map<std::string, Address> addresses_;           // of the unserved sessions
    std::unordered_map<std::string, ServedAddress> served_at_;     // of the served sessions
    std::set<std::pair<std::size_t, std::string>> by_weight_;  // (unserved weight, address), lightest first
    std::list<std::string> served_;                            // least recent post first
    Held unserved_held_;
    Held served_held_;
};

}  // namespace lumavant::mcp

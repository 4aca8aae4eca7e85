#pragma once
// Which live connection each named sender belongs to. A window names itself with an `origin` text
// (one per page load) when it changes the show, and every connection hears that text back in
// "sequence-replaced"; so the text alone proves nothing. A connection owns an origin from the first
// change under that name that the studio took, until that connection closes, and a request that
// names an origin owned by another live connection is refused. The transport's connection numbers
// are never used twice in a run. Safe from any thread.
//
// What a connection can make the studio keep is bounded: an origin is at most kMaxOriginBytes
// long, and a connection owns at most kOriginsPerConnection of them. A page needs one; one that
// took a fresh origin after a refusal uses only its newest, so a connection that takes one more
// gives up the one it used least recently, and no page is ever refused for its own names. A close
// frees what that connection owned, at the cost of what it owned, not of what everyone owns.
//
//   owners.may_name("page-1", 7);  // true: nobody owns page-1
//   owners.claim("page-1", 7);     // connection 7's change was taken: it owns page-1 from now on
//   owners.may_name("page-1", 8);  // false: another window's
//   owners.may_name("page-1", std::nullopt);  // false: a request from no connection is not connection 7
//   owners.release(7);             // connection 7 closed: page-1 is free again
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumavant::state {

class OriginOwners {
public:
    static constexpr std::size_t kMaxOriginBytes = 128;
    static constexpr std::size_t kOriginsPerConnection = 4;

    // Whether a request from `connection` may name `origin`: when that connection owns it, or nobody
    // does. Claims nothing: a request that is refused later on must not hold the name.
    bool may_name(const std::string& origin, std::optional<std::uint64_t> connection) const;
    // The studio took a change from `connection` under `origin`: the connection owns it from now on,
    // as its most recently used, giving up its least recently used one beyond the bound. False (and
    // nothing changed) when another connection owns it, or the request came from no connection.
    bool claim(const std::string& origin, std::optional<std::uint64_t> connection);
    // Every origin that `connection` owned is free again.
    void release(std::uint64_t connection);

    // How many origins are owned, by anyone.
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::uint64_t> owners_;
    // Each connection's origins, least recently used first.
    std::unordered_map<std::uint64_t, std::vector<std::string>> owned_;
};

}  // namespace lumavant::state

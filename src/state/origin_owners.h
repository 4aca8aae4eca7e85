#pragma once
// Which live connection each named sender belongs to. A window names itself with an `origin` text
// (one per page load) when it changes the show, and every connection hears that text back in
// "sequence-replaced"; so the text alone proves nothing. The first connection that names an origin
// owns it until that connection closes, and a request that names an origin owned by another live
// connection is refused. The transport's connection numbers are never used twice in a run. Safe
// from any thread.
//
//   owners.claim("page-1", 7);     // true: connection 7 owns page-1 from now on
//   owners.claim("page-1", 8);     // false: another window's
//   owners.claim("page-1", std::nullopt);  // false: a request from no connection is not connection 7
//   owners.release(7);             // connection 7 closed: page-1 is free again
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace lumavant::state {

class OriginOwners {
public:
    // Whether a request from `connection` may name `origin`: when that connection owns it, or nobody
    // does. A connection that names a free origin owns it from then on; a request from no connection
    // (a transport without connections of its own) owns none.
    bool claim(const std::string& origin, std::optional<std::uint64_t> connection);
    // Every origin that `connection` owned is free again.
    void release(std::uint64_t connection);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::uint64_t> owners_;
};

}  // namespace lumavant::state

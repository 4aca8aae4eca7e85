/*
 * Two maps under one mutex mirror each other: owners_ tells who holds an origin, and owned_ lists
 * a connection's origins in order of use, for eviction and release. Both change within one lock,
 * so no caller sees them disagree.
 */
#include "state/origin_owners.h"

#include <algorithm>
#include <iterator>

namespace lumavant::state {

bool OriginOwners::may_name(const std::string& origin, std::optional<std::uint64_t> connection) const {
    std::lock_guard lock(mutex_);
    auto owner = owners_.find(origin);
    return owner == owners_.end() || (connection && owner->second == *connection);
}

bool OriginOwners::claim(const std::string& origin, std::optional<std::uint64_t> connection) {
    if (!connection) return false;
    std::lock_guard lock(mutex_);
    auto [owner, added] = owners_.try_emplace(origin, *connection);
    // Refused before owned_ is touched, so a failed claim leaves no empty list behind.
    if (!added && owner->second != *connection) return false;
    std::vector<std::string>& mine = owned_[*connection];
    if (!added) {
        // Already its own: only the order of use changes.
        auto used = std::find(mine.begin(), mine.end(), origin);
        // With a, b, c held, using a gives b, c, a.
        if (used != mine.end()) std::rotate(used, std::next(used), mine.end());
        return true;
    }
    if (mine.size() >= kOriginsPerConnection) {
        // The key is read from the list, so the map entry goes first.
        owners_.erase(mine.front());
        mine.erase(mine.begin());
    }
    mine.push_back(origin);
    return true;
}

void OriginOwners::release(std::uint64_t connection) {
    std::lock_guard lock(mutex_);
    auto mine = owned_.find(connection);
    if (mine == owned_.end()) return;
    for (const std::string& origin : mine->second) owners_.erase(origin);
    owned_.erase(mine);
}

std::size_t OriginOwners::size() const {
    std::lock_guard lock(mutex_);
    return owners_.size();
}

}  // namespace lumavant::state

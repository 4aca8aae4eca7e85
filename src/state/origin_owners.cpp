#include "state/origin_owners.h"

#include <iterator>

namespace lumavant::state {

bool OriginOwners::claim(const std::string& origin, std::optional<std::uint64_t> connection) {
    std::lock_guard lock(mutex_);
    auto owner = owners_.find(origin);
    if (owner != owners_.end()) return connection && owner->second == *connection;
    if (connection) owners_.emplace(origin, *connection);
    return true;
}

void OriginOwners::release(std::uint64_t connection) {
    std::lock_guard lock(mutex_);
    for (auto it = owners_.begin(); it != owners_.end();) it = it->second == connection ? owners_.erase(it) : std::next(it);
}

}  // namespace lumavant::state

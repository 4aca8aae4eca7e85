#include "mcp/session_places.h"

#include <algorithm>
#include <unordered_set>

namespace lumavant::mcp {

bool serves_work(std::string_view method) {
    return method == "tools/list" || method == "tools/call" || method == "prompts/list" ||
           method == "resources/list" || method == "resources/templates/list";
}

SessionPlaces::Admission SessionPlaces::open(const std::string& id, const std::string& address, std::size_t weight,
                                             Clock::time_point now) {
    Admission admission;
    if (weight > limits_.unserved_weight || !room_unserved(address, 1, weight, now, admission.giving_way)) {
        admission.admitted = false;
        return admission;
    }
    Place& place = places_[id];
    place.address = address;
    place.weight = weight;
    place.last_post = now;
    place_unserved(id, place);
    return admission;
}

SessionPlaces::Admission SessionPlaces::post(const std::string& id, bool serves, std::size_t weight,
                                             Clock::time_point now, const Busy& busy) {
    Admission admission;
    auto found = places_.find(id);
    if (found == places_.end()) return admission;
    Place& place = found->second;
    std::size_t new_weight = weight == 0 ? place.weight : weight;
    if (place.step == SessionStep::served) {
        place.last_post = now;  // before room is made: it is not silent
        served_.splice(served_.end(), served_, place.at);
        auto& own = served_at_.at(place.address).served;
        own.splice(own.end(), own, place.at_address);
        const std::string address = place.address;
        if (new_weight > place.weight &&
            (new_weight > limits_.served_weight ||
             !room_served(id, address, 0, new_weight - place.weight, now, busy, admission.giving_way))) {
            admission.admitted = false;
            return admission;
        }
        served_held_.weight = served_held_.weight - place.weight + new_weight;
        Held& held = served_at_.at(address).held;
        held.weight = held.weight - place.weight + new_weight;
        place.weight = new_weight;
        return admission;
    }
    if (serves) {
        const std::string address = place.address;
        if (new_weight > limits_.served_weight ||
            !room_served(id, address, 1, new_weight, now, busy, admission.giving_way)) {
            admission.admitted = false;
            return admission;
        }
    } else if (new_weight > limits_.unserved_weight) {
        admission.admitted = false;
        return admission;
    }
    Place moved = place;
    take_out(found);
    moved.weight = new_weight;
    moved.last_post = now;
    if (serves) {
        moved.step = SessionStep::served;
        place_served(id, places_[id] = std::move(moved));
        return admission;
    }
    moved.step = SessionStep::posted;
    // Its own weight is out of the table now: room for it is found as for a newcomer, and there is
    // always enough once others give way, since it alone fits.
    room_unserved(moved.address, 1, new_weight, now, admission.giving_way);
    Place& held = places_[id] = std::move(moved);
    place_unserved(id, held);
    return admission;
}

void SessionPlaces::remove(const std::string& id) {
    auto found = places_.find(id);
    if (found != places_.end()) take_out(found);
}

std::optional<SessionStep> SessionPlaces::step(const std::string& id) const {
    auto found = places_.find(id);
    if (found == places_.end()) return std::nullopt;
    return found->second.step;
}

bool SessionPlaces::room_unserved(const std::string& address, std::size_t count, std::size_t more,
                                  Clock::time_point now, std::vector<std::string>& giving_way) {
    while (!fits(unserved_held_, limits_.unserved, limits_.unserved_weight, count, more)) {
        if (by_weight_.empty()) return false;
        std::string chosen = by_weight_.rbegin()->second;
        if (auto own = addresses_.find(address);
            own != addresses_.end() && own->second.weight == by_weight_.rbegin()->first)
            chosen = address;
        const Address& entry = addresses_.at(chosen);
        bool bare = !entry.opened.empty();
        if (bare && !entry.posted.empty()) {
            const Place& silent = places_.at(entry.opened.front());
            bare = now - silent.last_post >= limits_.initialized_within ||
                   silent.last_post <= places_.at(entry.posted.front()).last_post;
        }
        std::string victim = bare ? entry.opened.front() : entry.posted.front();
        take_out(places_.find(victim));
        giving_way.push_back(std::move(victim));
    }
    return true;
}

bool SessionPlaces::room_served(const std::string& id, const std::string& address, std::size_t count,
                                std::size_t more, Clock::time_point now, const Busy& busy,
                                std::vector<std::string>& giving_way) {
    auto fit = [&](const Held& held) { return fits(held, limits_.served, limits_.served_weight, count, more); };
    if (fit(served_held_)) return true;

    // A plan first: what the table and each address would hold once the chosen ones gave way.
    Held left = served_held_;
    std::unordered_map<std::string, Held> left_at;
    std::unordered_set<std::string> chosen;
    std::vector<std::string> plan;
    auto held_at = [&](const std::string& at) {
        if (auto found = left_at.find(at); found != left_at.end()) return found->second;
        auto found = served_at_.find(at);
        return found == served_at_.end() ? Held{} : found->second.held;
    };
    std::size_t holders = served_at_.size();  // addresses left holding served sessions
    auto choose = [&](const std::string& victim) {
        const Place& place = places_.at(victim);
        Held at = held_at(place.address);
        --at.count;
        at.weight -= place.weight;
        if (at.count == 0) --holders;
        left_at[place.address] = at;
        --left.count;
        left.weight -= place.weight;
        chosen.insert(victim);
        plan.push_back(victim);
    };
    auto may_give_way = [&](const std::string& other) {
        return other != id && !chosen.contains(other) && !(busy && busy(other));
    };
    // The least recently used of the address that may give way.
    auto least_recent = [&](const std::string& at) -> const std::string* {
        auto found = served_at_.find(at);
        if (found == served_at_.end()) return nullptr;
        for (const std::string& other : found->second.served)
            if (may_give_way(other)) return &other;
        return nullptr;
    };

    for (const std::string& other : served_) {
        if (fit(left)) break;
        if (now - places_.at(other).last_post < limits_.served_silence) break;  // the rest posted later still
        if (may_give_way(other)) choose(other);
    }
    while (!fit(left)) {
        Held own = held_at(address);
        const std::size_t sharers = holders + (own.count == 0 ? 1 : 0);
        const std::size_t share_count = limits_.served / sharers, share_weight = limits_.served_weight / sharers;
        const bool count_exact = limits_.served % sharers == 0, weight_exact = limits_.served_weight % sharers == 0;
        // Of count c and a share of P/n: c >= P/n exactly when c >= floor(P/n), plus one where P/n is no
        // whole number; c > P/n exactly when c > floor(P/n).
        auto holds_share = [&](const Held& held) {
            return held.count >= share_count + (count_exact ? 0 : 1) ||
                   held.weight >= share_weight + (weight_exact ? 0 : 1);
        };
        auto over_share = [&](const Held& held) {
            return held.count > share_count || held.weight > share_weight;
        };
        // An address that holds its share makes no room by dropping a working session, not even one of
        // its own: its newcomer is refused instead.
        const std::string* victim = nullptr;
        if (!holds_share(own)) {
            // The addresses over their share, the most over first: by the greater of their parts of the
            // places and of the weight; on a tie, the one whose least recent post is the oldest.
            struct Over {
                double part;
                Clock::time_point oldest;
                const std::string* at;
            };
            std::vector<Over> over;
            for (const auto& [at, entry] : served_at_) {
                Held held = held_at(at);
                if (at == address || held.count == 0 || !over_share(held)) continue;
                double part = std::max(static_cast<double>(held.count) / static_cast<double>(limits_.served),
                                       static_cast<double>(held.weight) / static_cast<double>(limits_.served_weight));
                over.push_back({part, places_.at(entry.served.front()).last_post, &at});
            }
            std::sort(over.begin(), over.end(), [](const Over& a, const Over& b) {
                if (a.part != b.part) return a.part > b.part;
                if (a.oldest != b.oldest) return a.oldest < b.oldest;
                return *a.at < *b.at;
            });
            for (const Over& candidate : over)
                if ((victim = least_recent(*candidate.at))) break;
        }
        if (!victim) return false;
        choose(*victim);
    }
    for (std::string& victim : plan) {
        take_out(places_.find(victim));
        giving_way.push_back(std::move(victim));
    }
    return true;
}

void SessionPlaces::take_out(std::unordered_map<std::string, Place>::iterator found) {
    Place& place = found->second;
    if (place.step == SessionStep::served) {
        served_.erase(place.at);
        --served_held_.count;
        served_held_.weight -= place.weight;
        auto entry = served_at_.find(place.address);
        entry->second.served.erase(place.at_address);
        --entry->second.held.count;
        entry->second.held.weight -= place.weight;
        if (entry->second.served.empty()) served_at_.erase(entry);
    } else {
        auto entry = addresses_.find(place.address);
        (place.step == SessionStep::opened ? entry->second.opened : entry->second.posted).erase(place.at);
        --unserved_held_.count;
        unserved_held_.weight -= place.weight;
        set_address_weight(entry->first, entry->second, entry->second.weight - place.weight);
        if (entry->second.opened.empty() && entry->second.posted.empty()) addresses_.erase(entry);
    }
    places_.erase(found);
}

void SessionPlaces::place_unserved(const std::string& id, Place& place) {
    auto [entry, added] = addresses_.try_emplace(place.address);
    auto& list = place.step == SessionStep::opened ? entry->second.opened : entry->second.posted;
    place.at = list.insert(list.end(), id);
    ++unserved_held_.count;
    unserved_held_.weight += place.weight;
    set_address_weight(entry->first, entry->second, entry->second.weight + place.weight);
}

void SessionPlaces::place_served(const std::string& id, Place& place) {
    ServedAddress& entry = served_at_[place.address];
    place.at = served_.insert(served_.end(), id);
    place.at_address = entry.served.insert(entry.served.end(), id);
    ++entry.held.count;
    entry.held.weight += place.weight;
    ++served_held_.count;
    served_held_.weight += place.weight;
}

void SessionPlaces::set_address_weight(const std::string& address, Address& entry, std::size_t weight) {
    by_weight_.erase({entry.weight, address});
    entry.weight = weight;
    if (!entry.opened.empty() || !entry.posted.empty()) by_weight_.emplace(weight, address);
}

}  // namespace lumavant::mcp

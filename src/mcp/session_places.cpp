#include "mcp/session_places.h"

namespace lumavant::mcp {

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
        if (new_weight > place.weight &&
            (new_weight > limits_.served_weight ||
             !room_served(0, new_weight - place.weight, now, busy, admission.giving_way))) {
            admission.admitted = false;
            return admission;
        }
        served_held_.weight = served_held_.weight - place.weight + new_weight;
        place.weight = new_weight;
        return admission;
    }
    if (serves) {
        if (new_weight > limits_.served_weight || !room_served(1, new_weight, now, busy, admission.giving_way)) {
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
        Place& held = places_[id] = std::move(moved);
        held.at = served_.insert(served_.end(), id);
        ++served_held_.count;
        served_held_.weight += held.weight;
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

bool SessionPlaces::room_served(std::size_t count, std::size_t more, Clock::time_point now, const Busy& busy,
                                std::vector<std::string>& giving_way) {
    if (fits(served_held_, limits_.served, limits_.served_weight, count, more)) return true;
    std::vector<std::string> silent;
    Held left = served_held_;
    for (const std::string& id : served_) {
        const Place& place = places_.at(id);
        if (now - place.last_post < limits_.served_silence) break;  // the rest posted later still
        if (busy && busy(id)) continue;
        silent.push_back(id);
        --left.count;
        left.weight -= place.weight;
        if (fits(left, limits_.served, limits_.served_weight, count, more)) break;
    }
    if (!fits(left, limits_.served, limits_.served_weight, count, more)) return false;
    for (std::string& id : silent) {
        take_out(places_.find(id));
        giving_way.push_back(std::move(id));
    }
    return true;
}

void SessionPlaces::take_out(std::unordered_map<std::string, Place>::iterator found) {
    Place& place = found->second;
    if (place.step == SessionStep::served) {
        served_.erase(place.at);
        --served_held_.count;
        served_held_.weight -= place.weight;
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

void SessionPlaces::set_address_weight(const std::string& address, Address& entry, std::size_t weight) {
    by_weight_.erase({entry.weight, address});
    entry.weight = weight;
    if (!entry.opened.empty() || !entry.posted.empty()) by_weight_.emplace(weight, address);
}

}  // namespace lumavant::mcp

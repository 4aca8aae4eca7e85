/*
 * Decides which sessions hold a place and which give one up, and keeps the totals those decisions
 * rest on. A live session has one entry in places_, whose iterator `at` points to its node in
 * served_ or in a list of its address; by_weight_ orders the addresses by unserved weight. A
 * change of step is take_out followed by place_unserved or place_served, so lists, totals and
 * index change together. Room is made before a session is inserted, and the Admission names those
 * displaced.
 */
#include "mcp/session_places.h"

#include <algorithm>

namespace lumavant::mcp {

std::string client_address(std::string_view peer) {
    std::string_view v4 = peer;
    if (v4.size() > 7 && (v4.starts_with("::ffff:") || v4.starts_with("::FFFF:"))) v4.remove_prefix(7);
    if (peer == "::1" || v4.starts_with("127.")) return "loopback";
    return std::string(peer);
}

bool serves_work(std::string_view method) {
    return method == "tools/list" || method == "tools/call" || method == "prompts/list" ||
           method == "resources/list" || method == "resources/templates/list";
}

SessionPlaces::Admission SessionPlaces::open(const std::string& id, const std::string& address, std::size_t weight,
                                             Clock::time_point now) {
    Admission admission;
    // The weight test comes first so that a session too heavy even for an empty table is refused
    // before any other loses its place.
    if (weight > limits_.unserved_weight || !room_unserved(address, 1, weight, now, admission.giving_way)) {
        admission.admitted = false;
        return admission;
    }
    // The id must not be held yet: place_unserved adds a list node and weight without taking an
    // old one out.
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
        // Moves the node without copying it, so place.at stays valid, to the most recent end,
        // where room_served looks last.
        served_.splice(served_.end(), served_, place.at);
        // It already has a place, so only the extra weight needs room: growing from 10 to 25 asks
        // for 0 more sessions and 15 more weight. On refusal the old weight stays.
        if (new_weight > place.weight &&
            (new_weight > limits_.served_weight ||
             !room_served(id, 0, new_weight - place.weight, now, busy, admission))) {
            admission.admitted = false;
            return admission;
        }
        served_held_.weight = served_held_.weight - place.weight + new_weight;
        place.weight = new_weight;
        return admission;
    }
    if (serves) {
        if (new_weight > limits_.served_weight || !room_served(id, 1, new_weight, now, busy, admission)) {
            admission.admitted = false;
            return admission;
        }
    } else if (new_weight > limits_.unserved_weight) {
        admission.admitted = false;
        return admission;
    }
    // A copy, because take_out erases the entry `place` refers to. take_out still needs the old
    // step and weight there, so the new ones are set on the copy.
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
    if (auto parked = parked_.find(id); parked != parked_.end()) {
        parked_order_.erase(parked->second);
        parked_.erase(parked);
    }
}

SessionPlaces::Admission SessionPlaces::revive(const std::string& id, std::size_t weight, Clock::time_point now,
                                               const Busy& busy) {
    Admission admission;
    auto parked = parked_.find(id);
    if (parked == parked_.end() || weight > limits_.served_weight || !room_served(id, 1, weight, now, busy, admission)) {
        admission.admitted = false;
        return admission;
    }
    parked_order_.erase(parked->second);
    parked_.erase(parked);
    Place& place = places_[id];
    // A parked id keeps no address, and a served place needs none: take_out reads it only for
    // unserved sessions.
    place.address = "";
    place.step = SessionStep::served;
    place.weight = weight;
    place.last_post = now;
    place_served(id, place);
    return admission;
}

bool SessionPlaces::park(const std::string& id, Clock::time_point now) {
    auto found = places_.find(id);
    if (found == places_.end() || found->second.step != SessionStep::served) return false;
    take_out(found);
    add_parked(id, now, nullptr);
    return true;
}

void SessionPlaces::forget_parked(Clock::time_point before) {
    // The list is in order of parking, provided callers pass times that do not go back, so the
    // first entry not older than `before` ends the loop.
    while (!parked_order_.empty() && parked_order_.front().second < before) {
        parked_.erase(parked_order_.front().first);
        parked_order_.pop_front();
    }
}

void SessionPlaces::add_parked(const std::string& id, Clock::time_point at, Admission* admission) {
    if (limits_.parked == 0) {
        if (admission) admission->giving_way.push_back(id);
        return;
    }
    while (parked_.size() >= limits_.parked) {
        parked_.erase(parked_order_.front().first);
        parked_order_.pop_front();
    }
    parked_[id] = parked_order_.insert(parked_order_.end(), {id, at});
    if (admission) admission->parked.push_back(id);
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
        // The last pair is the heaviest address, but at equal weight the newcomer's own is chosen.
        // With A and B at 30 each, a newcomer from A displaces a session of A although B sorts
        // last.
        std::string chosen = by_weight_.rbegin()->second;
        if (auto own = addresses_.find(address);
            own != addresses_.end() && own->second.weight == by_weight_.rbegin()->first)
            chosen = address;
        const Address& entry = addresses_.at(chosen);
        bool bare = !entry.opened.empty();
        // With both lists filled, times decide. Take a limit of 1000 ms, now = 300 and the oldest
        // post at 200: an oldest initialize at 0 gives way, since 0 <= 200; had it come at 250, it
        // would be spared and the posted session would go.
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

bool SessionPlaces::room_served(const std::string& id, std::size_t count, std::size_t more, Clock::time_point now,
                                const Busy& busy, Admission& admission) {
    auto fit = [&](const Held& held) { return fits(held, limits_.served, limits_.served_weight, count, more); };
    if (fit(served_held_)) return true;
    // A plan first: none gives way unless enough of them can.
    Held left = served_held_;
    std::vector<std::list<std::string>::iterator> plan;
    // Stops as soon as it fits. With 2 places and weight 100, sessions of 40 and 50 held and a
    // newcomer of 30, dropping the older leaves 1 and 50; 2 and 80 then fit, so the other stays.
    for (auto other = served_.begin(); other != served_.end() && !fit(left); ++other) {
        if (*other == id || (busy && busy(*other))) continue;
        --left.count;
        left.weight -= places_.at(*other).weight;
        plan.push_back(other);
    }
    if (!fit(left)) return false;
    for (auto other : plan) {
        std::string victim = *other;
        auto found = places_.find(victim);
        take_out(found);
        add_parked(victim, now, &admission);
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
        // The node must already be out of its list: set_address_weight sees both lists empty when
        // the last session goes, and then leaves the address out of by_weight_. place_unserved
        // inserts first for the same reason.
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
    place.at = served_.insert(served_.end(), id);
    ++served_held_.count;
    served_held_.weight += place.weight;
}

void SessionPlaces::set_address_weight(const std::string& address, Address& entry, std::size_t weight) {
    // The pair is found by the old weight and added again with the new one, so entry.weight may
    // change only here; otherwise a stale pair would stay in the index.
    by_weight_.erase({entry.weight, address});
    entry.weight = weight;
    if (!entry.opened.empty() || !entry.posted.empty()) by_weight_.emplace(weight, address);
}

}  // namespace lumavant::mcp

#include "http/guess_throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <tuple>
#include <vector>

namespace lumavant::http {

std::string guesser_key(std::string_view address) {
    // A link-local address comes with its interface ("fe80::1%eth0"): the interface is no part of it.
    std::string text(address.substr(0, address.find('%')));
    in6_addr v6{};
    if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::string(address);
    const unsigned char* bytes = v6.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::array<char, INET_ADDRSTRLEN> v4{};
        inet_ntop(AF_INET, bytes + 12, v4.data(), v4.size());
        return v4.data();
    }
    std::array<char, 48> prefix{};
    std::snprintf(prefix.data(), prefix.size(), "%x:%x:%x:%x::/64", bytes[0] << 8 | bytes[1], bytes[2] << 8 | bytes[3],
                  bytes[4] << 8 | bytes[5], bytes[6] << 8 | bytes[7]);
    return prefix.data();
}

std::chrono::milliseconds GuessThrottle::hold_for_wrong_guess(std::string_view address, Clock::time_point now) {
    using std::chrono::milliseconds;
    std::lock_guard lock(mutex_);
    std::string key = guesser_key(address);
    auto found = guessers_.find(key);
    if (found == guessers_.end()) {
        make_room(now);
        found = guessers_.emplace(std::move(key), Guesser{}).first;
    }
    const bool known = known_.contains(found->first);
    Guesser& guesser = found->second;
    if (guesser.guesses > 0 && now - guesser.last_guess >= rules_.forget_after) guesser = Guesser{};
    ++guesser.guesses;
    guesser.last_guess = now;

    Clock::time_point answer = now;
    if (guesser.guesses > rules_.free_guesses) {
        // 1, 2, 4, ... times the first spacing, up to the largest; the shift stays far below overflow.
        std::size_t doublings = std::min<std::size_t>(guesser.guesses - rules_.free_guesses - 1, 20);
        milliseconds spacing = std::min<milliseconds>(rules_.first_spacing * (1LL << doublings), rules_.max_spacing);
        answer = std::max(now, guesser.last_answer + spacing);
    }
    if (!known) answer = std::max(answer, shared_turn(now));
    answer = std::min(answer, now + rules_.max_hold);
    guesser.last_answer = answer;
    return std::chrono::ceil<milliseconds>(answer - now);
}

void GuessThrottle::note_right_secret(std::string_view address, Clock::time_point now) {
    std::string key = guesser_key(address);
    std::lock_guard lock(mutex_);
    auto found = known_.find(key);
    if (found != known_.end()) {
        found->second = now;
        return;
    }
    if (known_.size() >= std::max<std::size_t>(rules_.max_known_addresses, 1)) {
        known_.erase(std::min_element(known_.begin(), known_.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    known_.emplace(std::move(key), now);
}

std::size_t GuessThrottle::addresses() const {
    std::lock_guard lock(mutex_);
    return guessers_.size();
}

// Under mutex_: the earliest time the share of all addresses lets a guess made at `now` be
// answered, and the share moved on by that guess. The clock runs at most max_hold past the
// share's length ahead, so that once a flood ends the share is whole again within a bounded time.
GuessThrottle::Clock::time_point GuessThrottle::shared_turn(Clock::time_point now) {
    const Clock::duration length =
        rules_.shared_spacing * static_cast<long long>(std::max<std::size_t>(rules_.shared_free_guesses, 1) - 1);
    Clock::time_point turn = std::max(now, shared_clock_ - length);
    shared_clock_ = std::min<Clock::time_point>(std::max(shared_clock_, now) + rules_.shared_spacing,
                                                now + length + rules_.max_hold);
    return turn;
}

// Under mutex_: forgets the addresses that have been quiet long enough, and when that leaves too
// little room, those that have guessed least (among those alike, the ones quiet longest). Room is
// made for a sixteenth of the table at once: a crowd of new addresses then costs one walk of the
// table per so many of them, under the lock every guess takes, instead of one walk for each.
void GuessThrottle::make_room(Clock::time_point now) {
    if (guessers_.size() < rules_.max_addresses) return;
    const std::size_t keep = rules_.max_addresses - std::max<std::size_t>(rules_.max_addresses / 16, 1);
    std::erase_if(guessers_, [&](const auto& entry) { return now - entry.second.last_guess >= rules_.forget_after; });
    if (guessers_.size() <= keep) return;
    std::vector<decltype(guessers_)::iterator> entries;
    entries.reserve(guessers_.size());
    for (auto it = guessers_.begin(); it != guessers_.end(); ++it) entries.push_back(it);
    const std::size_t forget = guessers_.size() - keep;
    std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(forget - 1), entries.end(),
                     [](const auto& a, const auto& b) {
                         return std::tie(a->second.guesses, a->second.last_guess) <
                                std::tie(b->second.guesses, b->second.last_guess);
                     });
    for (std::size_t i = 0; i < forget; ++i) guessers_.erase(entries[i]);
}

}  // namespace lumavant::http

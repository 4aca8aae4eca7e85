#include "http/guess_throttle.h"

#include <algorithm>

namespace lumavant::http {

namespace {

// An IPv4 peer may be written as an IPv4-mapped IPv6 address; both forms are one guesser.
std::string_view address_key(std::string_view address) {
    constexpr std::string_view kMapped = "::ffff:";
    if (address.starts_with(kMapped) && address.find('.') != std::string_view::npos)
        address.remove_prefix(kMapped.size());
    return address;
}

}  // namespace

std::chrono::milliseconds GuessThrottle::hold_for_wrong_guess(std::string_view address, Clock::time_point now) {
    using std::chrono::milliseconds;
    std::lock_guard lock(mutex_);
    std::string key(address_key(address));
    auto found = guessers_.find(key);
    if (found == guessers_.end()) {
        make_room(now);
        found = guessers_.emplace(std::move(key), Guesser{}).first;
    }
    Guesser& guesser = found->second;
    if (guesser.guesses > 0 && now - guesser.last_guess >= rules_.forget_after) guesser = Guesser{};
    ++guesser.guesses;
    guesser.last_guess = now;
    if (guesser.guesses <= rules_.free_guesses) return milliseconds(0);

    // 1, 2, 4, ... times the first spacing, up to the largest; the shift stays far below overflow.
    std::size_t doublings = std::min<std::size_t>(guesser.guesses - rules_.free_guesses - 1, 20);
    milliseconds spacing = std::min<milliseconds>(rules_.first_spacing * (1LL << doublings), rules_.max_spacing);
    Clock::time_point answer = std::clamp(guesser.next_answer, now, now + rules_.max_hold);
    guesser.next_answer = answer + spacing;
    return std::chrono::ceil<milliseconds>(answer - now);
}

std::size_t GuessThrottle::addresses() const {
    std::lock_guard lock(mutex_);
    return guessers_.size();
}

// Under mutex_: forgets the addresses that have been quiet long enough, and when that leaves no
// room, the one quiet longest.
void GuessThrottle::make_room(Clock::time_point now) {
    if (guessers_.size() < rules_.max_addresses) return;
    std::erase_if(guessers_, [&](const auto& entry) { return now - entry.second.last_guess >= rules_.forget_after; });
    if (guessers_.size() < rules_.max_addresses || guessers_.empty()) return;
    auto quietest = std::min_element(guessers_.begin(), guessers_.end(), [](const auto& a, const auto& b) {
        return a.second.last_guess < b.second.last_guess;
    });
    guessers_.erase(quietest);
}

}  // namespace lumavant::http

#pragma once
// Slows down whoever guesses a secret (the REST token, the MCP password) by holding back the
// refusals of wrong guesses, per peer address and for all addresses together. A guard asks it how
// long a refusal waits and hands that to the server as Response::hold_back; the server waits on a
// timer of the connection, so no thread waits, and the refusal's status and bytes stay as they
// are. A right secret is never held back and never asked about: the honest client on the same
// address is served at once.
//
//   http::GuessThrottle throttle;                       // one per server, shared by its requests
//   if (!matches) {
//       http::Response refusal = http::text_response(401, "...");
//       refusal.hold_back = throttle.hold_for_wrong_guess(request.remote_address);
//       return refusal;
//   }
//
// The rule, per address: the first `free_guesses` wrong guesses are answered at once; each one
// after that is answered `spacing` after the one before it from that address, the spacing
// doubling with every guess from `first_spacing` (for the first held one) up to `max_spacing`.
// Guesses on many connections at once therefore queue behind each other: an address gets at most
// 1 / spacing refusals a second, whatever its number of connections, as long as each waits less
// than `max_hold`; a refusal never waits longer than that (so that it comes well within a
// client's and the server's time limits). An address that guesses nothing for `forget_after`
// starts afresh. A right secret does not reset the count: that would give a guesser beside an
// honest client fresh guesses. IPv6 peers are counted by their /64, which one host is commonly
// given whole; an IPv4 peer written as an IPv4-mapped IPv6 address is the IPv4 address.
//
// The rule for everyone together: any local process may speak from any 127/8 address, and a
// network peer with IPv6 has many /64s, so fresh addresses alone would bring free guesses without
// end. All wrong guesses together therefore share `shared_free_guesses` answered at once, and
// beyond them one every `shared_spacing` (the share refills at that pace while nobody guesses); a
// guess beyond the share waits for its turn, at most `max_hold`. Such a guess waits for whichever
// of the two rules holds it longer. An address that has shown the right secret (note_right_secret)
// is no such fresh address: its wrong guesses are held by its own rule alone, neither waiting for
// the share nor taking from it, so that an honest client's typo beside a crowd costs it no more
// than its own address's delay. A guesser on that same address is still held by the address's rule.
//
// At most `max_addresses` are remembered. A new one beyond that first makes the addresses quiet
// for `forget_after` forgotten, else those with the fewest guesses (among those alike, the ones
// quiet longest), a sixteenth of the table at once: a crowd of new addresses cannot make the worst
// guessers forgotten. At most `max_known_addresses` that showed the secret are remembered, the one that
// showed it longest ago forgotten first (only a holder of the secret can add one). Thread-safe.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumavant::http {

struct GuessRules {
    std::size_t free_guesses = 5;
    std::chrono::milliseconds first_spacing{250};
    std::chrono::milliseconds max_spacing{2000};
    std::chrono::milliseconds max_hold{10000};
    std::chrono::milliseconds forget_after{60000};
    std::size_t max_addresses = 4096;
    std::size_t shared_free_guesses = 100;
    std::chrono::milliseconds shared_spacing{250};
    std::size_t max_known_addresses = 256;
};

// The address a guess is counted under: an IPv6 address's /64 ("2001:db8:1:2::/64"), an
// IPv4-mapped one's IPv4 address; anything else (IPv4, unparsable text) as it stands.
std::string guesser_key(std::string_view address);

class GuessThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit GuessThrottle(GuessRules rules = {}) : rules_(rules) {}

    // A wrong guess from `address` at `now`: how long its refusal is to wait (zero: answer now).
    std::chrono::milliseconds hold_for_wrong_guess(std::string_view address, Clock::time_point now = Clock::now());

    // A right secret came from `address` (it is served at once, whatever this says).
    void note_right_secret(std::string_view address, Clock::time_point now = Clock::now());

    // Addresses remembered right now (as guessers; those that showed the secret apart).
    std::size_t addresses() const;

private:
    struct Guesser {
        std::size_t guesses = 0;
        Clock::time_point last_guess{};
        Clock::time_point last_answer{};  // when the refusal of its latest guess goes out
    };
    void make_room(Clock::time_point now);
    Clock::time_point shared_turn(Clock::time_point now);

    const GuessRules rules_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Guesser> guessers_;  // by guesser_key, under mutex_
    // When each address that showed the right secret last showed it, by guesser_key, under mutex_.
    std::unordered_map<std::string, Clock::time_point> known_;
    // The share of all addresses as a virtual clock: each guess moves it on by shared_spacing, and
    // a guess waits until it is less than the share's length ahead of the guess's own time.
    Clock::time_point shared_clock_{};  // under mutex_
};

}  // namespace lumavant::http

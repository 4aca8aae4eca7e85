// How long refusals of wrong guesses wait, per address and for all addresses together, on a fake
// clock.
#include "http/guess_throttle.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumavant::http {
namespace {

using namespace std::chrono_literals;
using Clock = GuessThrottle::Clock;

struct Guess {
    std::string address;
    long long at_ms;    // from the start of the table
    long long hold_ms;  // how long its refusal waits
    const char* why = "";
};

void expect_holds(GuessThrottle& throttle, const std::vector<Guess>& guesses) {
    const Clock::time_point start{};
    for (std::size_t i = 0; i < guesses.size(); ++i) {
        const Guess& g = guesses[i];
        auto hold = throttle.hold_for_wrong_guess(g.address, start + std::chrono::milliseconds(g.at_ms));
        EXPECT_EQ(hold.count(), g.hold_ms) << "guess " << i << " from " << g.address << " at " << g.at_ms << " ms "
                                           << g.why;
    }
}

TEST(GuessThrottle, RefusalsFromOneAddressComeMoreAndMoreSlowly) {
    GuessThrottle throttle;  // 5 free, then spaced 250 ms doubling to 2 s, held at most 10 s
    expect_holds(throttle, {
        {"127.0.0.2", 0, 0, "free"},
        {"127.0.0.2", 0, 0, "free"},
        {"127.0.0.2", 0, 0, "free"},
        {"127.0.0.2", 0, 0, "free"},
        {"127.0.0.2", 0, 0, "free"},
        // Many connections at once queue behind each other.
        {"127.0.0.2", 0, 250, "the sixth is the first held one"},
        {"127.0.0.2", 0, 750, "500 ms after the one before"},
        {"127.0.0.2", 0, 1750, "1 s after"},
        {"127.0.0.2", 0, 3750, "2 s after"},
        {"127.0.0.2", 0, 5750, "2 s after: the largest spacing"},
        {"127.0.0.2", 0, 7750},
        {"127.0.0.2", 0, 9750},
        {"127.0.0.2", 0, 10000, "never longer than the longest hold"},
        {"127.0.0.2", 0, 10000},
        {"127.0.0.1", 0, 0, "another address is a guesser of its own"},
        {"::ffff:127.0.0.2", 1000, 10000, "the mapped form is the same address"},
        // Once the queue has gone out, a guess waits the spacing after the last answer.
        {"127.0.0.2", 30000, 0, "nothing waits before it"},
        {"127.0.0.2", 30100, 1900, "2 s after the one before"},
        // Quiet for the forgetting time, the address starts afresh.
        {"127.0.0.2", 92000, 0, "forgotten: free again"},
        {"127.0.0.2", 92000, 0},
        {"127.0.0.2", 92000, 0},
        {"127.0.0.2", 92000, 0},
        {"127.0.0.2", 92000, 0},
        {"127.0.0.2", 92000, 250},
    });
}

// One client that sends its next guess once the refusal of the last has come: the waits grow.
TEST(GuessThrottle, AClientGuessingInTurnWaitsLongerEachTime) {
    GuessThrottle throttle;
    std::vector<Guess> guesses;
    long long now = 0;
    const long long expected[] = {0, 0, 0, 0, 0, 250, 500, 1000, 2000, 2000, 2000};
    for (long long hold : expected) {
        guesses.push_back({"10.0.0.7", now, hold});
        now += hold;
    }
    expect_holds(throttle, guesses);
}

TEST(GuessThrottle, CountsAnIpv6PeerByItsSlash64) {
    struct Case {
        const char* address;
        const char* key;
    };
    const Case cases[] = {
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:0db8:0001:0002:0:0:0:7", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "0:0:0:0::/64"},
        {"fe80::1%eth0", "fe80:0:0:0::/64"},
        {"::ffff:127.0.0.9", "127.0.0.9"},
        {"::ffff:7f00:9", "127.0.0.9"},
        {"127.0.0.9", "127.0.0.9"},
        {"not an address", "not an address"},
    };
    for (const Case& c : cases) EXPECT_EQ(guesser_key(c.address), c.key) << c.address;

    GuessRules rules;
    rules.free_guesses = 2;
    GuessThrottle throttle(rules);
    expect_holds(throttle, {
        {"2001:db8:1:2::1", 0, 0},
        {"2001:db8:1:2::2", 0, 0, "a second address of the same /64"},
        {"2001:db8:1:2:abcd::3", 0, 250, "a third: the /64's first held guess"},
        {"2001:db8:1:3::1", 0, 0, "the next /64 is another guesser"},
    });
    EXPECT_EQ(throttle.addresses(), 2u);
}

TEST(GuessThrottle, AFullTableForgetsTheLeastGuessingAddressFirst) {
    GuessRules rules;
    rules.free_guesses = 1;
    rules.max_addresses = 2;
    GuessThrottle throttle(rules);
    expect_holds(throttle, {
        {"a", 0, 0},
        {"a", 0, 250, "a: the first held guess"},
        {"b", 10, 0},
        {"c", 20, 0, "takes the place of b, which guessed less than a"},
        {"a", 30, 720, "a is still remembered: its third guess waits 500 ms after the second"},
        {"d", 40, 0, "takes the place of c, which guessed once"},
        {"e", 50, 0, "takes the place of d"},
        {"e", 60, 240},
        {"e", 60, 740},
        {"f", 70, 0, "a and e guessed alike: a, quiet longer, gives way"},
        {"e", 80, 1720, "e is still remembered"},
        {"a", 90, 0, "a starts afresh"},
    });
    EXPECT_EQ(throttle.addresses(), 2u);

    // Addresses quiet for the forgetting time go before any that still guesses.
    GuessThrottle quiet(rules);
    expect_holds(quiet, {
        {"a", 0, 0},
        {"a", 0, 250},
        {"a", 0, 750},
        {"b", 60800, 0},
        {"b", 60800, 250},
        {"c", 61000, 0, "a, quiet 61 s, is forgotten although it guessed most"},
        {"b", 61000, 550, "b is still remembered"},
    });

    // A full table makes room for a sixteenth of it at once, the least guessing first.
    rules.max_addresses = 32;
    GuessThrottle big(rules);
    const Clock::time_point start{};
    for (int i = 0; i < 32; ++i) big.hold_for_wrong_guess("10.0.0." + std::to_string(i), start + std::chrono::milliseconds(i));
    big.hold_for_wrong_guess("10.0.0.0", start + 40ms);  // held: it has guessed more than the rest
    big.hold_for_wrong_guess("10.0.1.0", start + 50ms);
    EXPECT_EQ(big.addresses(), 31u) << "two forgotten for the newcomer";
    EXPECT_GT(big.hold_for_wrong_guess("10.0.0.0", start + 60ms).count(), 0) << "the most guessing is remembered";
    EXPECT_EQ(big.hold_for_wrong_guess("10.0.0.1", start + 60ms).count(), 0) << "the least guessing, quiet longest, is not";
}

// The first addresses of a crowd, guessing again once the crowd has overflowed the table, are
// still held: a crowd of new addresses cannot make them forgotten.
TEST(GuessThrottle, ACrowdOfNewAddressesLeavesTheFirstGuessersHeld) {
    GuessRules rules;
    rules.max_addresses = 64;
    rules.shared_free_guesses = 1000000;  // this case is of the table alone
    GuessThrottle throttle(rules);
    const Clock::time_point start{};
    auto address = [](int i) { return "127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); };
    // 60 guessers held already; the crowd's newcomers take each other's places in the 4 left.
    for (int i = 0; i < 60; ++i) {
        for (int guess = 0; guess < 6; ++guess) throttle.hold_for_wrong_guess(address(i), start);
    }
    for (int i = 60; i < 640; ++i) throttle.hold_for_wrong_guess(address(i), start + 100ms);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(throttle.hold_for_wrong_guess(address(i), start + 200ms).count(), 550) << address(i) << " was forgotten";
    EXPECT_EQ(throttle.addresses(), 64u);
}

TEST(GuessThrottle, AllAddressesTogetherShareAFewGuessesASecond) {
    GuessRules rules;
    rules.shared_free_guesses = 4;  // then one every 250 ms
    GuessThrottle throttle(rules);
    expect_holds(throttle, {
        {"127.0.0.1", 0, 0, "within the share"},
        {"127.0.0.2", 0, 0},
        {"127.0.0.3", 0, 0},
        {"127.0.0.4", 0, 0, "the share's last"},
        {"127.0.0.5", 0, 250, "a new address's first guess waits its turn"},
        {"127.0.0.6", 0, 500},
        {"127.0.0.7", 100, 650, "the turns are 250 ms apart"},
        {"127.0.0.1", 100, 900, "free for its address, held by the share"},
        {"127.0.0.8", 1000, 250, "the turn after the one at 1000 ms"},
        // Quiet, the share fills up again at one guess per spacing.
        {"127.0.0.9", 1500, 0, "one turn has come back"},
        {"127.0.0.10", 1500, 250},
        {"127.0.0.11", 3000, 0, "the whole share is back"},
        {"127.0.0.12", 3000, 0},
        {"127.0.0.13", 3000, 0},
        {"127.0.0.14", 3000, 0},
        {"127.0.0.15", 3000, 250},
    });
}

// Beside a crowd that has used up the share, an address that has shown the right secret is held by
// its own count alone (its first wrong guesses free, then spaced) and takes no turn of the share.
TEST(GuessThrottle, AnAddressThatShowedTheSecretIsHeldByItsOwnCountAlone) {
    GuessRules rules;
    rules.free_guesses = 2;
    rules.shared_free_guesses = 2;
    rules.max_known_addresses = 3;
    GuessThrottle throttle(rules);
    const Clock::time_point start{};
    throttle.note_right_secret("127.0.0.1", start);
    throttle.note_right_secret("2001:db8:1:2::1", start);
    expect_holds(throttle, {
        {"127.0.0.5", 0, 0, "within the share"},
        {"127.0.0.6", 0, 0, "the share's last"},
        {"127.0.0.7", 0, 250, "a fresh address waits for the share"},
        {"127.0.0.1", 0, 0, "showed the secret: free for its address"},
        {"127.0.0.1", 0, 0},
        {"127.0.0.1", 0, 250, "its own first held guess"},
        {"::ffff:127.0.0.1", 0, 750, "the same address, spaced by its own count"},
        {"2001:db8:1:2::9", 0, 0, "the /64 that showed it"},
        {"127.0.0.8", 0, 500, "the known addresses took no turn of the share"},
    });
    // Only so many are remembered: the one that showed the secret longest ago goes first.
    throttle.note_right_secret("127.0.0.1", start + 10ms);
    throttle.note_right_secret("127.0.0.20", start + 20ms);
    throttle.note_right_secret("127.0.0.21", start + 30ms);
    expect_holds(throttle, {
        {"127.0.0.21", 40, 0, "remembered"},
        {"2001:db8:1:2::2", 40, 710, "forgotten: the share holds it again (its own count left it free)"},
        {"127.0.0.1", 40, 1710, "remembered: its own count alone"},
    });
}

TEST(GuessThrottle, AFloodOfAddressesWaitsAtMostTheLongestHoldAndEndsInTime) {
    GuessRules rules;
    rules.shared_free_guesses = 10;
    GuessThrottle throttle(rules);
    const Clock::time_point start{};
    long long longest = 0;
    int at_once = 0;
    for (int i = 0; i < 5000; ++i) {
        long long hold = throttle.hold_for_wrong_guess("10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200),
                                                       start + std::chrono::milliseconds(i))
                             .count();
        longest = std::max(longest, hold);
        at_once += hold == 0;
    }
    EXPECT_EQ(at_once, 10) << "only the share is answered at once";
    EXPECT_LE(longest, 10000);
    EXPECT_GE(longest, 9990);
    // Once the flood is over, the share comes back in its length and the longest hold.
    const auto after = start + 5s + 10s + 10 * 250ms;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(throttle.hold_for_wrong_guess("10.2.0." + std::to_string(i), after).count(), 0) << i;
}

}  // namespace
}  // namespace lumavant::http

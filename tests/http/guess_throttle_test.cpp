// How long refusals of wrong guesses wait, per address, on a fake clock.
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
        {"127.0.0.2", 0, 0, "the first held one: nothing before it"},
        {"127.0.0.2", 0, 250, "250 ms after the one before"},
        {"127.0.0.2", 0, 750, "500 ms after"},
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
        {"127.0.0.2", 92000, 0},
        {"127.0.0.2", 92000, 250},
    });
}

// One client that sends its next guess once the refusal of the last has come: the waits grow.
TEST(GuessThrottle, AClientGuessingInTurnWaitsLongerEachTime) {
    GuessThrottle throttle;
    std::vector<Guess> guesses;
    long long now = 0;
    const long long expected[] = {0, 0, 0, 0, 0, 0, 250, 500, 1000, 2000, 2000, 2000};
    for (long long hold : expected) {
        guesses.push_back({"10.0.0.7", now, hold});
        now += hold;
    }
    expect_holds(throttle, guesses);
}

TEST(GuessThrottle, RemembersABoundedNumberOfAddresses) {
    GuessRules rules;
    rules.free_guesses = 1;
    rules.max_addresses = 2;
    GuessThrottle throttle(rules);
    expect_holds(throttle, {
        {"a", 0, 0},
        {"a", 0, 0},
        {"a", 0, 250},
        {"b", 10, 0},
        {"c", 20, 0, "takes the place of a, quiet longest"},
        {"b", 30, 0, "b is still remembered: its second guess"},
        {"b", 30, 250},
        {"a", 40, 0, "a starts afresh"},
    });
    EXPECT_EQ(throttle.addresses(), 2u);
}

}  // namespace
}  // namespace lumavant::http

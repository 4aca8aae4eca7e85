#include "logging/throttle.h"

#include <gtest/gtest.h>

namespace lumavant::logging {
namespace {

using namespace std::chrono_literals;

TEST(Throttle, ARepeatedTextIsWrittenOnceThenWithItsCount) {
    Throttle throttle(5s);
    const auto t0 = Throttle::Clock::time_point{} + 1h;
    struct Step {
        const char* key;
        std::chrono::milliseconds at;
        std::optional<std::size_t> admitted;
    };
    const Step steps[] = {
        {"a", 0ms, 0},              // the first line
        {"a", 16ms, std::nullopt},  // the same, every frame: counted only
        {"a", 33ms, std::nullopt},
        {"a", 4999ms, std::nullopt},
        {"a", 5000ms, 3},           // after the interval, with the count of the held-back ones
        {"a", 5016ms, std::nullopt},
        {"b", 5020ms, 0},           // another text at once
        {"a", 5030ms, 0},           // and back: a change is always written
        {"a", 5040ms, std::nullopt},
    };
    for (const Step& step : steps) EXPECT_EQ(throttle.admit(step.key, t0 + step.at), step.admitted) << step.at.count();
}

TEST(Throttle, RepeatNote) {
    EXPECT_EQ(repeat_note(0), "");
    EXPECT_EQ(repeat_note(41), " (41 more since the last such line)");
}

}  // namespace
}  // namespace lumavant::logging

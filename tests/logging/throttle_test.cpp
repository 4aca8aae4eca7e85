#include "logging/throttle.h"

#include <vector>

#include <gtest/gtest.h>

namespace lumavant::logging {
namespace {

using namespace std::chrono_literals;

// One line offered to a throttle: its key (or source), when, and what admit() answers.
struct Step {
    const char* key;
    std::chrono::milliseconds at;
    std::optional<std::size_t> admitted;
};

TEST(Throttle, ARepeatedTextIsWrittenOnceThenWithItsCount) {
    Throttle throttle(5s);
    const auto t0 = Throttle::Clock::time_point{} + 1h;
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

// Bounded by lines: whatever the texts, at most n lines per interval; the count covers every line
// held back since the last written one.
TEST(Throttle, ABoundedSourceWritesAtMostItsLinesPerInterval) {
    const auto t0 = Throttle::Clock::time_point{} + 1h;
    struct Case {
        const char* name;
        std::size_t lines_per_interval;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"one line per interval, texts changing every time",
         1,
         {{"a", 0ms, 0},
          {"b", 16ms, std::nullopt},
          {"c", 4999ms, std::nullopt},
          {"d", 5000ms, 2},  // the interval after the first line: written, with both held back
          {"d", 5001ms, std::nullopt},
          {"e", 9999ms, std::nullopt},
          {"f", 20000ms, 2}}},
        {"two lines per interval",
         2,
         {{"a", 0ms, 0},
          {"b", 16ms, 0},
          {"c", 33ms, std::nullopt},
          {"d", 50ms, std::nullopt},
          {"e", 5000ms, 2},
          {"e", 5016ms, std::nullopt},  // a repeat of the last line is held back within its interval
          {"f", 5033ms, 1},
          {"g", 5050ms, std::nullopt}}},
        {"repeats of one text with room for more lines",
         3,
         {{"a", 0ms, 0}, {"a", 16ms, std::nullopt}, {"a", 4999ms, std::nullopt}, {"a", 5000ms, 2}, {"b", 5001ms, 0}}},
        {"no lines at all is one",
         0,
         {{"a", 0ms, 0}, {"b", 1ms, std::nullopt}, {"c", 5000ms, 1}}},
    };
    for (const Case& c : cases) {
        Throttle throttle(5s, c.lines_per_interval);
        for (const Step& step : c.steps)
            EXPECT_EQ(throttle.admit(step.key, t0 + step.at), step.admitted) << c.name << " at " << step.at.count();
    }
}

TEST(Throttle, TheCountingFormTakesEveryLineAsTheSame) {
    const auto t0 = Throttle::Clock::time_point{} + 1h;
    Throttle throttle(5s, 1);
    EXPECT_EQ(throttle.admit(t0), 0u);
    std::size_t written = 1;
    for (int i = 1; i < 20000; ++i) {
        // 20,000 events over 20 s: one line, then one with a count per interval.
        if (throttle.admit(t0 + i * 1ms)) ++written;
    }
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(throttle.admit(t0 + 20000ms), 4999u);
}

// Per source: one line per interval whatever the texts, then the count of the held-back ones;
// sources do not hold each other back, and those beyond the table's room share one throttle.
TEST(SourceThrottle, EachSourceWritesOneLinePerIntervalThenItsCount) {
    const auto t0 = Throttle::Clock::time_point{} + 1h;
    const Step steps[] = {
        {"scripts", 0ms, 0},
        {"scripts", 1ms, std::nullopt},  // every new text of the same source
        {"scripts", 2ms, std::nullopt},
        {"devices", 3ms, 0},  // another source is not held back
        {"scripts", 4999ms, std::nullopt},
        {"scripts", 5000ms, 3},
        {"devices", 5003ms, 0},
        {"third", 5004ms, 0},  // the table holds two sources: the rest share one throttle
        {"fourth", 5005ms, std::nullopt},
        {"fifth", 10004ms, 1},
    };
    SourceThrottle throttle(5s, 2);
    for (const Step& step : steps)
        EXPECT_EQ(throttle.admit(step.key, t0 + step.at), step.admitted) << step.key << " at " << step.at.count();
}

TEST(Throttle, RepeatNote) {
    EXPECT_EQ(repeat_note(0), "");
    EXPECT_EQ(repeat_note(41), " (41 more since the last such line)");
}

}  // namespace
}  // namespace lumavant::logging
